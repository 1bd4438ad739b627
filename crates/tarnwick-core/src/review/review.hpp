#pragma once
// What a session changed against its project checkout: the branch, both
// heads, their merge base, the changed files with line counts and the
// state flags; and the diff of one changed file, within size limits. The
// callers run the review guard first; every git command here is in git's
// hardened review form.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tarnwick_core/host/git.hpp>

namespace tarnwick_core::review {

namespace fs = std::filesystem;

/// One changed path of a session.
struct ChangedFile {
  std::string path;                      ///< as git prints it with -z
  std::optional<std::uint32_t> added;    ///< none: binary, or untracked
  std::optional<std::uint32_t> removed;  ///< none: binary, or untracked
  bool untracked = false;
  bool operator==(const ChangedFile&) const = default;
};

/// A session's changes against the project checkout.
struct SessionChanges {
  std::string branch;                      ///< "HEAD" when the session is on no branch
  std::string head;
  std::optional<std::string> dest_branch;  ///< none: the checkout is on no branch
  std::string dest_head;
  std::string merge_base;
  std::vector<ChangedFile> files;          ///< sorted by path bytes
  std::uint32_t ahead = 0;
  bool session_dirty = false;              ///< untracked files count
  bool checkout_dirty = false;             ///< tracked files only
  bool merging = false;                    ///< MERGE_HEAD in the checkout
  bool operator==(const SessionChanges&) const = default;
};

enum class LineKind { Header, Hunk, Context, Added, Removed };

struct DiffLine {
  std::string text;  ///< without its line ending
  LineKind kind = LineKind::Context;
  bool operator==(const DiffLine&) const = default;
};

struct Binary {
  bool operator==(const Binary&) const = default;
};
struct TooLarge {
  bool operator==(const TooLarge&) const = default;
};
/// A file's diff: not shown (binary, too large) or its lines.
using FileDiff = std::variant<Binary, TooLarge, std::vector<DiffLine>>;

inline constexpr std::uint64_t MAX_UNTRACKED_BYTES = 2u << 20;
inline constexpr std::uint64_t MAX_CHANGED_LINES = 20000;
inline constexpr std::size_t MAX_DIFF_BYTES = 8u << 20;
inline constexpr std::size_t MAX_LINE_CHARS = 1000;

/// Reads the session folder's changes against the checkout's HEAD, through
/// their merge base; the first failing git command's error is returned.
std::expected<SessionChanges, git::GitError> read_changes(const fs::path& session, const fs::path& checkout);
/// Tracked changes of the working tree against `merge_base`, plus untracked
/// files, sorted by path bytes.
std::expected<std::vector<ChangedFile>, git::GitError> changed_files(const fs::path& session,
                                                                     const std::string& merge_base);
/// Commits in merge_base..HEAD.
std::expected<std::uint32_t, git::GitError> commits_ahead(const fs::path& session, const std::string& merge_base);
/// Whether MERGE_HEAD exists.
std::expected<bool, git::GitError> merge_in_progress(const fs::path& folder);
/// One file's diff: untracked against /dev/null, tracked from `merge_base`
/// to `to` (or the working tree); binary and over-limit files are verdicts.
std::expected<FileDiff, git::GitError> read_file_diff(const fs::path& session, const std::string& merge_base,
                                                      const std::optional<std::string>& to, const ChangedFile& file);
/// The parsed diff, or TooLarge past 8 MiB or for a changed line over 1000
/// characters; other long lines are cut with a note.
FileDiff limited_diff(std::string_view text);
std::vector<DiffLine> parse_unified(std::string_view text);
std::expected<std::vector<ChangedFile>, git::GitError> parse_numstat_z(std::string_view text);
std::expected<ChangedFile, git::GitError> parse_numstat_record(std::string_view piece);
std::vector<std::string> parse_nul_list(std::string_view text);
/// A count as rev-list prints it ("+" allowed), or UnexpectedOutput.
std::expected<std::uint32_t, git::GitError> parse_count(std::string_view text);

/// Whether the trimmed output of the command is not empty.
std::expected<bool, git::GitError> has_output(const fs::path& folder, const std::vector<std::string>& args);
/// The command's output trimmed at both ends.
std::expected<std::string, git::GitError> git_trimmed(const fs::path& folder, const std::vector<std::string>& args);
/// A "diff --no-index" in review form: exit 1 with output counts as success.
std::expected<std::string, git::GitError> run_diff_no_index(const fs::path& folder, const std::vector<std::string>& args);

}  // namespace tarnwick_core::review
