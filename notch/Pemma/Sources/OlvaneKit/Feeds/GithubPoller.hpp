#pragma once
// Keeps the user's GitHub pulse (every 60 s while a check is pending, else
// every 300 s) and contribution calendar (every 1800 s) fresh while the
// GitHub pill is on and a token is stored; polling begins with the first
// call of `triggerPulseNow` or a refresh. Readings land in
// `AppState.githubPulse` and `githubActivity` on the main queue; each new
// pulse's change events badge the pill and play a sound. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FeedTransport.hpp"
#include "GitHubPulse.hpp"

namespace pemma {

class DelayedStep;
enum class PillBadge;

/// The GraphQL documents the poller sends, as the body's "query".
extern const char* const GITHUB_PULSE_QUERY;
extern const char* const GITHUB_ACTIVITY_QUERY;

/// Sets the badge of the first pill whose id is `id` exactly; nothing
/// when none has it.
void setPillBadge(AppState& state, std::optional<PillBadge> badge, const std::string& id);

/// One outcome for a whole list: a failing check or branch gives the badge
/// `error` and the sound "error", else a review request `finished` and
/// "question", else `finished` and "finish". The GitHub pill gets the badge
/// unless it is focused; the sound plays anyway. An empty list does nothing.
void handleGitHubEvents(AppState& state, const std::vector<GitHubEvent>& events,
                        const std::function<void(std::string_view)>& play);

class GithubPoller {
 public:
  explicit GithubPoller(FeedContext context);
  ~GithubPoller();
  GithubPoller(const GithubPoller&) = delete;
  GithubPoller& operator=(const GithubPoller&) = delete;

  /// The program's poller, made at first use with what `configureShared`
  /// gave (before that: no transport, so nothing is sent).
  static GithubPoller& shared();
  static void configureShared(FeedContext context);

  /// The token may have changed: answers on their way are dropped, the
  /// scheduled pulse is cancelled, and one is polled now unless one is in flight.
  void triggerPulseNow();
  /// Polls the pulse now when none is in flight and the reading is absent
  /// or strictly older than `maxAge` seconds.
  void refreshIfStale(double maxAge);
  /// The same for the contribution calendar.
  void refreshActivityIfStale(double maxAge);

  bool pulseInFlight() const { return pulse_.inFlight; }
  bool activityInFlight() const { return activity_.inFlight; }
  std::int64_t tokenGeneration() const { return tokenGeneration_; }
  /// Seconds until the next scheduled poll of each feed (none: not scheduled).
  std::optional<double> secondsToNextPulse() const;
  std::optional<double> secondsToNextActivity() const;

 private:
  struct Feed {
    bool inFlight = false;
    std::shared_ptr<DelayedStep> next;
    std::optional<Instant> holdUntil;  ///< the service asked to wait until then
  };
  enum class Kind { pulse, activity };
  Feed& feed(Kind kind) { return kind == Kind::pulse ? pulse_ : activity_; }
  void poll(Kind kind);
  void schedule(Kind kind, double delay);
  void finish(Kind kind, bool pending, std::optional<Instant> hold);
  std::optional<double> secondsToNext(const Feed& f) const;

  FeedContext context_;
  Feed pulse_;
  Feed activity_;
  std::int64_t tokenGeneration_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pemma
