#pragma once
// Diffs of what an agent edited or wrote, made from the texts its hook event
// carries (never from the file on disk): a longest-common-subsequence line
// diff within limits, hunks with three lines of context, counts alone past
// the limits; and a Markdown message condensed into one line.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pemma {

struct DiffLine {
  enum class Kind { context, added, removed };
  Kind kind = Kind::context;
  std::string text;
  int origLine = -1;  ///< 1-based in the old text; -1 for an added line
  int newLine = -1;   ///< 1-based in the new text; -1 for a removed line
  bool operator==(const DiffLine&) const = default;
};

struct DiffHunk {
  int origStart = 1;
  int newStart = 1;
  std::vector<DiffLine> lines;
  bool operator==(const DiffHunk&) const = default;
};

struct FileDiff {
  int id = 0;
  std::string path;
  int added = 0;
  int removed = 0;
  std::vector<DiffHunk> hunks;  ///< empty when too large
  bool tooLarge = false;
  bool isNewFile = false;
  bool operator==(const FileDiff&) const = default;
};

namespace DiffEngine {

inline constexpr std::size_t maxBytes = 204'800;
inline constexpr std::size_t maxLines = 4'000;
inline constexpr std::size_t maxCells = 1'000'000;

/// The diff of an edit from `oldText` to `newText`.
FileDiff fromEdit(std::string_view oldText, std::string_view newText, const std::string& path);
/// A written file shown whole as added lines.
FileDiff fromNew(std::string_view content, const std::string& path);
/// The first paragraph of Markdown with text, as plain text on one line,
/// cut to `maxChars` user-perceived characters.
std::string toOneLine(std::string_view markdown, std::size_t maxChars);
/// Lines of a text: CR LF folded, a final empty piece dropped.
std::vector<std::string> splitLines(std::string_view text);

}  // namespace DiffEngine

/// The step line of a file change as the session screen reads it: U+E001,
/// the file name, a tab, then added, removed and the diff id joined by ":".
std::string makeDiffStep(std::string_view fileName, int added, int removed, int id);

/// The diff of an "Edit", "MultiEdit" or "Write" tool call; nothing for
/// other tools, malformed input or no change.
std::optional<FileDiff> buildFileDiff(const std::string& tool, const nlohmann::json& input);

}  // namespace pemma
