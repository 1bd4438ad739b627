/*
 * Turns a Markdown reply into lines a voice can read. speakable walks the reply line by line,
 * carrying the open code fence from one line to the next; it removes the block marks at the front
 * of a line and hands the rest to table_row or strip_inline. table_row cleans each cell through
 * strip_inline, which also calls itself for the words of a link. The small helpers work on byte
 * offsets but decode whole code points, so text outside ASCII is not cut in the middle of a
 * character.
 */
#include <tarnwick_core/voice/speakable.hpp>

#include <fmt/format.h>
#include <utf8proc.h>

#include <vector>

#include <platform/lang.hpp>
#include <tarnwick_core/lang/agent_text.hpp>

namespace tarnwick_core::voice::speakable {

namespace {

using agent_text::trim;

// Letters and numbers of any script count, by Unicode category; strip_inline uses this to tell an
// underscore inside a word from an emphasis mark.
bool alphanumeric(char32_t c) {
  switch (utf8proc_category(utf8proc_int32_t(c))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT: case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
      return true;
    default: return false;
  }
}

// The code point before byte `i` (none at the start).
std::optional<char32_t> before(std::string_view s, std::size_t i) {
  if (i == 0) return std::nullopt;
  // Steps back over UTF-8 continuation bytes (10xxxxxx) to the byte that starts the character.
  std::size_t j = i - 1;
  while (j > 0 && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) --j;
  return agent_text::next_code_point(s, j);
}

std::optional<char32_t> at(std::string_view s, std::size_t i) {
  if (i >= s.size()) return std::nullopt;
  return agent_text::next_code_point(s, i);
}

std::size_t run_of(std::string_view s, char c) {
  std::size_t n = 0;
  while (n < s.size() && s[n] == c) ++n;
  return n;
}

// True for an empty string too, so callers check separately that there is something to test.
bool only_of(std::string_view s, std::string_view set) { return s.find_first_not_of(set) == std::string_view::npos; }

std::string without_space(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t from = i;
    const char32_t c = agent_text::next_code_point(s, i);
    if (!agent_text::is_space(c)) out.append(s.substr(from, i - from));
  }
  return out;
}

// For a fence line "```cpp title=x" the caller passes "cpp title=x" and gets "cpp"; the result is
// empty when nothing follows the fence.
std::string_view first_word(std::string_view s) {
  s = trim(s);
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t from = i;
    if (agent_text::is_space(agent_text::next_code_point(s, i))) return s.substr(0, from);
  }
  return s;
}


}  // namespace

