#pragma once
// The meeting point between what the computer lets a phone see and the phone
// connections: the hub keeps the last sessions, the pending approval and
// question and the plan usage, normalised to the phone's limits; it sends
// each real change once to the subscribers that want it, gives a new
// subscriber a snapshot, and matches a phone's decision or answer to exactly
// the item that phone was shown before its host carries it out.
//
// Every operation may be called from any thread; one lock guards the state
// and is taken before any connection's lock. Subscribers' `send` runs under
// it and must only queue. Times are milliseconds since 1970 given by the
// caller; the hub reads no clock.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AndroidLinkProtocol.hpp"

namespace pemma {

struct AndroidSessionIn {
  std::string pillId, agent, state, statusText;
  int stepIndex = 0, stepCount = 0;
  std::vector<std::string> steps;
  std::optional<std::string> finalLine, project, color;
  bool operator==(const AndroidSessionIn&) const = default;
};

struct AndroidApprovalIn {
  std::string requestId, sessionId, pillId, tool, command;
  bool operator==(const AndroidApprovalIn&) const = default;
};

struct AndroidOptionIn {
  std::string label, description;
  bool operator==(const AndroidOptionIn&) const = default;
};

struct AndroidQuestionItemIn {
  std::string question;
  std::vector<AndroidOptionIn> options;
  bool multiSelect = false;
  bool operator==(const AndroidQuestionItemIn&) const = default;
};

struct AndroidQuestionIn {
  std::string requestId, sessionId, pillId;
  std::vector<AndroidQuestionItemIn> questions;
  bool operator==(const AndroidQuestionIn&) const = default;
};

struct AndroidUsageWindowIn {
  double usedPct = 0;
  std::uint64_t resetsAt = 0;
  bool operator==(const AndroidUsageWindowIn&) const = default;
};

struct AndroidUsagePlanIn {
  std::optional<AndroidUsageWindowIn> fiveHour, sevenDay;
  std::optional<std::string> plan;
  std::optional<long long> resetCredits;
  std::optional<std::uint64_t> updatedAt;
  bool operator==(const AndroidUsagePlanIn&) const = default;
};

struct AndroidUsageIn {
  std::optional<AndroidUsagePlanIn> claude, codex;
  bool operator==(const AndroidUsageIn&) const = default;
};

/// What a phone's decision or answer came to. The phone is not told; what
/// it needs to see reaches it as "approvalResolved".
enum class AndroidLinkOutcome { forwarded, noMatch, expired, invalid, truncatedCommand };

/// How the hub acts on the computer: both calls return at once and do their
/// work elsewhere (the program's host goes to the main thread).
struct AndroidLinkHost {
  std::function<void(const std::string& requestId, bool allow)> decide;
  std::function<void(const std::string& requestId, const AndroidLinkPicks& picks)> answer;
};

class AndroidLinkHub {
 public:
  /// An approval or question older than this is no longer answered.
  static constexpr std::uint64_t MAX_AGE_MS = 115000;

  struct Session {
    std::string pillId, agent, state, statusText;
    int stepIndex = 0, stepCount = 0;
    std::uint64_t updatedAt = 0;
    std::vector<std::string> steps;
    std::optional<std::string> finalLine, project, color;
    bool operator==(const Session&) const = default;
  };
  struct Approval {
    std::string requestId, fingerprint, pillId, tool, command;
    bool truncated = false;
    std::uint64_t createdAt = 0;
  };
  struct Question {
    std::string requestId, fingerprint, pillId;
    std::vector<AndroidQuestionItemIn> items;
    std::uint64_t createdAt = 0;
  };
  using Send = std::function<bool(const AndroidLinkOut&)>;

  explicit AndroidLinkHub(AndroidLinkHost host);

  void publish(const std::vector<AndroidSessionIn>& sessions, const std::optional<AndroidApprovalIn>& approval,
               std::uint64_t now);
  void publishQuestion(const std::optional<AndroidQuestionIn>& question, std::uint64_t now);
  void publishUsage(const std::optional<AndroidUsageIn>& usage);
  /// Adds a subscriber, sends it the current state and returns its id.
  std::uint64_t subscribe(AndroidLinkCaps caps, std::uint64_t now, Send send);
  void unsubscribe(std::uint64_t id);
  /// Drops every subscriber and sends each a close with `code` and `message`.
  void kickAll(const std::string& code, const std::string& message);

  AndroidLinkOutcome decide(const std::string& fingerprint, const std::string& decision, std::uint64_t now);
  AndroidLinkOutcome answer(const std::string& fingerprint, const AndroidLinkPicks& picks, std::uint64_t now);

  /// 1 to 4 items, each with a question that is not blank (at most 500
  /// scalars) and 1 to 8 options of distinct, non-blank labels (at most 120)
  /// with descriptions of at most 300.
  static bool fitsTheLimits(const std::vector<AndroidQuestionItemIn>& items);
  /// One pick per item, each of known, distinct labels, one label unless
  /// the item takes several.
  static bool picksMatch(const std::vector<AndroidQuestionItemIn>& items, const AndroidLinkPicks& picks);

  /// SHA-256 of the five texts joined by U+001F, as 64 hexadecimal digits.
  static std::string fingerprint(const std::string& a, const std::string& b, const std::string& c,
                                 const std::string& d, const std::string& e);

  // The line builders.
  static std::string sessionsLine(bool details, const std::vector<Session>& sessions);
  static std::string approvalLine(const Approval& approval);
  static std::string questionLine(const Question& question);
  /// Nothing when neither plan has anything to report.
  static std::optional<std::string> usageLine(const AndroidUsageIn& usage);

  /// How many subscribers there are now (for the settings box and tests).
  std::size_t subscriberCount() const;

 private:
  struct Sub {
    std::uint64_t id;
    Send send;
    AndroidLinkCaps caps;
  };
  /// Sends `line` to the subscribers `wants` picks, then drops those whose
  /// send failed. Lock held.
  template <class Wants>
  void broadcast(const std::string& line, Wants wants);
  void broadcastSessions();
  void expire(std::uint64_t now);

  AndroidLinkHost host_;
  mutable std::mutex lock_;
  std::vector<Session> sessions_;
  std::optional<Approval> approval_;
  std::optional<Question> question_;
  std::optional<std::string> usage_;
  std::vector<Sub> subs_;
  std::uint64_t nextSub_ = 0;
};

}  // namespace pemma
