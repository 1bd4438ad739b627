#include <term_view/core.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace term_view;
using core::EventKind;
using core::SelectionKind;
using core::TermCore;
using core::TerminalEvent;
using grid::Point;
using grid::Side;

namespace {

struct Fixture {
  std::vector<TerminalEvent> events;
  TermCore core;
  explicit Fixture(int lines = 5, int columns = 10, size_t scrollback = 100, bool clipboard = false)
      : core(core::CoreOptions{lines, columns, scrollback, clipboard}, [this](TerminalEvent e) { events.push_back(std::move(e)); }) {}
  std::string line(int32_t l) { return core.text_range(Point{l, 0}, Point{l, uint32_t(core.grid().columns() - 1)}); }
  bool has(EventKind kind) const {
    for (const auto& e : events) if (e.kind == kind) return true;
    return false;
  }
};

TEST(TermCore, PrintsTextAndMovesTheCursor) {
  Fixture f;
  f.core.feed("hello\r\nworld");
  EXPECT_EQ(f.line(0), "hello");
  EXPECT_EQ(f.line(1), "world");
  EXPECT_EQ(f.core.cursor(), (Point{1, 5}));
}

TEST(TermCore, LongLinesWrapSoftlyAndJoinInText) {
  Fixture f;
  f.core.feed("abcdefghijKLM");
  EXPECT_TRUE(f.core.grid().row_at(0).wrapped);
  EXPECT_FALSE(f.core.grid().row_at(1).wrapped);
  EXPECT_EQ(f.core.text_range(Point{0, 0}, Point{1, 9}), "abcdefghijKLM");
  // A hard line end is a line feed.
  Fixture g;
  g.core.feed("abc\r\ndef");
  EXPECT_EQ(g.core.text_range(Point{0, 0}, Point{1, 9}), "abc\ndef");
}

// A wide character that does not fit before the row's end goes to the next
// row, and the row it left is a soft wrap like any other.
TEST(TermCore, AWideCharacterThatWrapsLeavesASoftWrap) {
  struct Case {
    const char* name;
    std::string bytes;
    int32_t wrapped_line;
    std::string copied;  // from the wrapped line to the next
  };
  const Case cases[] = {
      {"after nine letters", "abcdefghi\xe4\xb8\xad", 0, "abcdefghi\xe4\xb8\xad"},
      {"at the cursor moved to the last column", "\x1b[1;10H\xe4\xb8\xad", 0, "         \xe4\xb8\xad"},
      {"after a wide character that filled the row", "abcdefgh\xe4\xb8\xad" "a", 0, "abcdefgh\xe4\xb8\xad" "a"},
      {"on the last row, which scrolls", "\x1b[5;1Habcdefghi\xe4\xb8\xad", 3, "abcdefghi\xe4\xb8\xad"},
      {"split between writes", "abcdefghi|\xe4\xb8\xad", 0, "abcdefghi\xe4\xb8\xad"},
  };
  for (const Case& c : cases) {
    Fixture f;
    std::string_view rest = c.bytes;
    for (size_t bar; (bar = rest.find('|')) != std::string_view::npos; rest.remove_prefix(bar + 1)) f.core.feed(rest.substr(0, bar));
    f.core.feed(rest);
    for (int32_t l = 0; l < 5; ++l) EXPECT_EQ(f.core.grid().row_at(l).wrapped, l == c.wrapped_line) << c.name << " line " << l;
    EXPECT_EQ(f.core.text_range(Point{c.wrapped_line, 0}, Point{c.wrapped_line + 1, 9}), c.copied) << c.name;
  }
}

TEST(TermCore, WrapSurvivesASplitFeed) {
  Fixture f;
  f.core.feed("abcdefghij");
  f.core.feed("KLM");
  EXPECT_TRUE(f.core.grid().row_at(0).wrapped);
}

TEST(TermCore, ScrolledOffLinesGoToTheScrollback) {
  Fixture f(3, 10, 4);
  for (int i = 0; i < 8; ++i) f.core.feed("line" + std::to_string(i) + "\r\n");
  EXPECT_EQ(f.core.grid().history_size(), 4u);  // capped
  EXPECT_EQ(f.line(-1), "line5");
  EXPECT_EQ(f.line(-4), "line2");
  EXPECT_EQ(f.line(0), "line6");
}

// With the scrollback full, each line that leaves the screen takes the
// place of the oldest: it keeps its text, its soft wrap and its combining
// marks there, and the new line below starts blank.
TEST(TermCore, AFullScrollbackKeepsEveryLineItTakesWhole) {
  Fixture f(3, 10, 4);
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i % 10);
    f.core.feed(i % 3 == 0 ? "abcdefghij" + n + "\r\n" : "e\xcc\x81" + n + "\r\n");
  }
  ASSERT_EQ(f.core.grid().history_size(), 4u);
  // Lines 7 and 8 with their marks, then line 9 wrapped after ten letters.
  const std::vector<std::string> kept = {"e\xcc\x81" "7", "e\xcc\x81" "8", "abcdefghij", "9"};
  for (int32_t back = -4; back < 0; ++back) {
    const grid::Row& row = f.core.grid().row_at(back);
    EXPECT_EQ(f.line(back), kept[std::size_t(back + 4)]);
    EXPECT_EQ(row.wrapped, back == -2) << back;
    EXPECT_EQ(row.zero_width.size(), back < -2 ? 1u : 0u) << back;
  }
  EXPECT_EQ(f.line(1), "e\xcc\x81" "1");
  EXPECT_EQ(f.line(2), "");
  EXPECT_TRUE(f.core.grid().row_at(2).zero_width.empty());
  EXPECT_FALSE(f.core.grid().row_at(2).wrapped);
}

