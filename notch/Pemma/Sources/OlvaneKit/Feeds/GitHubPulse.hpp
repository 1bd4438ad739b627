#pragma once
// One reading of the user's GitHub work (own open pull requests with their
// checks and reviews, review requests, default-branch checks of the most
// recently pushed repositories), read from the pulse query's answer, and
// the change events between two readings. Pure: no input or output.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "../Shared/Instant.hpp"

namespace pemma {

enum class CIState { pending, success, failure, unknown };
enum class ReviewState { approved, changesRequested, pending, unknown };

/// A status-check rollup's state, compared in upper case; none: unknown.
CIState ciStateFromGitHub(const std::optional<std::string>& raw);
/// A pull request's review decision, compared in upper case; none: unknown.
ReviewState reviewStateFromGitHub(const std::optional<std::string>& raw);
std::string_view rawValue(CIState state);
std::string_view rawValue(ReviewState state);
std::optional<CIState> ciStateFromRaw(std::string_view raw);
std::optional<ReviewState> reviewStateFromRaw(std::string_view raw);

struct GitHubPR {
  std::string id;  ///< "owner/name#12"
  std::string title;
  std::string url;
  std::string repo;  ///< "owner/name"
  std::int64_t number = 0;
  bool isDraft = false;
  CIState ci = CIState::unknown;
  ReviewState review = ReviewState::unknown;
  std::optional<std::string> headSha;
  bool operator==(const GitHubPR&) const = default;
};

struct GitHubRepoCI {
  std::string repo;
  std::string url;
  std::string branch;
  CIState ci = CIState::unknown;
  std::optional<std::string> headSha;
  bool operator==(const GitHubRepoCI&) const = default;
};

enum class GitHubDetailSection { myPRs, toReview, mainCI, activity };

struct GitHubEvent {
  enum class Kind { ciFailed, ciPassed, mainFailed, reviewRequested };
  Kind kind = Kind::ciFailed;
  std::string subject;  ///< the pull request's id, or the repository for `mainFailed`
  bool operator==(const GitHubEvent&) const = default;
};

struct GitHubPulse {
  std::string login;
  std::vector<GitHubPR> myPRs;
  std::vector<GitHubPR> toReview;
  std::vector<GitHubRepoCI> mainCI;
  Instant fetchedAt;
  bool operator==(const GitHubPulse&) const = default;

  /// The pulse query's answer; none when it is not a JSON object with
  /// "data"."viewer" an object. `now` stamps the reading.
  static std::optional<GitHubPulse> parse(std::string_view bytes, Instant now = std::chrono::system_clock::now());
  /// What changed since `old` (none: the first reading, which raises none):
  /// check events of own pull requests, then failing default branches,
  /// then new review requests, each in the new reading's order.
  static std::vector<GitHubEvent> events(const std::optional<GitHubPulse>& old, const GitHubPulse& fresh);
  /// A check of an own pull request or a default branch is pending.
  bool hasPending() const;
};

}  // namespace pemma
