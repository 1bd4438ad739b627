#pragma once
// The pull requests the user merged in one week, from one GraphQL search run
// through `gh`. Sign-in and network are gh's business; nothing is passed to it
// but the query and the search text.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick_core::usage::prs {

/// One merged pull request.
struct MergedPr {
  std::string title;
  std::string url;
  std::string repository;  ///< owner/name
  std::chrono::sys_seconds merged_at;
  std::uint64_t additions = 0, deletions = 0, changed_files = 0;
  bool operator==(const MergedPr&) const = default;
};

/// The merged pull requests of one week: the first 100 rows and the count of all matches.
struct PrsWeek {
  std::vector<MergedPr> prs;
  std::uint64_t total = 0;
  bool operator==(const PrsWeek&) const = default;
};

/// Why a fetch failed.
struct PrsError {
  enum class Kind { Missing, Spawn, Failed, BadResponse, Api } kind = Kind::Failed;  ///< Missing: no gh on the PATH
  std::string detail;
  std::string detail_es;  ///< the detail in Spanish when it is one of ours; empty: `detail` in both
  /// What is missing and how to get it for no gh, a signed-out gh and no
  /// network; otherwise "could not run gh: {e}", "gh failed: {text}",
  /// "invalid gh response: {text}", "GitHub returned errors: {text}"
  /// (interface language).
  std::string text() const;
};

/// An instant with the local offset in force at it.
struct Bound {
  std::chrono::sys_seconds at;
  std::chrono::seconds offset{0};
};

/// The one GraphQL query text (194 bytes).
extern const std::string_view QUERY;

/// "api", "graphql", "-f", "query=…", "-f", "q=is:pr is:merged author:@me merged:<from>..<to>".
std::vector<std::string> gh_args(Bound from, Bound to);

/// How long gh may take before its process group is killed.
inline constexpr std::chrono::seconds GH_LIMIT{60};

/// Runs gh to its end (its group killed after `limit`: "timed out after 60 s")
/// and reads its answer.
std::expected<PrsWeek, PrsError> merged_prs(Bound from, Bound to, std::chrono::seconds limit = GH_LIMIT);

/// What the finished child left: a failed exit is `Failed`, else the answer.
std::expected<PrsWeek, PrsError> interpret_output(int exit_code, int signal, std::string_view out, std::string_view err);

/// Reads gh's JSON answer strictly.
std::expected<PrsWeek, PrsError> parse_gh_output(std::string_view text);

/// An RFC 3339 date-time ("Z" or an offset required) as a UTC instant, or
/// the reason it is not one.
std::expected<std::chrono::sys_seconds, std::string> parse_rfc3339(std::string_view text);

}  // namespace tarnwick_core::usage::prs
