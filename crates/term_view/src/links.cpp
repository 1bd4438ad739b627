/*
 * Finds the link under a grid point by running a PCRE2 pattern over the visible text, and reads a
 * found range back as UTF-8. regex_match_at widens the view to whole soft-wrapped lines, collect
 * flattens them into text with a parallel list of points, and match offsets index that list to get
 * back to cells. trimmed_length then cuts punctuation that belongs to the surrounding sentence. A
 * Pattern owns its compiled code and must outlive the searches using it.
 */
#include <term_view/links.hpp>

// Must precede the include: it maps PCRE2's generic names to the 32-bit library, so one code unit
// is one char32_t and match offsets are character indexes.
#define PCRE2_CODE_UNIT_WIDTH 32
#include <pcre2.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <vector>

#include <platform/utf8.hpp>

namespace term_view::links {

using backend::LinkRange;
using backend::Point;
namespace gf = grid::flags;

namespace {

// Brackets and parentheses are allowed in the body, since URLs may contain them; trimmed_length
// removes unbalanced closing ones afterwards.
constexpr std::u32string_view URL_PATTERN =
    U"(ipfs:|ipns:|magnet:|mailto:|gemini://|gopher://|https://|http://|news:|file://|git://|ssh:|ftp://)"
    U"[^\\x{0000}-\\x{001F}\\x{007F}-\\x{009F}<>\"\\s{-}\\^\u27e8\u27e9`]+";

// Requires a dot and an alphanumeric extension, then takes up to two numbers: "src/main.rs:12:5"
// matches whole, "Makefile" not at all. Box-drawing and block characters are excluded, so frames
// around text don't join a path.
constexpr std::u32string_view PATH_PATTERN =
    U"[^\\s<>\"'`|(){}\\[\\],;=:\\x{0000}-\\x{001F}\\x{007F}-\\x{009F}\\x{2500}-\\x{259F}]*"
    U"\\.[A-Za-z0-9]+(:[0-9]+){0,2}";

// Limits how many wrapped rows are added on each side of the view, which bounds the work for one
// very long line.
constexpr int SEARCH_MARGIN = 100;

void* compile(std::u32string_view source) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                                   PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
  if (!code) {
    // The patterns are constants: a failure here is a programming error.
    std::fprintf(stderr, "term_view: link pattern does not compile (error %d at %zu)\n", error, size_t(offset));
    std::abort();
  }
  // The result can be ignored: without JIT code, pcre2_match uses its interpreter.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return code;
}

// The text between two lines with the grid point of every character.
struct SearchText {
  std::u32string text;
  std::vector<Point> points;
};

// Keeps text and points the same length, one entry per character; a wide character counts once, at
// its first cell.
SearchText collect(const core::TermCore& core, int32_t first, int32_t last) {
  SearchText out;
  const grid::Grid& g = core.grid();
  for (int32_t line = first; line <= last; ++line) {
    const grid::Row& row = g.row_at(line);
    for (uint32_t c = 0; c < row.cells.size(); ++c) {
      const grid::Cell& cell = row.cells[c];
      if (cell.has(gf::SPACER)) continue;
      out.text.push_back(cell.ch() == 0 ? U' ' : char32_t(cell.ch()));
      out.points.push_back(Point{line, c});
    }
    // The newline stops matches from running into the next row, as both patterns exclude
    // whitespace. A wrapped row gets none, so a link can continue across the wrap.
    if (!row.wrapped || line == last) {
      out.text.push_back(U'\n');
      out.points.push_back(Point{line, uint32_t(std::max<size_t>(row.cells.size(), 1) - 1)});
    }
  }
  return out;
}

}  // namespace

Pattern::~Pattern() {
  // A moved-from Pattern holds null and frees nothing.
  if (code_) pcre2_code_free(static_cast<pcre2_code*>(code_));
}
Pattern::Pattern(Pattern&& other) noexcept : code_(std::exchange(other.code_, nullptr)) {}
Pattern& Pattern::operator=(Pattern&& other) noexcept {
  // The old code passes to other, whose destructor frees it.
  std::swap(code_, other.code_);
  return *this;
}
Pattern Pattern::url() { return Pattern(compile(URL_PATTERN)); }
Pattern Pattern::path() { return Pattern(compile(PATH_PATTERN)); }

