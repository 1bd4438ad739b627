#pragma once
// Everything a session's worktree changed since it branched off its base:
// the changed files with their counts, renames and untracked files, the
// patch of each file a viewer asks for, and the base-side line ranges the
// hunks cover. Nothing here writes to the repository; every command is in
// git's hardened review form.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <tarnwick_core/metrics/metrics.hpp>

namespace tarnwick_core::metrics::diff {

namespace fs = std::filesystem;

struct Tracked {
  bool operator==(const Tracked&) const = default;
};
struct Renamed {
  std::string from;  ///< the path in the base
  bool operator==(const Renamed&) const = default;
};
struct Untracked {
  bool operator==(const Untracked&) const = default;
};
using FileStatus = std::variant<Tracked, Renamed, Untracked>;

struct DiffFile {
  std::string path;  ///< relative to the top folder; a rename's new path
  FileStatus status;
  std::optional<std::uint32_t> added;    ///< none: binary, or untracked
  std::optional<std::uint32_t> removed;
  bool operator==(const DiffFile&) const = default;
};

enum class LineKind { Hunk, Added, Removed, Context, Other };

struct PatchLine {
  std::string text;  ///< as git printed it, marker included, at most 2000 characters
  LineKind kind = LineKind::Context;
  bool operator==(const PatchLine&) const = default;
};

struct Text {
  std::vector<PatchLine> lines;
  std::uint64_t omitted = 0;  ///< lines left out after the kept ones
  bool operator==(const Text&) const = default;
};
struct Binary {
  bool operator==(const Binary&) const = default;
};
struct TooLarge {
  std::uint64_t bytes = 0;
  bool operator==(const TooLarge&) const = default;
};
struct Symlink {
  bool operator==(const Symlink&) const = default;
};
struct NestedRepo {
  bool operator==(const NestedRepo&) const = default;
};
struct Failed {
  std::string message;
  bool operator==(const Failed&) const = default;
};
using PatchContent = std::variant<Text, Binary, TooLarge, Symlink, NestedRepo, Failed>;

struct DiffSnapshot {
  std::string base;                             ///< as the caller passed it
  std::vector<DiffFile> files;                  ///< by path bytes, one per path
  std::map<std::string, PatchContent> patches;  ///< the requested paths that are changed
  bool operator==(const DiffSnapshot&) const = default;
};

/// Inclusive base-side line ranges of one file's hunks; an insertion is the
/// empty range (last + 1, last).
struct BaseRanges {
  std::string path;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  bool operator==(const BaseRanges&) const = default;
};

inline constexpr std::size_t MAX_PATCH_LINES = 5000;
inline constexpr std::size_t MAX_LINE_CHARS = 2000;
inline constexpr std::uint64_t MAX_UNTRACKED_BYTES = 1u << 20;
inline constexpr std::uint64_t MAX_TRACKED_BYTES = 20u << 20;

/// The changed files against the merge base with `base`, and the patches of
/// the requested paths; a failing list command fails it, a failing file
/// becomes that file's Failed content.
std::expected<DiffSnapshot, MetricsError> load(const fs::path& worktree, const std::string& base,
                                               const std::vector<std::string>& requested);
/// The patch content of one changed file of the repository whose top
/// folder is `top`, against `merge_base`, within the size limits.
PatchContent file_patch(const fs::path& top, const std::string& merge_base, const DiffFile& file);
/// The base-side line ranges of every hunk against the merge base.
std::expected<std::vector<BaseRanges>, MetricsError> base_lines(const fs::path& worktree, const std::string& base);
/// The repository top folder and the merge base of HEAD with `base`.
std::expected<std::pair<fs::path, std::string>, MetricsError> root_and_merge_base(const fs::path& worktree,
                                                                                  const std::string& base);
/// "diff --no-color --no-ext-diff --no-textconv" and `extra`, after the common options.
std::expected<std::string, MetricsError> run_diff(const fs::path& folder, const std::vector<std::string>& extra);

std::expected<std::vector<DiffFile>, MetricsError> parse_numstat_z(std::string_view text);
std::vector<DiffFile> parse_others_z(std::string_view text);
PatchContent parse_patch(std::string_view text, std::size_t line_limit, std::size_t char_limit);
PatchContent untracked_patch(std::string_view bytes, std::size_t line_limit, std::size_t char_limit);
std::expected<std::vector<BaseRanges>, MetricsError> parse_base_lines(std::string_view text);
/// At most `limit` leading characters of the text.
std::string truncated(std::string_view text, std::size_t limit);

}  // namespace tarnwick_core::metrics::diff
