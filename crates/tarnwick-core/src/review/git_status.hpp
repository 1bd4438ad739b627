#pragma once
// Git status marks for the file explorer (one mark per path, raised to the
// folders above it) and the list of paths git knows in a folder. The folder
// may be a worktree an agent writes: every command runs in git's hardened
// review form, and paths stay raw bytes from git to the caller.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_core/host/git.hpp>

namespace tarnwick_core::git_status {

namespace fs = std::filesystem;

/// A path's git state, lowest first; raising keeps the higher one.
enum class GitMark { Ignored, Untracked, Added, Moved, Deleted, Modified, Conflict };

/// One record of `git status --porcelain=v1 -z`.
struct StatusEntry {
  fs::path path;                ///< as git printed it, without a trailing "/"
  std::optional<fs::path> orig; ///< a rename's or copy's source
  bool dir = false;             ///< git printed a trailing "/": a folder reported whole
  GitMark mark = GitMark::Modified;
  bool operator==(const StatusEntry&) const = default;
};

/// Marks keyed by paths relative to the listing folder (ordered by components).
using MarkMap = std::map<fs::path, GitMark>;

/// A git command in its review form: `git_review` of `folder` with `args`.
struct GitCommand {
  fs::path folder;
  std::vector<std::string> args;
  bool operator==(const GitCommand&) const = default;
};

/// The paths git knows in a folder (tracked and untracked, not ignored).
struct FileIndex {
  std::vector<fs::path> paths;  ///< relative to the folder, at most MAX_INDEX_PATHS
  bool truncated = false;       ///< git listed more than MAX_INDEX_PATHS
  bool operator==(const FileIndex&) const = default;
};

inline constexpr std::size_t MAX_INDEX_PATHS = 200000;

/// The marks of one listing folder.
struct TreeMarks {
  MarkMap marks;       ///< every reported path and each folder above it
  MarkMap whole_dirs;  ///< folders git reported whole; the mark covers their contents

  /// Builds both maps from entries already relative to the listing folder.
  static TreeMarks from_entries(const std::vector<StatusEntry>& entries);
  /// The mark of a path relative to the listing folder, if any.
  std::optional<GitMark> mark_of(const fs::path& path) const;
  bool operator==(const TreeMarks&) const = default;
};

/// "--no-optional-locks status --porcelain=v1 -z --ignored=matching --untracked-files=normal".
GitCommand status_command(const fs::path& folder);
/// "ls-files -co --exclude-standard -z".
GitCommand index_command(const fs::path& folder);
/// Runs the command as `git_review_in` does and returns standard output as
/// raw bytes; the runner's errors come back unchanged.
std::expected<std::string, git::GitError> stdout_bytes(const GitCommand& command);

/// Parses NUL-terminated porcelain v1 records; a malformed record fails the
/// whole parse with UnexpectedOutput carrying that record.
std::expected<std::vector<StatusEntry>, git::GitError> parse_status(std::string_view bytes);
/// `parse_status` of the folder's status (paths relative to the work tree's top).
std::expected<std::vector<StatusEntry>, git::GitError> status(const fs::path& folder);
/// The first MAX_INDEX_PATHS paths git knows in the folder, and whether
/// there were more.
std::expected<FileIndex, git::GitError> index(const fs::path& folder);
/// Splits `ls-files -z` output into the listing (empty pieces skipped, one
/// trailing "/" dropped, consecutive duplicates removed, capped).
FileIndex parse_index(std::string_view bytes, std::size_t limit = MAX_INDEX_PATHS);
/// The marks of the folder's paths, re-based from the work tree's top onto
/// the folder.
std::expected<TreeMarks, git::GitError> tree_marks(const fs::path& folder);
/// Entries from the work tree's top re-based onto `prefix` (the listing
/// folder relative to the top; empty at the top).
std::vector<StatusEntry> rebase_entries(std::vector<StatusEntry> entries, const fs::path& prefix);

/// Each entry's mark raised to every folder above it (and a whole folder's
/// own path); ignored entries never mark the folders above them.
MarkMap folder_marks(const std::vector<StatusEntry>& entries);
/// Inserts the mark, or keeps the higher of the stored and the given one.
void raise(MarkMap& map, const fs::path& path, GitMark mark);

}  // namespace tarnwick_core::git_status
