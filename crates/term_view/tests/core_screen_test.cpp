// What the core's grid holds after output that tmux sends its clients:
// faint and concealed text, characters inserted and deleted on rows outside
// the scroll region, combining marks moved with their cells or coming after
// a glyph in the last column, wide characters cut by a delete, and widths
// counted as tmux counts them. Each case is the bytes, fed whole and cut
// into single bytes, and the rows they must leave.

#include <term_view/core.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <platform/utf8.hpp>

using namespace term_view;
namespace gf = grid::flags;

namespace {

// A row as text: each cell's character and marks, "." for an empty cell and
// nothing for the second half of a wide character.
std::string row_text(const grid::Row& row) {
  std::string out;
  for (size_t c = 0; c < row.cells.size(); ++c) {
    const grid::Cell& cell = row.cells[c];
    if (cell.has(gf::SPACER)) continue;
    if (cell.ch() == 0) out.push_back('.');
    else platform::utf8::append(out, char32_t(cell.ch()));
    for (const grid::ZeroWidth& z : row.zero_width) {
      if (z.column == c) for (char32_t m : z.chars) platform::utf8::append(out, m);
    }
  }
  return out;
}

// Feeds `bytes` whole, or one byte per write.
void feed(core::TermCore& core, const std::string& bytes, bool bytewise) {
  if (!bytewise) return core.feed(bytes);
  for (char c : bytes) core.feed(std::string_view(&c, 1));
}

struct ScreenCase {
  const char* name;
  int lines, columns;
  std::string bytes;
  std::vector<std::string> rows;  // the first rows, as row_text shows them
};

void check(const ScreenCase& c) {
  for (bool bytewise : {false, true}) {
    core::TermCore core(core::CoreOptions{c.lines, c.columns, 100, false}, nullptr);
    feed(core, c.bytes, bytewise);
    for (size_t r = 0; r < c.rows.size(); ++r) {
      EXPECT_EQ(row_text(core.grid().row_at(int32_t(r))), c.rows[r])
          << c.name << (bytewise ? " (byte by byte)" : "") << ", row " << r;
    }
  }
}

TEST(CoreScreen, InsertAndDeleteCharactersMoveCellsMarksAndWideCharacters) {
  const ScreenCase cases[] = {
      {"insert above the scroll region", 4, 12, "abcdefgh\x1b[3;4r\x1b[1;1H\x1b[2@", {"..abcdefgh.."}},
      {"insert in the region", 4, 12, "abc\x1b[1;2H\x1b[@", {"a.bc........"}},
      {"delete takes a mark with its cell", 1, 10, "abe\xcc\x81x\x1b[1;1H\x1b[P", {"be\xcc\x81x......."}},
      {"delete moves a mark left", 1, 10, "abe\xcc\x81x\x1b[1;2H\x1b[P", {"ae\xcc\x81x......."}},
      {"insert moves a mark right", 1, 10, "e\xcc\x81x\x1b[1;1H\x1b[2@", {"..e\xcc\x81x......"}},
      {"insert pushes a mark off the row", 1, 4, "abce\xcc\x81\x1b[1;1H\x1b[@", {".abc"}},
      {"delete through a wide character", 1, 10, "ab\xe4\xb8\xad" "cd\x1b[1;1H\x1b[3P", {".cd......."}},
      {"delete of half a wide character", 1, 10, "a\xe4\xb8\xad" "b\x1b[1;3H\x1b[P", {"a.b......."}},
      {"insert pushes a wide character off", 1, 4, "ab\xe4\xb8\xad\x1b[1;1H\x1b[@", {".ab."}},
  };
  for (const ScreenCase& c : cases) check(c);
  // The row below the region, as a whole: the delete acts there too.
  check({"delete on the last row outside the region", 4, 12, "\x1b[1;2r\x1b[4;1Habcdefgh\x1b[4;2H\x1b[3P",
         {"............", "............", "............", "aefgh......."}});
}

TEST(CoreScreen, AMarkAfterAGlyphInTheLastColumnJoinsIt) {
  const ScreenCase cases[] = {
      {"after a charset designation", 3, 20, "\x1b(B\x1b[1;20He\xcc\x81", {"...................e\xcc\x81", "...................."}},
      {"in the same write", 3, 20, "\x1b[1;20He\xcc\x81", {"...................e\xcc\x81", "...................."}},
      {"after an attribute change", 3, 20, "\x1b[1;20He\x1b[1m\xcc\x81", {"...................e\xcc\x81", "...................."}},
      {"then text wraps", 3, 20, "\x1b(B\x1b[1;20He\xcc\x81z", {"...................e\xcc\x81", "z..................."}},
  };
  for (const ScreenCase& c : cases) check(c);
}

TEST(CoreScreen, WidthsAreTheCLibrarysAsTmuxCountsThem) {
  const ScreenCase cases[] = {
      // Devanagari's spacing vowel signs take a column each.
      {"hindi", 1, 12, "\xe0\xa4\xb9\xe0\xa4\xbf\xe0\xa4\xa8\xe0\xa5\x8d\xe0\xa4\xa6\xe0\xa5\x80|",
       {"\xe0\xa4\xb9\xe0\xa4\xbf\xe0\xa4\xa8\xe0\xa5\x8d\xe0\xa4\xa6\xe0\xa5\x80|......"}},
      // A leading jamo is wide, the vowel after it joins it.
      {"hangul jamo", 1, 6, "\xe1\x84\x80\xe1\x85\xa1|", {"\xe1\x84\x80\xe1\x85\xa1|..."}},
      {"cjk and emoji", 1, 8, "\xe4\xb8\xad\xf0\x9f\x98\x80|", {"\xe4\xb8\xad\xf0\x9f\x98\x80|..."}},
  };
  for (const ScreenCase& c : cases) check(c);
}

// Each cell's faint (d), concealed (c), both (b) or neither (.) flag.
std::string extra_flags(const grid::Row& row, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    const bool dim = row.cells[i].has(gf::DIM), hidden = row.cells[i].has(gf::HIDDEN);
    out.push_back(dim && hidden ? 'b' : dim ? 'd' : hidden ? 'c' : '.');
  }
  return out;
}

