#pragma once
// Whether a session's branch holds any work against its project's default
// branch. The folder is written by an agent, so every git call here goes
// through the review guard's hardened runner after its configuration check.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_core/metrics/metrics.hpp>

namespace tarnwick_core::metrics::git {

/// The revision that stands for `base`: "refs/remotes/origin/<base>" when
/// both it and the local branch exist and the local one is an ancestor of
/// it, else `base` unchanged.
std::expected<std::string, MetricsError> comparison_rev(const std::filesystem::path& worktree, const std::string& base);

/// True when the branch has commits that change files since its merge base
/// with `base`, or the worktree has uncommitted or untracked changes. A
/// refused configuration or a failing git is CommandFailed with its text.
std::expected<bool, MetricsError> branch_has_changes(const std::filesystem::path& worktree, const std::string& base);

/// What the metrics panel shows of a worktree's git state.
struct GitMetrics {
  std::string branch;                         ///< "HEAD" when detached
  std::optional<std::string> unpushed_base;   ///< none: counted against the upstream; else the base name
  std::optional<std::string> upstream;        ///< the upstream's short name ("origin/x") when counted against it
  std::uint32_t unpushed = 0;
  std::uint32_t files_changed = 0;  ///< committed since the merge base with the base
  std::uint32_t insertions = 0;
  std::uint32_t deletions = 0;
  std::uint32_t dirty_files = 0;  ///< uncommitted, staged and untracked files
  bool operator==(const GitMetrics&) const = default;
};

/// The branch, its unpushed commits (against its upstream, or against the
/// base when it has none or it is gone), the committed work since the base
/// and the uncommitted files; whole or an error of the first failing step.
std::expected<GitMetrics, MetricsError> git_metrics(const std::filesystem::path& worktree, const std::string& base);

/// The paths that differ from the merge base with `base`: committed,
/// uncommitted and untracked, each once, in git's order (untracked last).
std::expected<std::vector<std::string>, MetricsError> changed_files(const std::filesystem::path& worktree,
                                                                    const std::string& base);

/// A count as "rev-list --count" prints it (white space around, "+" allowed).
std::expected<std::uint32_t, MetricsError> parse_count(std::string_view text);

/// Files, insertions and deletions.
struct ShortStat {
  std::uint32_t files = 0, insertions = 0, deletions = 0;
  bool operator==(const ShortStat&) const = default;
};
/// The summary line of "diff --shortstat"; all 0 for empty output.
std::expected<ShortStat, MetricsError> parse_shortstat(std::string_view text);

/// The non-empty lines of a porcelain status.
std::uint32_t count_dirty_files(std::string_view text);

}  // namespace tarnwick_core::metrics::git