// The same bytes give the same screen, modes and cursor whether they come
// whole, byte by byte or in pieces of any size: sequences read in one go and
// those read across writes end alike, and so do runs of text (which whole
// writes put into the grid in one go) in every state that changes what text
// prints: character sets and shifts, insert mode, margins, double-width
// rows, the row's end, wide characters and combining marks next to them.
TEST(TermCore, TheScreenDoesNotDependOnHowTheOutputIsCut) {
  std::mt19937 rng(11);
  const std::vector<std::string> pieces = {
      "build ", "\x0f\x1b(Bcaf\xc3\xa9 ", "\x0f\x1b(B\xe4\xb8\xad ", "\x1b[31m", "\x1b[38;5;200m", "\x1b[0m", "\x1b[3;7H", "\r\n",
      "\x1b[K", "\x1b[?2004h", "\x1b[?1000;1006h", "\x1b[?1000l", "x\x1b[3b", "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16m",
      "\x1b]0;title\x07", "\x1b[2J", "\x1b[?25l", "\x1b[?25h", "\x1b[>1u", "\x1b[1 q", "\x1b" "7", "\x1b" "8",
      "a longer run of text ", "0123456789abcdefghijklmnopqrstuvwxyz!#$%&()*+,-./", "run then REP\x1b[4b",
      "\x0f\x1b(B\x1b[7;1Hrun then a mark e\xcc\x81", "\x1b[1;36H", "\x1b[5;39H", "\x0f\x1b(B\x1b[2;33H\xe4\xb8\xad", "\t",
      "\x1b[2@", "\x1b[3P", "\x1b[?1049h", "\x1b[?1049l", "\x1b[?7l", "\x1b[?7h", "\x1b[2;9r", "\x1b[r",
      "\x1b[?6h", "\x1b[?6l", "\x1b#5",
      // States that change how text prints, each undone at the piece's end.
      "\x1b(0lqqk a run in line drawing\x1b(B", "\x1b)0\x0e" "a run shifted out\x0f", "\x1b*0\x1bn" "a run in G2\x0f",
      "\x1b+0\x1bo" "a run in G3\x0f", "\x1b*0\x1bN" "a run after SS2", "\x1b+0\x1bO" "a run after SS3",
      "\x1b[4hinsert this run\x1b[4l", "\x1b[20;4hinsert this one\x1b[4:0l",
      "\x1b[?69h\x1b[2;30sa run between margins\x1b[?69l", "\x1b)0\x1b]0;a\x0e" "b\x07" "a run after SO in a title\x0f",
      "\x1b)0\x1b[\x0e" "1ma run after SO in a CSI\x0f", "\x1b(Za run after a set libvterm does not know\x1b(B",
      "\x1b(!0a run after two intermediates\x1b(B", "\x1b-A\x0e" "a run in a 96 set\x0f\x1b)B",
      "\x1b[3;1H\x1b#6a double-width row\x1b" "c"};
  // The output in parts of 40 pieces; the screens are compared after each.
  std::vector<std::string> parts(150);
  for (std::string& part : parts) {
    for (int i = 0; i < 40; ++i) part += pieces[rng() % pieces.size()];
  }
  auto screen = [](Fixture& f) {
    std::string all;
    for (int32_t l = f.core.topmost_line(); l <= f.core.bottommost_line(); ++l) all += f.line(l) + "\n";
    return all;
  };
  Fixture whole(10, 40, 50);
  std::vector<std::unique_ptr<Fixture>> cuts;
  const std::size_t most_of[] = {1, 2, 7, 64};
  for (std::size_t i = 0; i < std::size(most_of); ++i) cuts.push_back(std::make_unique<Fixture>(10, 40, 50));
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const std::string& part = parts[k];
    whole.core.feed(part);
    for (std::size_t i = 0; i < cuts.size(); ++i) {
      Fixture& cut = *cuts[i];
      const std::size_t most = most_of[i];
      for (std::size_t at = 0; at < part.size();) {
        const std::size_t n = std::min(part.size() - at, std::size_t(1 + rng() % most));
        cut.core.feed(std::string_view(part).substr(at, n));
        at += n;
      }
      ASSERT_EQ(screen(cut), screen(whole)) << most << " after part " << k;
      for (int32_t l = whole.core.topmost_line(); l <= whole.core.bottommost_line(); ++l) {
        // Colours, attributes and wide halves too, and where rows wrap.
        ASSERT_TRUE(cut.core.grid().row_at(l).cells == whole.core.grid().row_at(l).cells) << most << " line " << l << " after part " << k;
        ASSERT_EQ(cut.core.grid().row_at(l).wrapped, whole.core.grid().row_at(l).wrapped) << most << " line " << l << " after part " << k;
      }
      ASSERT_EQ(cut.core.modes(), whole.core.modes()) << most << " after part " << k;
      ASSERT_EQ(cut.core.cursor(), whole.core.cursor()) << most << " after part " << k;
    }
  }
}