// Cuts at the first closing bracket with no earlier opening of its kind, then strips trailing
// punctuation: "foo(a))." stops at index 6 and leaves "foo(a)".
size_t trimmed_length(std::u32string_view text) {
  size_t length = text.size();
  int parens = 0, squares = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c == U'(') ++parens;
    else if (c == U'[') ++squares;
    else if (c == U')' || c == U']') {
      int& count = c == U')' ? parens : squares;
      if (count == 0) {
        length = i;
        break;
      }
      --count;
    }
  }
  constexpr std::u32string_view TRAILING = U"!'(,.:;?[";
  while (length > 1 && TRAILING.find(text[length - 1]) != std::u32string_view::npos) --length;
  // At least 1, so the caller's begin + keep - 1 never falls before the match.
  return std::max<size_t>(length, 1);
}

std::optional<LinkRange> regex_match_at(const core::TermCore& core, Point point, const Pattern& pattern) {
  const grid::Grid& g = core.grid();
  const int32_t view_start = -int32_t(core.display_offset());
  const int32_t view_end = view_start + g.lines() - 1;
  // Starts from the row above for as long as that row wraps into this one, so a link begun above
  // the view is matched from its start.
  int32_t first = view_start;
  while (first > core.topmost_line() && first > view_start - SEARCH_MARGIN && g.row_at(first - 1).wrapped) --first;
  int32_t last = view_end;
  while (last < core.bottommost_line() && last < view_end + SEARCH_MARGIN && g.row_at(last).wrapped) ++last;

  SearchText search = collect(core, first, last);
  auto* code = static_cast<const pcre2_code*>(pattern.code());
  pcre2_match_data* match = pcre2_match_data_create_from_pattern(code, nullptr);
  std::optional<LinkRange> found;
  PCRE2_SIZE offset = 0;
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(search.text.data());
  while (offset < search.text.size()) {
    int rc = pcre2_match(code, subject, search.text.size(), offset, 0, match, nullptr);
    // Negative covers both no match and a matching error.
    if (rc < 0) break;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(match);
    size_t begin = ov[0], end = ov[1];
    if (end <= begin) {
      // Steps past an empty match, which would otherwise be found again forever.
      offset = begin + 1;
      continue;
    }
    offset = end;
    // Matches come in text order: those ending above the view are skipped, and the first one
    // starting below it ends the search.
    if (search.points[end - 1].line < view_start) continue;
    if (search.points[begin].line > view_end) break;
    size_t keep = trimmed_length(std::u32string_view(search.text).substr(begin, end - begin));
    LinkRange range{search.points[begin], search.points[begin + keep - 1]};
    // A wide character's match ends on its spacer too.
    const grid::Row& row = g.row_at(range.end.line);
    if (range.end.column < row.cells.size() && row.cells[range.end.column].has(gf::WIDE)) range.end.column += 1;
    if (range.contains(point)) {
      found = range;
      break;
    }
  }
  // The loop leaves by break only, so the match data is freed on every path.
  pcre2_match_data_free(match);
  return found;
}

std::string range_text(const core::TermCore& core, const LinkRange& range) {
  std::string out;
  const grid::Grid& g = core.grid();
  for (int32_t line = range.start.line; line <= range.end.line; ++line) {
    // Rows outside the grid's current lines are skipped, because row_at would clamp them to
    // another row.
    if (line < core.topmost_line() || line > core.bottommost_line()) continue;
    const grid::Row& row = g.row_at(line);
    uint32_t from = line == range.start.line ? range.start.column : 0;
    uint32_t to = line == range.end.line ? range.end.column : uint32_t(row.cells.size());
    // The end column is inclusive. Rows are joined without a separator, so a wrapped link comes
    // back in one piece: in 80 columns, column 70 to column 5 of the next row gives 10 + 6 cells.
    for (uint32_t c = from; c <= to && c < row.cells.size(); ++c) {
      const grid::Cell& cell = row.cells[c];
      if (cell.has(gf::SPACER)) continue;
      char32_t ch = cell.ch() == 0 ? U' ' : char32_t(cell.ch());
      platform::utf8::append(out, ch);
    }
  }
  return out;
}

}  // namespace term_view::links
