// The core writes plain one-column characters through a short path and
// everything else through the general one. Both must leave the grid as a
// terminal would: checked cell by cell against libvterm's own screen layer on
// streams that cross between the two paths (wrapping at the last column,
// insert mode, character sets, colours, combining marks, wide characters,
// scrolling, the other screen), fed whole and one byte at a time. Where the
// grid keeps a rule of its own (a wide character loses both halves when
// either is overwritten) a test says so directly.

#include <gtest/gtest.h>
#include <vterm.h>

#include <string>
#include <vector>

#include <term_view/core.hpp>

using namespace term_view;
using grid::Cell;
using grid::TermColor;
namespace gf = grid::flags;

namespace {

constexpr int LINES = 4;
constexpr int COLUMNS = 10;

TermColor color_of(const VTermColor& c) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&c)) return TermColor::named(grid::NamedColor::Foreground);
  if (VTERM_COLOR_IS_DEFAULT_BG(&c)) return TermColor::named(grid::NamedColor::Background);
  if (VTERM_COLOR_IS_INDEXED(&c)) {
    if (c.indexed.idx < 16) return TermColor::named(grid::NamedColor(c.indexed.idx));
    return TermColor::indexed(c.indexed.idx);
  }
  return TermColor::rgb(c.rgb.red, c.rgb.green, c.rgb.blue);
}

// One cell as both sides can describe it.
struct Seen {
  std::u32string chars;  // base character then combining marks; empty for a blank
  int width = 1;         // 2 on the first half of a wide character, 0 on its second half
  bool bold = false;
  TermColor fg;
  TermColor bg;
};

std::string describe(const std::vector<Seen>& cells) {
  std::string out;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i % COLUMNS == 0) out += "\n|";
    const Seen& s = cells[i];
    if (s.width == 0) out += "<>";
    for (char32_t c : s.chars) out += c < 0x80 ? std::string(1, char(c)) : "U+" + std::to_string(uint32_t(c));
    if (s.chars.empty() && s.width != 0) out += ".";
    out += "[" + std::to_string(s.fg.packed) + "/" + std::to_string(s.bg.packed) + (s.bold ? "b" : "") + "]|";
  }
  return out;
}

std::vector<Seen> reference(const std::string& stream, bool bytewise) {
  VTerm* vt = vterm_new(LINES, COLUMNS);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_enable_altscreen(screen, 1);
  vterm_screen_reset(screen, 1);
  if (bytewise) {
    for (char ch : stream) vterm_input_write(vt, &ch, 1);
  } else {
    vterm_input_write(vt, stream.data(), stream.size());
  }
  std::vector<Seen> out;
  for (int r = 0; r < LINES; ++r) {
    for (int c = 0; c < COLUMNS; ++c) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
      Seen s;
      if (cell.chars[0] == uint32_t(-1)) {
        s.width = 0;
      } else {
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i) s.chars.push_back(char32_t(cell.chars[i]));
        s.width = s.chars.empty() ? 1 : cell.width;
      }
      if (!s.chars.empty() || s.width == 0) {
        s.bold = cell.attrs.bold;
        s.fg = color_of(cell.fg);
        s.bg = color_of(cell.bg);
      }
      out.push_back(s);
    }
  }
  vterm_free(vt);
  return out;
}

std::vector<Seen> ours(const grid::Grid& g) {
  std::vector<Seen> out;
  for (int r = 0; r < LINES; ++r) {
    const grid::Row& row = g.screen_row(r);
    for (int c = 0; c < COLUMNS; ++c) {
      const Cell& cell = row.cells[size_t(c)];
      Seen s;
      if (cell.has(gf::SPACER)) {
        s.width = 0;
      } else if (cell.ch() != 0) {
        s.chars.push_back(char32_t(cell.ch()));
        for (const grid::ZeroWidth& z : row.zero_width) {
          if (z.column == uint32_t(c)) s.chars += z.chars;
        }
        s.width = cell.has(gf::WIDE) ? 2 : 1;
      }
      if (!s.chars.empty() || s.width == 0) {
        s.bold = cell.has(gf::BOLD);
        s.fg = cell.fg;
        s.bg = cell.bg;
      }
      out.push_back(s);
    }
  }
  return out;
}