TEST(CoreScreen, FaintAndConcealedFollowTheirAttributes) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string flags;
  };
  const Case cases[] = {
      {"faint, then normal intensity", "\x1b[2mab\x1b[22mc", "dd."},
      {"reset by 0 and by nothing", "\x1b[2ma\x1b[0mb\x1b[2mc\x1b[md", "d.d."},
      {"concealed, then revealed", "\x1b[8ma\x1b[28mb", "c."},
      {"both in one sequence", "\x1b[1;2;8ma\x1b[22mb\x1b[28mc", "bc."},
      {"colour parameters are no attributes", "\x1b[38;5;2ma\x1b[48;2;2;8;2mb\x1b[38;2;8;2;2mc", "..."},
      {"after a colour", "\x1b[38;5;196;2ma\x1b[38;2;1;2;3;22mb", "d."},
      {"a full reset", "\x1b[2ma\x1b" "cb", ".."},
  };
  for (const Case& c : cases) {
    for (bool bytewise : {false, true}) {
      core::TermCore core(core::CoreOptions{2, 10, 100, false}, nullptr);
      feed(core, c.bytes, bytewise);
      const grid::Row& row = core.grid().row_at(0);
      // A full reset clears the screen: the case then looks at what follows it.
      EXPECT_EQ(extra_flags(row, c.flags.size()), c.flags) << c.name << (bytewise ? " (byte by byte)" : "");
    }
  }
  // Faint text in a plain run: the run's fast path takes the pen.
  core::TermCore core(core::CoreOptions{2, 40, 100, false}, nullptr);
  core.feed("\x1b[2mfaint text in a long run\x1b[0m plain");
  EXPECT_EQ(extra_flags(core.grid().row_at(0), 31), std::string(24, 'd') + ".......");
}

}  // namespace