// Text written in one go lands where it would land one character at a
// time, in each state that changes where or how it prints, over a screen
// full of letters (so that an insert or a blanked half shows).
// Which of these states matter is libvterm's to say: its character sets
// and insert mode do, while in libvterm 0.1 side margins and double-width
// rows leave text where it is (their cases hold either way).
TEST(TermCore, TextInOneWritePrintsAsItDoesByteByByte) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"line drawing", "\x1b(0lqqk a run in line drawing"},
      {"shifted out", "\x1b)0\x0e" "a run shifted out"},
      {"G2 by LS2", "\x1b*0\x1bn" "a run in G2"},
      {"G3 by LS3", "\x1b+0\x1bo" "a run in G3"},
      {"single shift 2", "\x1b*0\x1bN" "a run after SS2"},
      {"single shift 3 after a sequence", "\x1b+0\x1bO\x1b[1ma run after SS3"},
      {"back to ASCII", "\x1b(0\x0e\x1b(B\x0f" "a run back in ASCII"},
      {"a set libvterm does not know", "\x1b(0\x1b(Za run after an unknown set"},
      {"a designation libvterm ignores", "\x1b(0\x1b(!Ba run after two intermediates"},
      {"a 96-character set", "\x1b-A\x0e" "a run in a 96 set"},
      {"a cursor restore", "\x1b(0\x1b" "7\x1b(B\x1b" "8a run after a restore"},
      {"a full reset", "\x1b(0\x0e\x1b[4h\x1b" "ca run after a reset"},
      {"SO in a title", "\x1b)0\x1b]0;a\x0e" "b\x07" "a run after SO in a title"},
      {"SI in a title", "\x1b)0\x0e\x1b]0;a\x0f" "b\x07" "a run after SI in a title"},
      {"SO in a control sequence", "\x1b)0\x1b[\x0e" "1ma run after SO in a CSI"},
      {"insert mode", "\x1b[1;5H\x1b[4hinsert this run"},
      {"insert mode among others", "\x1b[1;5H\x1b[20;4hinsert this run"},
      {"insert mode as a sub-parameter", "\x1b[1;5H\x1b[4:1hinsert this run"},
      {"insert mode off", "\x1b[1;5H\x1b[4h\x1b[4lno longer inserting"},
      {"insert mode off as a second parameter", "\x1b[1;5H\x1b[4h\x1b[20;4lstill inserting, maybe"},
      {"insert mode off as a sub-parameter", "\x1b[1;5H\x1b[4h\x1b[20:4lstill inserting, maybe"},
      {"insert mode on after another", "\x1b[1;5H\x1b[20;4hinserting, maybe"},
      {"insert mode after leading zeros", "\x1b[1;5H\x1b[00000004hinsert this run"},
      {"insert mode after 70 zeros", "\x1b[1;5H\x1b[" + std::string(70, '0') + "4hinsert this run"},
      {"side margins", "\x1b[?69h\x1b[2;30s\x1b[1;25Ha run between margins"},
      {"a double-width row", "\x1b[2;3H\x1b#6a double-width row of text"},
      {"over wide characters", "\x1b[1;1H\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\x1b[1;2Ha run over wide ones"},
      {"on a row with a mark", "\x1b[1;1He\xcc\x81\x1b[1;3Ha run on a row with a mark"},
      {"then a mark", "\x1b[1;5Ha run then a mark e\xcc\x81"},
      {"then REP", "\x1b[1;5Ha run then REP\x1b[3b"},
      {"past the row's end", "\x1b[1;30Ha run that goes past the end of the row and on"},
      {"after a full row", "\x1b[1;1H0123456789012345678901234567890123456789the next row's run"},
      {"on the last row", "\x1b[10;35Ha run that wraps and scrolls the screen"},
      {"after a character cut short", "x\xe4|a run after a character cut short"},
      {"after a character cut in two", "x\xe4|\xb8\xad" "a run after a character cut in two"},
      {"without autowrap", "\x1b[?7l\x1b[1;30Ha run that stops at the row's end"},
      {"in origin mode", "\x1b[3;8r\x1b[?6h\x1b[1;5Ha run in origin mode"},
  };
  std::string letters;
  for (int l = 1; l <= 10; ++l) letters += "\x1b[" + std::to_string(l) + ";1HABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
  letters += "\x1b[1;5H";
  for (const Case& c : cases) {
    Fixture whole(10, 40, 20), bytes(10, 40, 20);
    whole.core.feed(letters);
    bytes.core.feed(letters);
    // In one write, or two where the case has a bar.
    const std::string_view all = c.bytes;
    const size_t bar = all.find('|');
    whole.core.feed(all.substr(0, bar));
    if (bar != std::string_view::npos) whole.core.feed(all.substr(bar + 1));
    for (char ch : all) {
      if (ch != '|') bytes.core.feed(std::string_view(&ch, 1));
    }
    for (int32_t l = whole.core.topmost_line(); l <= whole.core.bottommost_line(); ++l) {
      EXPECT_EQ(whole.line(l), bytes.line(l)) << c.name << " line " << l;
      EXPECT_TRUE(whole.core.grid().row_at(l).cells == bytes.core.grid().row_at(l).cells) << c.name << " line " << l;
      EXPECT_EQ(whole.core.grid().row_at(l).wrapped, bytes.core.grid().row_at(l).wrapped) << c.name << " line " << l;
    }
    EXPECT_EQ(whole.core.cursor(), bytes.core.cursor()) << c.name;
  }
}

