#pragma once
// Whether a session's branch holds any work against its project's default
// branch. The folder is written by an agent, so every git call here goes
// through the review guard's hardened runner after its configuration check.

#include <expected>
#include <filesystem>
#include <string>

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

}  // namespace tarnwick_core::metrics::git
