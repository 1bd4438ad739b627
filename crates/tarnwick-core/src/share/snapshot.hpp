#pragma once
// The git side of a shared session's code on the importing machine: filling a
// new worktree's files from the sharer's snapshot commit. Every git command
// runs with the repository's hooks switched off, and ids are checked before
// git sees them.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_core/host/git.hpp>

namespace tarnwick_core::share::snapshot {

namespace fs = std::filesystem;

/// The argument prefix of every command of this module:
/// "-c core.fsmonitor=false -C <folder> -c core.hooksPath=/dev/null".
std::vector<std::string> git_args(const fs::path& folder);

/// Nothing for a full commit id (40 lower-case hex digits); else
/// InvalidInput "invalid value for git: commit SHA: \"<value>\"".
std::expected<void, git::GitError> check_commit(std::string_view commit);

/// Restores the sharer's working-tree state from the snapshot commit into
/// `folder` ("restore --source=<commit> --worktree -- ."): files of the
/// snapshot are written, tracked files it lacks are deleted, the index stays.
/// InvalidInput for a bad id (git does not run); git's own failures else.
std::expected<void, git::GitError> restore_snapshot(const fs::path& folder, const std::string& commit);

}  // namespace tarnwick_core::share::snapshot
