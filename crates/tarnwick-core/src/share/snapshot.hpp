#pragma once
// The git side of a shared session's code. On the sharing machine: the
// working tree recorded as one snapshot commit through a temporary index (the
// user's index, branches and files untouched) and a bundle of the commits
// from the base to it. On the importing machine: the bundle checked and
// fetched under a temporary import ref, the snapshot's parents read, and a
// new worktree's files filled from it. Every git command runs with the
// repository's hooks switched off, and ids are checked before git sees them.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <optional>

#include <tarnwick_core/host/git.hpp>

namespace tarnwick_core::share::snapshot {

namespace fs = std::filesystem;

/// The argument prefix of every command of this module:
/// "-c core.fsmonitor=false -C <folder> -c core.hooksPath=/dev/null".
std::vector<std::string> git_args(const fs::path& folder);

/// Nothing for a full commit id (40 lower-case hex digits); else
/// InvalidInput "invalid value for git: commit SHA: \"<value>\"".
std::expected<void, git::GitError> check_commit(std::string_view commit);

/// Nothing for a share id (ASCII letters, digits and "-", not empty); else
/// InvalidInput "... share id: ...".
std::expected<void, git::GitError> check_share_id(std::string_view id);

inline constexpr std::string_view SHARE_PREFIX = "refs/tarnwick/share/";
inline constexpr std::string_view IMPORT_PREFIX = "refs/tarnwick/import/";
/// The fixed author and committer address of snapshot commits.
inline constexpr std::string_view SNAPSHOT_EMAIL = "share@tarnwick.localhost";

/// origin's URL, or none when the repository has no remote named origin.
std::expected<std::optional<std::string>, git::GitError> remote_url(const fs::path& folder);
/// The HEAD commit.
std::expected<std::string, git::GitError> head_sha(const fs::path& folder);
/// "merge-base HEAD <branch>"; the branch must be non-empty and not start with "-".
std::expected<std::string, git::GitError> base_sha(const fs::path& folder, const std::string& branch);
/// The tree of a commit.
std::expected<std::string, git::GitError> tree_sha(const fs::path& folder, const std::string& commit);
/// Records the working tree as `git add -A` sees it in a new commit whose
/// parent is HEAD, through a temporary index next to the repository's: the
/// user's index and files are unchanged, and no ref points at the commit.
std::expected<std::string, git::GitError> snapshot_commit(const fs::path& folder);
/// Writes the commits from `base` (excluded) to `snapshot` into the bundle
/// file, named by "refs/tarnwick/share/<share_id>", which exists in the
/// repository only while the bundle is made. Gives that ref.
std::expected<std::string, git::GitError> bundle_create(const fs::path& folder, const std::string& base,
                                                        const std::string& snapshot, const std::string& share_id,
                                                        const fs::path& bundle);
/// "bundle verify": the repository holds the bundle's prerequisites.
std::expected<void, git::GitError> bundle_verify(const fs::path& folder, const fs::path& bundle);
/// Fetches `share_ref` of the bundle into "refs/tarnwick/import/<share_id>"
/// (objects checked, no tags, no FETCH_HEAD); gives the import ref.
std::expected<std::string, git::GitError> bundle_fetch(const fs::path& folder, const fs::path& bundle,
                                                       const std::string& share_ref, const std::string& share_id);
/// The commit the import ref points at.
std::expected<std::string, git::GitError> import_ref_sha(const fs::path& folder, const std::string& share_id);
/// Removes the import ref.
std::expected<void, git::GitError> delete_import_ref(const fs::path& folder, const std::string& share_id);
/// The parents of a commit, in git's order (none for a root commit).
std::expected<std::vector<std::string>, git::GitError> commit_parents(const fs::path& folder, const std::string& commit);

/// Restores the sharer's working-tree state from the snapshot commit into
/// `folder` ("restore --source=<commit> --worktree -- ."): files of the
/// snapshot are written, tracked files it lacks are deleted, the index stays.
/// InvalidInput for a bad id (git does not run); git's own failures else.
std::expected<void, git::GitError> restore_snapshot(const fs::path& folder, const std::string& commit);

}  // namespace tarnwick_core::share::snapshot