struct Case {
  const char* name;
  std::string stream;
  // libvterm's screen drops a combining mark that comes in a write of its
  // own after a glyph in the last column; the grid joins it to the glyph
  // (see core_screen_test.cpp), so fed one byte at a time it must match
  // the stream fed whole instead.
  bool mark_in_last_column = false;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"plain text", "hello world"},
      {"wrap at the last column", "0123456789abc"},
      {"row filled exactly, then a line end", "0123456789\r\nxy"},
      {"auto-wrap off overwrites the last column", "\x1b[?7l0123456789abcdef"},
      {"auto-wrap back on", "\x1b[?7l0123456789abc\x1b[?7h\r\n0123456789abc"},
      {"insert mode", "abcdef\x1b[1;3H\x1b[4hXY\x1b[4lZ"},
      {"insert characters then print", "abcdef\x1b[1;2H\x1b[2@xy"},
      {"delete characters then print", "abcdef\x1b[1;2H\x1b[2Pxy"},
      {"DEC line drawing", "\x1b(0lqqk\r\nx  x\r\nmqqj\x1b(Bqx"},
      {"shifted character set", "a\x1b)0\x0eqqq\x0fqqq"},
      {"SGR colours", "\x1b[31mred\x1b[1;44mbold\x1b[38;5;200mx\x1b[38;2;1;2;3my\x1b[0mz"},
      {"combining mark after ASCII", "e\xcc\x81x ab\xcc\x81\xcc\x82" "c"},
      {"combining mark at the last column", "012345678e\xcc\x81" "ab", true},
      {"ASCII over a row with combining marks", "e\xcc\x81" "abc\rXYZW"},
      {"wide character at the last column", "012345678\xe4\xb8\xad" "z"},
      {"wide character filling the last two columns", "01234567\xe4\xb8\xad" "z"},
      {"wide characters between plain ones", "a\xe4\xb8\xad\xe6\x96\x87" "b\xe4\xb8\xad"},
      {"erase then write on the same row", "abcdef\x1b[1;3H\x1b[Kxy\x1b[1;2H\x1b[1Kz\x1b[41m\x1b[Kq"},
      {"cursor moves and erases", "\x1b[2;5Hxy\x1b[Kz\x1b[1;1Hab\x1b[1Kc"},
      {"erase in colour", "\x1b[42mab\x1b[K\r\n\x1b[2Jcd"},
      {"scrolling", "l1\r\nl2\r\nl3\r\nl4\r\nl5\r\nl6 0123456789x"},
      {"scroll region", "top\x1b[2;3r\x1b[3;1Ha\nb\nc\x1b[r\x1b[4;1Hend"},
      {"reverse index at the top", "abc\x1b[1;1H\x1bMxyz"},
      {"alternate screen", "main\x1b[?1049halt text\x1b[?1049lback"},
      {"tabs and backspace", "a\tb\bc\x1b[3g\tq"},
      {"full reset", "abc\x1b[31m\x1b" "cxyz"},
  };
  return table;
}

TEST(GlyphPath, GridMatchesLibvtermScreenOnEveryCase) {
  for (const Case& c : cases()) {
    core::TermCore whole(core::CoreOptions{LINES, COLUMNS, 100, false}, {});
    whole.feed(c.stream);
    EXPECT_EQ(describe(ours(whole.grid())), describe(reference(c.stream, false))) << c.name;
    core::TermCore bytewise(core::CoreOptions{LINES, COLUMNS, 100, false}, {});
    for (char ch : c.stream) bytewise.feed(std::string_view(&ch, 1));
    const std::string want = c.mark_in_last_column ? describe(ours(whole.grid())) : describe(reference(c.stream, true));
    EXPECT_EQ(describe(ours(bytewise.grid())), want) << c.name << " (fed one byte at a time)";
  }
}

TEST(GlyphPath, ASCIIOverEitherHalfOfAWideCharacterBlanksTheOtherHalf) {
  const char* table[] = {"\xe4\xb8\xad\xe6\x96\x87\ra", "\xe4\xb8\xad\xe6\x96\x87\x1b[1;2Hb"};
  const char* want[] = {"a ", " b"};
  for (size_t i = 0; i < std::size(table); ++i) {
    core::TermCore core(core::CoreOptions{LINES, COLUMNS, 100, false}, {});
    core.feed(table[i]);
    const grid::Row& row = core.grid().screen_row(0);
    EXPECT_EQ(grid::Grid::row_text(row, 0, 1), std::u32string(want[i], want[i] + 2)) << i;
    EXPECT_FALSE(row.cells[0].has(gf::WIDE) || row.cells[1].has(gf::SPACER)) << i;
    EXPECT_TRUE(row.cells[2].has(gf::WIDE) && row.cells[3].has(gf::SPACER)) << i;
  }
}

TEST(GlyphPath, SoftWrapMarksOnlyRowsThatContinue) {
  struct WrapCase {
    const char* stream;
    std::vector<bool> wrapped;  // per screen row
  };
  const WrapCase table[] = {
      {"0123456789abc", {true, false, false, false}},
      {"0123456789\r\nabc", {false, false, false, false}},
      {"\x1b[?7l0123456789abc", {false, false, false, false}},
      {"0123456789\x1b[2;1Habc", {false, false, false, false}},
      {"01234567890123456789x", {true, true, false, false}},
  };
  for (const WrapCase& w : table) {
    core::TermCore core(core::CoreOptions{LINES, COLUMNS, 100, false}, {});
    core.feed(w.stream);
    for (int r = 0; r < LINES; ++r) {
      EXPECT_EQ(core.grid().screen_row(r).wrapped, w.wrapped[size_t(r)]) << w.stream << " row " << r;
    }
  }
}

TEST(GlyphPath, ResizeAndScreenSwitchDoNotWriteIntoStaleRows) {
  core::TermCore core(core::CoreOptions{LINES, COLUMNS, 100, false}, {});
  core.feed("abc");
  core.resize(6, 20);
  core.feed("def");
  EXPECT_EQ(core.text_range(grid::Point{0, 0}, grid::Point{0, 19}), "abcdef");
  core.feed("\x1b[?1049hx");
  EXPECT_EQ(core.text_range(grid::Point{0, 0}, grid::Point{0, 19}), "      x");
  core.feed("\x1b[?1049ly");
  EXPECT_EQ(core.text_range(grid::Point{0, 0}, grid::Point{0, 19}), "abcdefy");
  core.resize(3, 5);
  core.feed("\r\nzz");
  EXPECT_EQ(core.grid().screen_row(core.cursor().line).cells[1].ch(), uint32_t('z'));
}

}  // namespace