TEST(TermCore, DisplayOffsetClampsAndFollowsNewOutput) {
  Fixture f(3, 10, 100);
  for (int i = 0; i < 10; ++i) f.core.feed("x\r\n");
  size_t history = f.core.grid().history_size();
  f.core.scroll_display(1000);
  EXPECT_EQ(f.core.display_offset(), history);
  f.core.scroll_display(-2000);
  EXPECT_EQ(f.core.display_offset(), 0u);
  f.core.scroll_display(2);
  f.core.feed("y\r\n");
  EXPECT_EQ(f.core.display_offset(), 3u);  // stays on the same text
  f.events.clear();
  f.core.scroll_to_bottom();
  EXPECT_EQ(f.core.display_offset(), 0u);
  EXPECT_TRUE(f.has(EventKind::MouseCursorDirty));
}

struct WidthCase {
  const char* name;
  std::string text;
  std::vector<bool> wide;  // per column
  std::string copied;
};

TEST(TermCore, CharacterWidthsAreOneRule) {
  const WidthCase cases[] = {
      {"cjk", "\xe4\xb8\xad" "a", {true, false, false}, "\xe4\xb8\xad" "a"},
      {"emoji", "\xf0\x9f\x98\x80" "b", {true, false, false}, "\xf0\x9f\x98\x80" "b"},
      {"combining", "e\xcc\x81" "c", {false, false}, "e\xcc\x81" "c"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.core.feed(c.text);
    const auto& row = f.core.grid().row_at(0);
    for (size_t i = 0; i < c.wide.size(); ++i) EXPECT_EQ(row.cells[i].has(grid::flags::WIDE), c.wide[i]) << c.name << i;
    EXPECT_EQ(f.line(0), c.copied) << c.name;
  }
}

// Each cell of a row as one character: W the first and S the second half of
// a wide character, . an empty cell, otherwise the character itself.
std::string cell_kinds(const grid::Row& row) {
  std::string out;
  for (const grid::Cell& c : row.cells) {
    out.push_back(c.has(grid::flags::WIDE) ? 'W' : c.has(grid::flags::SPACER) ? 'S' : c.ch() == 0 ? '.' : char(c.ch()));
  }
  return out;
}

// Writing over half of a wide character leaves no half behind, a wide
// character ending on the last column wraps like any other, and a line
// written after a cursor move wraps onto the next row.
TEST(TermCore, OverwrittenWideCharactersAndWrapsKeepTheRowWhole) {
  struct Case {
    const char* name;
    const char* bytes;
    const char* row0;
    const char* row1;
    bool row0_wrapped;
    bool row1_wrapped;
  };
  const Case cases[] = {
      {"narrow over the second half", "\xe4\xb8\xad\x1b[1;2Ha", ".a........", "..........", false, false},
      {"narrow over the first half", "\xe4\xb8\xad\x1b[1;1Ha", "a.........", "..........", false, false},
      {"wide over a first half", "a\xe4\xb8\xad\x1b[1;1H\xe4\xb8\xad", "WS........", "..........", false, false},
      {"wide over a second half", " \xe4\xb8\xad\x1b[1;3H\xe4\xb8\xad", " .WS......", "..........", false, false},
      {"wide over a wide", "\xe4\xb8\xad\x1b[1;1H\xe4\xb8\xad", "WS........", "..........", false, false},
      {"wide in the last columns", "\x1b[1;9H\xe4\xb8\xadx", "........WS", "x.........", true, false},
      {"line after a move", "\x1b[2;1H0123456789z", "..........", "0123456789", false, true},
      {"line ended by a line feed", "0123456789\r\nz", "0123456789", "z.........", false, false},
      {"last column written twice", "0123456789\x1b[1;10Hyz", "012345678y", "z.........", true, false},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.core.feed(c.bytes);
    EXPECT_EQ(cell_kinds(f.core.grid().row_at(0)), c.row0) << c.name;
    EXPECT_EQ(cell_kinds(f.core.grid().row_at(1)), c.row1) << c.name;
    EXPECT_EQ(f.core.grid().row_at(0).wrapped, c.row0_wrapped) << c.name;
    EXPECT_EQ(f.core.grid().row_at(1).wrapped, c.row1_wrapped) << c.name;
  }
}

TEST(TermCore, ColoursAndAttributesReachTheCells) {
  Fixture f;
  f.core.feed("\x1b[1;31;44mA\x1b[0;38;5;200;48;2;1;2;3mB\x1b[7mC");
  const auto& row = f.core.grid().row_at(0);
  EXPECT_TRUE(row.cells[0].has(grid::flags::BOLD));
  EXPECT_EQ(row.cells[0].fg, grid::TermColor::named(grid::NamedColor::Red));
  EXPECT_EQ(row.cells[0].bg, grid::TermColor::named(grid::NamedColor::Blue));
  EXPECT_EQ(row.cells[1].fg, grid::TermColor::indexed(200));
  EXPECT_EQ(row.cells[1].bg, grid::TermColor::rgb(1, 2, 3));
  EXPECT_TRUE(row.cells[2].has(grid::flags::INVERSE));
}

struct ModeCase {
  std::string bytes;
  Mode mode;
  bool on;
};

TEST(TermCore, ModesFollowTheProgram) {
  const ModeCase cases[] = {
      {"\x1b[?1h", Mode::AppCursor, true},        {"\x1b[?1h\x1b[?1l", Mode::AppCursor, false},
      {"\x1b[?2004h", Mode::BracketedPaste, true}, {"\x1b[?1000h", Mode::MouseReportClick, true},
      {"\x1b[?1002h", Mode::MouseDrag, true},     {"\x1b[?1000h\x1b[?1003h", Mode::MouseReportClick, false},
      {"\x1b[?1006h", Mode::SgrMouse, true},      {"\x1b[?1005h", Mode::Utf8Mouse, true},
      {"\x1b[?1007l", Mode::AlternateScroll, false}, {"\x1b[?25l", Mode::ShowCursor, false},
      {"\x1b[?1049h", Mode::AltScreen, true},     {"\x1b[?1049h\x1b[?1049l", Mode::AltScreen, false},
      {"\x1b[?1;2004h", Mode::BracketedPaste, true}, {"\x1b[?2004h\x1b" "c", Mode::BracketedPaste, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.core.feed(c.bytes);
    EXPECT_EQ(f.core.modes().has(c.mode), c.on) << c.bytes.substr(1);
  }
  Fixture fresh;
  EXPECT_EQ(fresh.core.modes(), initial_modes());
}

TEST(TermCore, ModeSequenceSplitAcrossFeeds) {
  Fixture f;
  f.core.feed("\x1b[?20");
  f.core.feed("04h");
  EXPECT_TRUE(f.core.modes().has(Mode::BracketedPaste));
}

TEST(TermCore, AlternateScreenKeepsTheMainScreenAndNoScrollback) {
  Fixture f(3, 10, 100);
  f.core.feed("main\r\n");
  f.core.feed("\x1b[?1049h");
  for (int i = 0; i < 6; ++i) f.core.feed("alt\r\n");
  EXPECT_EQ(f.core.grid().history_size(), 0u);
  f.core.feed("\x1b[?1049l");
  EXPECT_EQ(f.line(0), "main");
}

TEST(TermCore, ClipboardWritesAreRefusedUnlessAllowed) {
  Fixture refused;
  refused.core.feed("\x1b]52;c;aGVsbG8=\x07");
  EXPECT_FALSE(refused.has(EventKind::ClipboardStore));
  Fixture allowed(5, 10, 100, true);
  allowed.core.feed("\x1b]52;c;aGVsbG8=\x07");
  ASSERT_TRUE(allowed.has(EventKind::ClipboardStore));
  EXPECT_EQ(allowed.events.back().text, "hello");
  Fixture load;
  load.core.feed("\x1b]52;c;?\x07");
  EXPECT_TRUE(load.has(EventKind::ClipboardLoad));
}

TEST(TermCore, QueriesBecomeEvents) {
  Fixture f;
  f.core.feed("\x1b]11;?\x07\x1b[14t\x1b]2;my title\x07\x07");
  EXPECT_TRUE(f.has(EventKind::ColorRequest));
  EXPECT_TRUE(f.has(EventKind::TextAreaSizeRequest));
  EXPECT_TRUE(f.has(EventKind::Title));
  EXPECT_TRUE(f.has(EventKind::Bell));
  f.events.clear();
  f.core.feed("\x1b[6n");  // cursor position report goes back to the program
  ASSERT_TRUE(f.has(EventKind::PtyWrite));
  EXPECT_EQ(f.events.back().text, "\x1b[1;1R");
}

// Status requests (DCS $ q) are answered to the program; one libvterm does
// not know gets the refusal, and the terminal goes on.
TEST(TermCore, StatusRequestsAreAnsweredAndAnUnknownOneRefused) {
  Fixture f;
  f.core.feed("\x1b[3;4r\x1bP$qr\x1b\\");
  ASSERT_TRUE(f.has(EventKind::PtyWrite));
  std::string replies;
  for (const auto& e : f.events)
    if (e.kind == EventKind::PtyWrite) replies += e.text;
  EXPECT_NE(replies.find("1$r3;4r"), std::string::npos) << replies;
  f.events.clear();
  f.core.feed("\x1bP$qz\x1b\\\x1bP$q\x1b\\ok");
  replies.clear();
  for (const auto& e : f.events)
    if (e.kind == EventKind::PtyWrite) replies += e.text;
  EXPECT_NE(replies.find("0$r"), std::string::npos) << replies;
  EXPECT_EQ(f.line(0), "ok");
}

struct SelectionCase {
  const char* name;
  SelectionKind kind;
  Point start;
  Side start_side;
  Point end;
  Side end_side;
  std::string text;
};

TEST(TermCore, SelectionTextByKind) {
  const SelectionCase cases[] = {
      {"simple", SelectionKind::Simple, {0, 0}, Side::Left, {0, 4}, Side::Right, "hello"},
      {"simple backwards", SelectionKind::Simple, {0, 4}, Side::Right, {0, 0}, Side::Left, "hello"},
      {"simple across lines", SelectionKind::Simple, {0, 6}, Side::Left, {1, 2}, Side::Right, "wo\nfoo"},
      {"word", SelectionKind::Word, {0, 7}, Side::Left, {0, 7}, Side::Left, "wo"},
      {"word stops at separators", SelectionKind::Word, {1, 5}, Side::Left, {1, 5}, Side::Left, "bar"},
      {"lines", SelectionKind::Lines, {0, 3}, Side::Left, {0, 3}, Side::Left, "hello wo\n"},
      {"block", SelectionKind::Block, {0, 1}, Side::Left, {1, 2}, Side::Right, "el\noo"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.core.feed("hello wo\r\nfoo(bar)");
    f.core.start_selection(c.kind, c.start, c.start_side);
    f.core.update_selection(c.end, c.end_side);
    EXPECT_EQ(f.core.selection_text(), c.text) << c.name;
  }
}

TEST(TermCore, EmptySelectionHasNoRangeOrText) {
  Fixture f;
  f.core.feed("hello");
  EXPECT_EQ(f.core.selection_text(), "");
  f.core.start_selection(SelectionKind::Simple, Point{0, 2}, Side::Left);
  EXPECT_FALSE(f.core.selection_range().has_value());
  EXPECT_EQ(f.core.selection_text(), "");
}

TEST(TermCore, SelectionHoldsOnToTextThatScrolls) {
  Fixture f(3, 10, 100);
  f.core.feed("target\r\n");
  f.core.start_selection(SelectionKind::Simple, Point{0, 0}, Side::Left);
  f.core.update_selection(Point{0, 5}, Side::Right);
  f.core.feed("a\r\nb\r\nc\r\n");
  auto range = f.core.selection_range();
  ASSERT_TRUE(range);
  EXPECT_LT(range->start.line, 0);
  EXPECT_EQ(f.core.selection_text(), "target");
}

TEST(TermCore, ResizeKeepsTextAboveTheCursorInTheScrollback) {
  Fixture f(5, 10, 100);
  f.core.feed("1\r\n2\r\n3\r\n4\r\n5");
  f.core.resize(2, 10);
  EXPECT_EQ(f.line(1), "5");
  EXPECT_EQ(f.line(-1), "3");
  f.core.resize(5, 10);
  EXPECT_EQ(f.line(0), "1");
  EXPECT_EQ(f.core.grid().history_size(), 0u);
  f.core.resize(5, 4);
  EXPECT_EQ(f.core.grid().columns(), 4);
}

// A scroll region whose top row is past the new last row after a resize must
// not reach a scroll with a negative size; the cursor stays where it was.
TEST(TermCore, ShrinkingBelowAScrollRegionResetsIt) {
  Fixture f(24, 80);
  f.core.feed("\x1b[3r");
  f.core.resize(1, 1);
  f.core.feed("ab\r\n/");
  EXPECT_EQ(f.line(0), "/");
  Fixture g(10, 10);
  g.core.feed("\x1b[5;9r\x1b[4;3H");
  g.core.resize(6, 10);
  EXPECT_EQ(g.core.cursor(), (Point{3, 2}));
  g.core.feed("\x1b[6Hx\r\ny");
  EXPECT_EQ(g.line(4), "x");
  EXPECT_EQ(g.line(5), "y");
}

// A cursor saved before the screen shrank comes back inside it, at the
// nearest row and column, however it is restored; the next glyph lands there.
TEST(TermCore, ARestoredCursorStaysOnAScreenThatShrank) {
  struct RestoreCase {
    const char* name;
    int lines, columns;    // the screen after the resize (from 24 x 80)
    const char* save;      // run before the resize
    const char* restore;   // run after it, with a glyph after the restore
    Point cursor;          // where the glyph went
  };
  const RestoreCase table[] = {
      {"both edges", 5, 30, "\x1b[21;71H\x1b" "7", "\x1b" "8x", {4, 29}},
      {"columns only", 24, 30, "\x1b[4;71H\x1b" "7", "\x1b" "8x", {3, 29}},
      {"lines only", 5, 80, "\x1b[21;11H\x1b" "7", "\x1b" "8x", {4, 10}},
      {"inside the smaller screen", 5, 30, "\x1b[3;4H\x1b" "7", "\x1b" "8x", {2, 3}},
      {"leaving the other screen", 5, 30, "\x1b[21;71H\x1b[?1049h", "\x1b[?1049lx", {4, 29}},
      {"leaving it among other modes", 5, 30, "\x1b[21;71H\x1b[?1049h\x1b[H", "\x1b[?1049;25lx", {4, 29}},
      {"a tab stop and a wide line after it", 5, 30, "\x1b[21;71H\x1b" "7", "\x1b" "8\x1bH\x1b#6x", {4, 29}},
  };
  for (const RestoreCase& c : table) {
    Fixture f(24, 80);
    f.core.feed(c.save);
    f.core.resize(c.lines, c.columns);
    // The restore and the glyph in one feed, and split between two.
    for (bool split : {false, true}) {
      Fixture* one = &f;
      Fixture g(24, 80);
      if (split) {
        g.core.feed(c.save);
        g.core.resize(c.lines, c.columns);
        one = &g;
        const std::string restore(c.restore);
        one->core.feed(restore.substr(0, restore.size() - 1));
        one->core.feed(restore.substr(restore.size() - 1));
      } else {
        one->core.feed(c.restore);
      }
      const Point after = one->core.cursor();
      EXPECT_TRUE(after.line >= 0 && after.line < c.lines && after.column < uint32_t(c.columns)) << c.name;
      EXPECT_EQ(one->core.text_range(c.cursor, c.cursor), "x") << c.name << (split ? " (split)" : "");
    }
  }
}

// Malformed and hostile sequences: never a crash, never a hang.
TEST(TermCore, HostileSequencesAreHarmless) {
  const std::string cases[] = {
      "\x1b[99999999999999999999999999A",
      "\x1b[?99999999h",
      "\x1b[" + std::string(10000, '1') + "m",
      "\x1b]" + std::string(100000, 'x'),
      "\x1bP" + std::string(100000, 'q') + "\x1b\\",
      "\x1b[;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;H",
      "\x1b[38;5;999999m\x1b[48;2;999;999;999mX",
      "\xff\xfe\xc0\x80\xed\xa0\x80\xf4\x90\x80\x80",
      "\x1b[1000;1000r\x1b[5;2r\r\n\r\n\x1b[2;1000r\x1bM\x1bM\x1bM",
      "\x1b[?1049h\x1b[?1049h\x1b[?1049l\x1b[?1049l\x1b[?47h\x1b" "c",
      "\x1b[4h\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\x1b[1@\x1b[5P\x1b[3X",
      "\x1b#8\x1b#3\x1b#6\x1b[2J\x1b[3J",
      "\x1b]52;c;" + std::string(5000, '/') + "\x07",
      // Repeat with nothing to repeat: libvterm would never return.
      "\x1b[12b",
      "x\x1b[5G\xcc\x81\x1b[3b",
      "x\r\x1b[3b",
      "x\x1b[1m\x1b[99b",
      // DECALN's letters are not a glyph libvterm repeats.
      "\x1b#8\x1b[12b",
      "\x1b]2;x\x1b#8\x1b[6\x1b[333\x03b",
      // Bytes an escape ignores keep it open, so these are still sequences:
      // a repeat with nothing to repeat, and one with too many parameters.
      "\x1b\xe2[1b",
      "\x1b\r\n[1b",
      "\x1b \xe2[1b",
      "\x1b]8;;x\x1b[1b",
      "\x1b\xe2[" + std::string(40, ';') + "1m",
      "\x1b[?\x1b\xe2[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1h",
      "\x1b[1\x1b\x80[" + std::string(30, ':') + "m",
  };
  // After each, the cursor is on the grid, and once any open sequence is
  // ended (CAN, then ST) a full reset gives a clean screen that prints
  // again; so at the new size.
  const std::string reset = "\x18\x1b\\\x1b" "c";
  const auto sane = [&](Fixture& f, const std::string& bytes, int lines, int columns, const char* when) {
    const Point at = f.core.cursor();
    EXPECT_GE(at.line, 0) << when << ": " << ::testing::PrintToString(bytes.substr(0, 40));
    EXPECT_LT(at.line, lines) << when << ": " << ::testing::PrintToString(bytes.substr(0, 40));
    EXPECT_LE(at.column, uint32_t(columns)) << when << ": " << ::testing::PrintToString(bytes.substr(0, 40));
    f.core.feed(reset + "ok");
    EXPECT_EQ(int(f.core.grid().columns()), columns) << when;
    EXPECT_EQ(f.line(0), "ok") << when << ": " << ::testing::PrintToString(bytes.substr(0, 40));
    for (int l = 1; l < lines; ++l) EXPECT_EQ(f.line(l), "") << when << " line " << l;
    EXPECT_EQ(f.core.cursor(), (Point{0, 2})) << when << ": " << ::testing::PrintToString(bytes.substr(0, 40));
  };
  for (const auto& bytes : cases) {
    Fixture f(10, 20, 50);
    f.core.feed(bytes);
    f.core.feed("ok");
    sane(f, bytes, 10, 20, "at 10x20");
    f.core.resize(3, 7);
    f.core.feed(bytes);
    sane(f, bytes, 3, 7, "at 3x7");
    f.core.start_selection(SelectionKind::Word, Point{-5, 3}, Side::Left);
    f.core.update_selection(Point{9, 19}, Side::Right);
    (void)f.core.selection_text();
    // Points past the grid are held to it: the whole screen, its one line.
    f.core.start_selection(SelectionKind::Lines, Point{0, 0}, Side::Left);
    f.core.update_selection(Point{9, 19}, Side::Right);
    EXPECT_EQ(f.core.selection_text(), "ok\n\n\n") << ::testing::PrintToString(bytes.substr(0, 40));
  }
}

TEST(TermCore, RepeatAfterACharacterRepeatsIt) {
  struct RepeatCase {
    const char* bytes;
    const char* text;
  };
  const RepeatCase table[] = {
      {"ab\x1b[3b|", "abbbb|"},
      {"\xe2\x94\x80\x1b[4b|", "\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80|"},
      {"a\x1b[2b\x1b[3b|", "aaaaaa|"},  // the second repeats the same glyph
      {"x\r\x1b[2b|", "xx|"},             // the glyph outlives a cursor move
      {"\x1b[3b|", "|"},                   // nothing printed yet: ignored
      {"ab\x1b[2\x1b[3b|", "abbbb|"},      // ESC starts the sequence afresh
  };
  for (const RepeatCase& r : table) {
    Fixture f(4, 20, 10);
    f.core.feed(r.bytes);
    EXPECT_EQ(f.core.text_range(Point{0, 0}, Point{0, 19}), r.text) << r.bytes;
  }
}

TEST(TermCore, RandomBytesAreHarmless) {
  std::mt19937 rng(42);
  const std::string alphabet = "\x1b[]?;:0123456789hlmHJKABCDrtPX@\r\n\x07\x08\t abc\xe4\xb8\xad\xcc\x81\xf0\x9f\x98\x80";
  for (int round = 0; round < 50; ++round) {
    Fixture f(int(rng() % 20) + 1, int(rng() % 40) + 1, 30);
    std::string bytes;
    for (int i = 0; i < 4000; ++i) {
      bytes.push_back(rng() % 4 == 0 ? char(rng() & 0xff) : alphabet[rng() % alphabet.size()]);
    }
    f.core.feed(bytes);
    f.core.resize(int(rng() % 20) + 1, int(rng() % 40) + 1);
    f.core.feed(bytes);
    f.core.scroll_display(int32_t(rng() % 50));
    f.core.start_selection(SelectionKind(rng() % 4), Point{-int32_t(rng() % 40), 2}, Side::Right);
    f.core.update_selection(Point{int32_t(rng() % 20), uint32_t(rng() % 40)}, Side::Left);
    (void)f.core.selection_text();
    EXPECT_LE(f.core.display_offset(), f.core.grid().history_size());
  }
}

}  // namespace

namespace {

// A string's ESC \ with a control between the two, or split between two
// writes: libvterm 0.1 would end the string at minus one byte and read past
// the input. The title ends where the ESC is.
TEST(TermCore, StringEndsWithControlsOrSplitsBeforeBackslash) {
  struct StringCase {
    std::string first, second;
    std::string title;  ///< empty: none is set
  };
  const StringCase table[] = {
      {"\x1b]2;Title\x1b\x1e\\", "", "Title"},
      {"\x1b]2;Title\x1b\r\\", "", "Title"},
      {std::string("\x1b]2;Title\x1b\0\\", 12), "", "Title"},
      {"\x1b]2;Title\x1b\x7f\x07\\", "", "Title"},
      {"\x1bP$qm\x1b\n\\", "", ""},
      // libvterm 0.1 keeps no part of a string across writes.
      {"\x1b]2;Title\x1b", "\\", ""},
      {"\x1b]2;Title\x1b\x1e", "\x1e\\", ""},
      {"\x1b]2;Title", "\x1b\x1e\\", ""},
  };
  for (const StringCase& c : table) {
    Fixture f(3, 20, 10);
    f.core.feed(c.first);
    if (!c.second.empty()) f.core.feed(c.second);
    f.core.feed("ok");
    std::string title;
    for (const auto& e : f.events)
      if (e.kind == EventKind::Title) title = e.text;
    EXPECT_EQ(title, c.title) << c.first;
    EXPECT_EQ(f.line(0), "ok") << c.first;
  }
}

TEST(TermCore, OverlongParameterListsAreDroppedWhole) {
  for (size_t split : {size_t(0), size_t(5), size_t(30)}) {
    Fixture f(5, 40, 10);
    std::string bytes = "\x1b[" + std::string(40, ';') + "Hok";
    if (split == 0) {
      f.core.feed(bytes);
    } else {
      f.core.feed(bytes.substr(0, split));
      f.core.feed(bytes.substr(split));
    }
    EXPECT_EQ(f.line(0), "ok") << split;
  }
}

}  // namespace