// One pass from left to right, where each branch must move i forward. "Use `a*b` and **see**
// [docs](x)" becomes "Use a*b and see docs".
std::string strip_inline(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '`') {
      const std::size_t close = s.find('`', i + 1);
      // A backtick without a partner is dropped and the text after it is read as usual.
      if (close == std::string_view::npos) {
        ++i;
        continue;
      }
      // The span is copied as it is, so marks inside code, such as the star in `a*b`, survive.
      out.append(s.substr(i + 1, close - i - 1));
      i = close + 1;
      continue;
    }
    if (c == '[' || (c == '!' && i + 1 < s.size() && s[i + 1] == '[')) {
      const std::size_t open = c == '[' ? i : i + 1;
      const std::size_t close = s.find(']', open + 1);
      if (close != std::string_view::npos && close + 1 < s.size() && s[close + 1] == '(') {
        const std::size_t end = s.find(')', close + 2);
        if (end != std::string_view::npos) {
          // The bracketed words may hold marks of their own. The recursion ends because the piece
          // passed on is shorter than s.
          out += strip_inline(s.substr(open + 1, close - open - 1));
          i = end + 1;
          continue;
        }
      }
      // Not a complete link, so just this character is kept; after a "!" the "[" is looked at
      // again on the next turn.
      out += c;
      ++i;
      continue;
    }
    if (c == '*') {
      ++i;
      continue;
    }
    if (c == '_') {
      // "snake_case" keeps its underscore, while "_word_" loses both because each has a letter on
      // one side at most.
      auto p = before(s, i), n = at(s, i + 1);
      if (p && n && alphanumeric(*p) && alphanumeric(*n)) out += '_';
      ++i;
      continue;
    }
    if (c == '~') {
      // Looking both ways catches the second "~" of a pair as well: "~~old~~" becomes "old", but
      // "~5" keeps its sign.
      const bool pair = (i + 1 < s.size() && s[i + 1] == '~') || (i > 0 && s[i - 1] == '~');
      if (!pair) out += '~';
      ++i;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

std::string table_row(std::string_view line) {
  std::vector<std::string> cells;
  std::size_t from = 0;
  for (;;) {
    const std::size_t bar = line.find('|', from);
    const std::string_view piece = line.substr(from, bar == std::string_view::npos ? std::string_view::npos : bar - from);
    // Trimmed again because removed marks can leave blanks at the ends; the copy is made before
    // the temporary string goes away.
    const std::string cell(trim(strip_inline(trim(piece))));
    // The outer bars of "| a | b |" give empty pieces, which are skipped along with blank cells,
    // leaving "a, b".
    if (!cell.empty()) cells.push_back(cell);
    if (bar == std::string_view::npos) break;
    from = bar + 1;
  }
  return fmt::format("{}", fmt::join(cells, ", "));
}

// Shape: one pass over the lines, each taken by the first rule that fits
// (inside a fence, blank, fence opening, thematic break, table separator,
// then the line's own text).
std::optional<std::string> speakable(std::string_view reply) {
  std::vector<std::string> lines;
  // Set by ordinary text but not by a code announcement, so a reply of code alone returns nothing.
  bool spoken = false;
  char fence = 0;             // the open fence's character, 0 when none
  std::size_t fence_len = 0;  // and the length of its run
  std::size_t from = 0;
  while (from <= reply.size()) {
    std::size_t end = reply.find('\n', from);
    if (end == std::string_view::npos) end = reply.size();
    std::string_view raw = reply.substr(from, end - from);
    from = end + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string_view line = trim(raw);
    if (fence) {
      const std::size_t run = run_of(line, fence);
      // The closing run must be at least as long as the opening one, with nothing after it: "```"
      // does not close "````". A fence left open swallows the rest of the reply.
      if (run >= fence_len && trim(line.substr(run)).empty()) fence = 0;
      continue;
    }
    if (line.empty()) continue;
    if (line[0] == '`' || line[0] == '~') {
      const std::size_t run = run_of(line, line[0]);
      // A shorter run is inline markup, such as a line that begins with a code span, and falls
      // through to the text rules.
      if (run >= 3) {
        fence = line[0];
        fence_len = run;
        const std::string_view language = first_word(line.substr(run));
        lines.push_back(language.empty()
                            ? std::string(platform::lang::tr("Code block.", "Bloque de código."))
                            : fmt::format(fmt::runtime(platform::lang::tr("Code block in {}.", "Bloque de código en {}.")),
                                          language));
        continue;
      }
    }
    const std::string bare = without_space(line);
    // Blanks are taken out first so that "- - -" counts as a break; this has to come before the
    // list marker is removed.
    if (bare.size() >= 3 && (only_of(bare, "-") || only_of(bare, "*") || only_of(bare, "_"))) continue;
    // Matches rows such as "|---|:-:|". The dash is required, so a row of empty cells goes on to
    // table_row and is dropped as empty.
    if (line[0] == '|' && line.find('-') != std::string_view::npos && only_of(line, "|-: ")) continue;
    // The marks come off in a fixed order, heading, quote, then one list marker, so "> - item" is
    // read as "item".
    std::string_view rest = line;
    rest.remove_prefix(run_of(rest, '#'));
    rest = agent_text::trim(rest);
    rest.remove_prefix(run_of(rest, '>'));
    rest = agent_text::trim(rest);
    if (rest.starts_with("- ") || rest.starts_with("* ") || rest.starts_with("+ ")) rest.remove_prefix(2);
    const std::string said(trim(!rest.empty() && rest[0] == '|' ? table_row(rest) : strip_inline(rest)));
    if (said.empty()) continue;
    lines.push_back(said);
    spoken = true;
  }
  if (!spoken) return std::nullopt;
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace tarnwick_core::voice::speakable
