/*
 * Builds line diffs from the texts of an edit or a new file, and shortens markdown to one line.
 * buildFileDiff reads a tool's JSON input and passes its texts to fromEdit or fromNew. An edit is
 * split into lines, matched through a longest-common-subsequence table, turned into a flat list of
 * removed, added and context lines, and cut into hunks. Texts over the size limits skip the table
 * and get counts only, marked tooLarge. No state is kept between calls, and line numbers count
 * from 1 within the texts given, not within the file on disk.
 */
#include "DiffEngine.hpp"

#include <OlvaneKit/Questions/AskQuestion.hpp>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include <platform/text.hpp>

namespace pemma {

namespace DiffEngine {

namespace {

// Keeps empty pieces, so the result has one piece more than there are separators: "a\n" gives "a"
// and "", and an empty text gives one empty piece.
std::vector<std::string> splitOn(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      pieces.emplace_back(text.substr(start));
      return pieces;
    }
    pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Estimates the counts in roughly linear time by asking whether each line occurs anywhere on the
// other side. Order and repetition are ignored, so a line that only moved counts as no change, and
// blank lines are left out. There are no hunks.
FileDiff countFallback(std::string_view oldText, std::string_view newText, const std::string& path) {
  auto oldLines = splitOn(oldText, '\n');
  auto newLines = splitOn(newText, '\n');
  std::unordered_set<std::string> oldSet(oldLines.begin(), oldLines.end());
  std::unordered_set<std::string> newSet(newLines.begin(), newLines.end());
  FileDiff diff;
  diff.path = path;
  for (const std::string& line : newLines)
    if (!line.empty() && !oldSet.count(line)) ++diff.added;
  for (const std::string& line : oldLines)
    if (!line.empty() && !newSet.count(line)) ++diff.removed;
  diff.tooLarge = true;
  return diff;
}

// Entry (i, j) of the table is the length of the longest common subsequence of the first i old and
// first j new lines; row and column 0 stay zero as the base. Walking back from (n, m) collects the
// matched pairs, and the lines between them are the changes. For old x, y and new x, z the only
// pair is (1, 1), giving context x, removed y, added z.
std::vector<DiffLine> buildDiffLines(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t n = a.size(), m = b.size();
  // Memory grows with the product of the two line counts, which is why fromEdit checks that
  // product before calling.
  std::vector<std::uint32_t> table((n + 1) * (m + 1), 0);
  auto L = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return table[i * (m + 1) + j]; };
  for (std::size_t i = 1; i <= n; ++i)
    for (std::size_t j = 1; j <= m; ++j)
      L(i, j) = a[i - 1] == b[j - 1] ? L(i - 1, j - 1) + 1 : std::max(L(i - 1, j), L(i, j - 1));
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t i = n, j = m; i >= 1 && j >= 1;) {
    if (a[i - 1] == b[j - 1]) {
      pairs.emplace_back(i, j);
      --i;
      --j;
    } else if (L(i - 1, j) >= L(i, j - 1)) {
      --i;
    } else {
      --j;
    }
  }
  // The walk finds the pairs last to first; the output below needs them ascending.
  std::reverse(pairs.begin(), pairs.end());
  std::vector<DiffLine> lines;
  std::size_t lastOld = 0, lastNew = 0;
  // Emits what lies strictly between the last matched pair and the next one, removals before
  // additions. A -1 marks the side on which a line does not exist.
  auto emitGap = [&](std::size_t toOld, std::size_t toNew) {
    for (std::size_t i = lastOld + 1; i < toOld; ++i)
      lines.push_back({DiffLine::Kind::removed, a[i - 1], static_cast<int>(i), -1});
    for (std::size_t j = lastNew + 1; j < toNew; ++j)
      lines.push_back({DiffLine::Kind::added, b[j - 1], -1, static_cast<int>(j)});
  };
  for (const auto& [i, j] : pairs) {
    emitGap(i, j);
    lines.push_back({DiffLine::Kind::context, a[i - 1], static_cast<int>(i), static_cast<int>(j)});
    lastOld = i;
    lastNew = j;
  }
  // A pretended match just past both ends flushes the changes after the last real one, or all
  // lines when nothing matched.
  emitGap(n + 1, m + 1);
  return lines;
}

// Gives each changed line a range of `context` lines on both sides and merges ranges that overlap
// or touch. With a context of 3, changes at indexes 5 and 12 give 2 to 8 and 9 to 15, which become
// one hunk; a change at 13 instead would start its own at 10.
std::vector<DiffHunk> buildHunks(const std::vector<DiffLine>& lines, std::size_t context) {
  std::vector<DiffHunk> hunks;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (std::size_t p = 0; p < lines.size(); ++p) {
    if (lines[p].kind == DiffLine::Kind::context) continue;
    // The indexes are unsigned, so subtracting near the start without this test would wrap to a
    // huge value.
    std::size_t from = p >= context ? p - context : 0;
    std::size_t to = std::min(p + context, lines.size() - 1);
    if (!ranges.empty() && ranges.back().second + 1 >= from) ranges.back().second = std::max(ranges.back().second, to);
    else ranges.emplace_back(from, to);
  }
  for (const auto& [from, to] : ranges) {
    DiffHunk hunk;
    hunk.lines.assign(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.begin() + static_cast<std::ptrdiff_t>(to) + 1);
    // A hunk may open with a line that lacks a number on one side, so the first positive number of
    // each side is taken, or 1 if it has none.
    auto orig = std::find_if(hunk.lines.begin(), hunk.lines.end(), [](const DiffLine& l) { return l.origLine > 0; });
    auto fresh = std::find_if(hunk.lines.begin(), hunk.lines.end(), [](const DiffLine& l) { return l.newLine > 0; });
    hunk.origStart = orig != hunk.lines.end() ? orig->origLine : 1;
    hunk.newStart = fresh != hunk.lines.end() ? fresh->newLine : 1;
    hunks.push_back(std::move(hunk));
  }
  return hunks;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Expects a trimmed line. Three or more of one and the same mark make a rule, so "---" passes and
// "--" or "-*-" do not.
bool isRule(std::string_view s) {
  if (s.size() < 3) return false;
  char c = s.front();
  if (c != '-' && c != '*' && c != '_') return false;
  return std::all_of(s.begin(), s.end(), [c](char x) { return x == c; });
}

// `what` must not be empty, since an empty match would be found again forever.
void eraseAll(std::string& text, std::string_view what) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

// Drops heading marks and then at most one list marker, so "## 2. Setup" becomes "Setup".
std::string cleanLine(std::string line) {
  while (!line.empty() && line.front() == '#') line.erase(0, 1);
  std::string_view s = platform::text::trim(line, platform::text::BLANK);
  if (s.substr(0, 2) == "- " || s.substr(0, 2) == "* ") {
    s.remove_prefix(2);
  } else if (s.substr(0, 4) == "\u2022 ") {
    // The bullet takes three bytes in UTF-8, four with its space.
    s.remove_prefix(4);
  } else {
    std::size_t digits = 0;
    while (digits < s.size() && std::isdigit(static_cast<unsigned char>(s[digits]))) ++digits;
    if (digits > 0 && digits < s.size() && s[digits] == '.') {
      std::size_t after = digits + 1;
      std::size_t spaces = after;
      while (spaces < s.size() && std::isspace(static_cast<unsigned char>(s[spaces]))) ++spaces;
      // A number is a list marker only when whitespace follows its dot, so "3.14 is pi" stays
      // whole.
      if (spaces > after) s.remove_prefix(spaces);
    }
  }
  return std::string(platform::text::trim(s, platform::text::BLANK));
}

}  // namespace

// Folding CRLF first keeps a change of line endings from marking every line as changed. The empty
// piece after a final newline is dropped, so "a\n" is one line and an empty text has none.
std::vector<std::string> splitLines(std::string_view text) {
  std::string folded(text);
  for (std::size_t at = folded.find("\r\n"); at != std::string::npos; at = folded.find("\r\n", at)) folded.erase(at, 1);
  auto lines = splitOn(folded, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

FileDiff fromEdit(std::string_view oldText, std::string_view newText, const std::string& path) {
  // The byte limit is tested before any splitting, and the line and cell limits before the table
  // is allocated.
  if (oldText.size() + newText.size() > maxBytes) return countFallback(oldText, newText, path);
  auto oldLines = splitLines(oldText);
  auto newLines = splitLines(newText);
  if (oldLines.size() + newLines.size() > maxLines || oldLines.size() * newLines.size() > maxCells)
    return countFallback(oldText, newText, path);
  auto lines = buildDiffLines(oldLines, newLines);
  FileDiff diff;
  diff.path = path;
  for (const DiffLine& line : lines) {
    if (line.kind == DiffLine::Kind::added) ++diff.added;
    if (line.kind == DiffLine::Kind::removed) ++diff.removed;
  }
  diff.hunks = buildHunks(lines, 3);
  return diff;
}

FileDiff fromNew(std::string_view content, const std::string& path) {
  FileDiff diff;
  diff.path = path;
  diff.isNewFile = true;
  if (content.size() > maxBytes) {
    // Counts newlines instead of splitting, so an oversized text is not copied into separate
    // strings.
    diff.added = static_cast<int>(std::count(content.begin(), content.end(), '\n')) + 1;
    diff.tooLarge = true;
    return diff;
  }
  auto lines = splitLines(content);
  diff.added = static_cast<int>(lines.size());
  // The exact count is kept here; only the hunk is left out.
  if (lines.size() > maxLines) {
    diff.tooLarge = true;
    return diff;
  }
  if (lines.empty()) return diff;
  DiffHunk hunk{0, 1, {}};
  for (std::size_t i = 0; i < lines.size(); ++i)
    hunk.lines.push_back({DiffLine::Kind::added, lines[i], -1, static_cast<int>(i + 1)});
  diff.hunks.push_back(std::move(hunk));
  return diff;
}

// Returns the first paragraph that still has text once its markup is removed, or an empty string.
// Blank lines, rules and table rows end a paragraph and are dropped.
std::string toOneLine(std::string_view markdown, std::size_t maxChars) {
  std::vector<std::vector<std::string>> paragraphs(1);
  for (std::string& line : splitOn(markdown, '\n')) {
    std::string_view trimmed = platform::text::trim(line, platform::text::BLANK);
    if (trimmed.empty() || isRule(trimmed) || trimmed.front() == '|') {
      // Starts a new paragraph only if the current one has lines, so a run of separators does not
      // pile up empty ones.
      if (!paragraphs.back().empty()) paragraphs.emplace_back();
      continue;
    }
    // `trimmed` points into `line` and must not be used after this move.
    paragraphs.back().push_back(std::move(line));
  }
  for (const auto& paragraph : paragraphs) {
    if (paragraph.empty()) continue;
    std::string joined;
    for (std::size_t i = 0; i < paragraph.size(); ++i) joined += (i ? "\n" : "") + paragraph[i];
    // Emphasis goes before cleanLine runs, so that markers inside it come to the front: "**1.
    // Setup**" turns into "1. Setup" and then "Setup".
    eraseAll(joined, "**");
    eraseAll(joined, "__");
    eraseAll(joined, "`");
    std::string spaced;
    for (std::string& line : splitOn(joined, '\n')) {
      std::string clean = cleanLine(std::move(line));
      if (clean.empty()) continue;
      if (!spaced.empty()) spaced.push_back(' ');
      spaced += clean;
    }
    // Rebuilds the text word by word, which reduces runs of spaces and tabs to one space.
    std::string result;
    std::size_t i = 0;
    while (i < spaced.size()) {
      while (i < spaced.size() && isBlank(spaced[i])) ++i;
      std::size_t start = i;
      while (i < spaced.size() && !isBlank(spaced[i])) ++i;
      if (i > start) result += (result.empty() ? "" : " ") + spaced.substr(start, i - start);
    }
    if (!result.empty()) return prefixCharacters(result, maxChars);
  }
  return {};
}

}  // namespace DiffEngine

// Gives no diff for other tools, for missing or wrongly typed fields, and when nothing was added
// or removed.
std::optional<FileDiff> buildFileDiff(const std::string& tool, const nlohmann::json& input) {
  using nlohmann::json;
  // The pointer returned refers into the JSON value itself, so it holds only as long as `input`
  // lives unchanged.
  auto text = [&](const json& object, const char* key) -> const std::string* {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  std::optional<FileDiff> diff;
  if (tool == "Edit") {
    auto oldText = text(input, "old_string");
    auto newText = text(input, "new_string");
    auto path = text(input, "file_path");
    if (!oldText || !newText || !path || (oldText->empty() && newText->empty())) return std::nullopt;
    diff = DiffEngine::fromEdit(*oldText, *newText, *path);
  } else if (tool == "MultiEdit") {
    auto path = text(input, "file_path");
    auto edits = input.is_object() ? input.find("edits") : input.end();
    if (!path || edits == input.end() || !edits->is_array() || edits->empty()) return std::nullopt;
    // One edit that is no object rejects the whole input, whereas an object lacking either text is
    // merely skipped below.
    for (const json& edit : *edits)
      if (!edit.is_object()) return std::nullopt;
    FileDiff sum;
    sum.path = *path;
    for (const json& edit : *edits) {
      auto oldText = text(edit, "old_string");
      auto newText = text(edit, "new_string");
      if (!oldText || !newText) continue;
      FileDiff part = DiffEngine::fromEdit(*oldText, *newText, *path);
      sum.added += part.added;
      sum.removed += part.removed;
      sum.tooLarge = sum.tooLarge || part.tooLarge;
      // Each edit is diffed on its own, so the line numbers start again at 1 for each one and the
      // joined hunks are not in file order by number.
      sum.hunks.insert(sum.hunks.end(), part.hunks.begin(), part.hunks.end());
    }
    diff = std::move(sum);
  } else if (tool == "Write") {
    auto path = text(input, "file_path");
    auto content = text(input, "content");
    if (!path || !content || content->empty()) return std::nullopt;
    diff = DiffEngine::fromNew(*content, *path);
  }
  if (!diff || (diff->added == 0 && diff->removed == 0)) return std::nullopt;
  return diff;
}

// Packs a step into one string: the marker character, the name, a tab, then the numbers. For
// "a.cpp", 3, 1 and 7 the part after the tab is "3:1:7".
std::string makeDiffStep(std::string_view fileName, int added, int removed, int id) {
  return "\uE001" + std::string(fileName) + "\t" + std::to_string(added) + ":" + std::to_string(removed) + ":" +
         std::to_string(id);
}

}  // namespace pemma
