#pragma once
// Session worktrees: where they live (<root>/<project id>/<short id>), their
// branch names (tarnwick/<slug>-<short id>), making one from the refreshed
// origin branch, whether another session shares one, and two guards for
// files written into a repository: one exclude-file line and no links below.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/session/error.hpp>

namespace tarnwick_core::store {
struct State;
}

namespace tarnwick_core::session {

/// root / project id / short id.
fs::path worktree_dir(const fs::path& root, std::string_view project_id, std::string_view short_id);
/// "tarnwick/" + slug_with_short(name, short id).
std::string worktree_branch(std::string_view name, std::string_view short_id);
/// Makes root/project id with its parents; Io on failure.
std::expected<fs::path, SessionError> worktrees_parent(const fs::path& root, std::string_view project_id);

/// A made worktree and the warning of a failed refresh from origin.
struct AddedWorktree {
  model::Worktree worktree;
  std::optional<std::string> warning;
  bool operator==(const AddedWorktree&) const = default;
};

/// The warning shown when the branch could not be refreshed from origin.
std::string refresh_warning();

/// Refreshes the project's branch from origin (a failure only warns), picks
/// the base and adds the worktree on a new branch; Git/Io on failure.
std::expected<AddedWorktree, SessionError> add_worktree(const fs::path& root, const model::Project& project,
                                                        const std::string& branch, std::string_view short_id);
/// Whether any other session has a worktree at the same path.
bool worktree_used_by_other(const store::State& state, std::string_view session_id, const fs::path& path);
/// Makes sure the exclude file holds the line (compared trimmed).
std::expected<void, SessionError> add_exclude_line(const fs::path& exclude_file, std::string_view line);
/// Refuses a path that reaches through a symbolic link below root.
std::expected<void, SessionError> no_symlink_below(const fs::path& root, const fs::path& path);

}  // namespace tarnwick_core::session
