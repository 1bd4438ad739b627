/*
 * Feeds made-up frames of events to handle_input and checks what comes out: the commands sent to
 * the target, the text put on the clipboard and the state kept between frames. A Frame bundles a
 * recording target, a TerminalViewState and the frame settings, and go() runs one input step over
 * them with a new event list. Modes, selection text and link hits are plain fields that a test
 * sets before go(), because recorded commands are not carried out.
 */
#include <term_view/input.hpp>

#include <gtest/gtest.h>

using namespace term_view;
using namespace term_view::input;
namespace cmd = backend::command;
using bindings::Key;
using bindings::MouseButton;

namespace {

// Records what the input step does; a 10x20-point cell grid of 8 lines by 40 columns.
struct FakeTarget : InputTarget {
  backend::GridGeometry geo{400, 160, 10, 20, 40, 8};
  TerminalModes current;
  bool local = false;
  // Preset answer of selectable_content(). Selection commands do not change it, so a clipboard
  // check shows that a copy happened, not which cells a drag covered.
  std::string selection;
  bool link = false;
  std::vector<backend::TerminalCommand> commands;
  const backend::GridGeometry& geometry() const override { return geo; }
  TerminalModes modes() const override { return current; }
  size_t display_offset() const override { return 0; }
  bool local_selection() const override { return local; }
  std::string selectable_content() override { return selection; }
  bool link_at(grid::Point) override { return link; }
  void process_command(const backend::TerminalCommand& c) override { commands.push_back(c); }

  std::vector<std::string> writes() const {
    std::vector<std::string> out;
    for (auto& c : commands) {
      if (auto* w = std::get_if<cmd::Write>(&c)) out.push_back(w->bytes);
    }
    return out;
  }
  // Picks out the commands of one type in arrival order and skips the others, so a test that wants
  // nothing sent checks commands itself.
  template <typename T>
  std::vector<T> all() const {
    std::vector<T> out;
    for (auto& c : commands) {
      if (auto* x = std::get_if<T>(&c)) out.push_back(*x);
    }
    return out;
  }
};

constexpr Rect RECT{100, 50, 500, 210};
constexpr bindings::Modifiers NONE{};
// Sets ctrl and command together, so one constant serves both the Ctrl+C key and the command click
// on a link.
constexpr bindings::Modifiers CTRL{.ctrl = true, .command = true};
constexpr bindings::Modifiers ALT{.alt = true};

// Target, state and clipboard outlive each go(), so commands add up and a gesture can be split
// over several steps. The settings in frame stay as well; only its events are replaced.
struct Frame {
  FakeTarget target;
  TerminalViewState state;
  std::vector<std::string> clipboard;
  FrameInput frame;
  Frame() { frame.pointer_inside = true; }
  void go(std::vector<Event> events) {
    frame.events = std::move(events);
    handle_input(target, view_default_layout(), 14.0f, RECT, frame, state, [&](std::string t) { clipboard.push_back(t); });
  }
  static const bindings::BindingsLayout& view_default_layout() {
    static const auto layout = bindings::BindingsLayout::make_default();
    return layout;
  }
};

TEST(Input, PasteBytes) {
  // Without bracketed paste, CRLF and a lone LF each become one CR, the byte Enter sends.
  EXPECT_EQ(paste_bytes("x\r\ny\n", {}), "x\ry\r");
  EXPECT_EQ(paste_bytes("x\r\ny\n", modes_of(Mode::BracketedPaste)), "\x1b[200~x\r\ny\n\x1b[201~");
  // Inside the brackets line ends are kept but ESC is dropped, so pasted text cannot carry an end
  // marker of its own.
  EXPECT_EQ(paste_bytes("a\x1b[31mb", modes_of(Mode::BracketedPaste)), "\x1b[200~a[31mb\x1b[201~");
}

// A key press may arrive together with the text it produces, and only one of the two may write.
// For a plain letter the text writes; with Ctrl held the key writes the control byte and the text
// is ignored.
TEST(Input, TextAndKeysWriteOnce) {
  Frame r;
  r.go({event::Text{"a"}, event::Key{Key::A, true, NONE}});
  EXPECT_EQ(r.target.writes(), std::vector<std::string>{"a"});
  Frame ctrl;
  ctrl.frame.modifiers = CTRL;
  ctrl.go({event::Key{Key::C, true, CTRL}, event::Text{"c"}, event::Key{Key::C, false, CTRL}});
  EXPECT_EQ(ctrl.target.writes(), std::vector<std::string>{"\x03"});
  Frame enter;
  enter.go({event::Key{Key::Enter, true, NONE}, event::Text{"\xc3\xa9"}});
  EXPECT_EQ(enter.target.writes(), (std::vector<std::string>{"\r", "\xc3\xa9"}));
  Frame app;
  app.target.current = modes_of(Mode::AppCursor);
  app.go({event::Key{Key::Up, true, NONE}});
  EXPECT_EQ(app.target.writes(), std::vector<std::string>{"\x1bOA"});
}

TEST(Input, CopyAndPasteEvents) {
  Frame r;
  // With nothing selected, a copy must leave the clipboard as it was.
  r.go({event::Copy{}});
  EXPECT_TRUE(r.clipboard.empty());
  r.target.selection = "chosen";
  r.target.current = modes_of(Mode::BracketedPaste);
  r.go({event::Copy{}, event::Paste{"two\nlines"}});
  EXPECT_EQ(r.clipboard, std::vector<std::string>{"chosen"});
  EXPECT_EQ(r.target.writes(), std::vector<std::string>{"\x1b[200~two\nlines\x1b[201~"});
}

TEST(Input, WheelInPointsLinesAndReports) {
  Frame r;
  r.go({event::Wheel{WheelUnit::Points, 5, NONE}});
  EXPECT_TRUE(r.target.commands.empty());
  EXPECT_FLOAT_EQ(r.state.scroll_pixels, -5);
  // One line here is 14 points, the font size go() passes, not the 20-point cell height. The
  // leftover -5 and the new -10 make -15: one line is scrolled and -1 is kept for the next event.
  r.go({event::Wheel{WheelUnit::Points, 10, NONE}});
  ASSERT_EQ(r.target.all<cmd::Scroll>().size(), 1u);
  EXPECT_EQ(r.target.all<cmd::Scroll>()[0].lines, 1);
  EXPECT_FLOAT_EQ(r.state.scroll_pixels, -1);

  Frame lines;
  // A fraction of a line rounds away from zero, so -1.2 scrolls -2. The page-unit event adds no
  // command.
  lines.go({event::Wheel{WheelUnit::Lines, -1.2f, NONE}, event::Wheel{WheelUnit::Pages, 3, NONE}});
  ASSERT_EQ(lines.target.all<cmd::Scroll>().size(), 1u);
  EXPECT_EQ(lines.target.all<cmd::Scroll>()[0].lines, -2);

  Frame reported;
  reported.target.current = modes_of(Mode::MouseReportClick);
  // When the program asks for mouse reports, three lines become three separate reports rather than
  // one scroll.
  reported.go({event::Wheel{WheelUnit::Lines, 3, NONE}});
  auto reports = reported.target.all<cmd::ReportMouse>();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].code, 64);

  Frame outside;
  outside.frame.pointer_inside = false;
  outside.go({event::Wheel{WheelUnit::Lines, 3, NONE}});
  EXPECT_TRUE(outside.target.commands.empty());
}

TEST(Input, DragReportingAndLocalSelectionWithAlt) {
  Frame r;
  r.target.current = modes_of(Mode::MouseDrag);
  // Alt + drag selects locally.
  r.frame.modifiers = ALT;
  r.go({event::PointerButton{MouseButton::Primary, true, 125, 55, ALT}, event::PointerMoved{175, 55}});
  EXPECT_EQ(r.target.all<cmd::BeginSelection>().size(), 1u);
  EXPECT_EQ(r.target.all<cmd::ExtendSelection>().size(), 1u);
  r.go({event::PointerButton{MouseButton::Primary, false, 175, 55, ALT}});
  EXPECT_FALSE(r.state.is_selecting);
  EXPECT_TRUE(r.target.all<cmd::ReportMouse>().empty());

  // A plain press, a drag that leaves the widget and a release outside are reported.
  Frame d;
  d.target.current = modes_of(Mode::MouseDrag);
  d.go({event::PointerButton{MouseButton::Primary, true, 125, 55, NONE}});
  // The press was reported, so the drag and release must be too, even at x = 700, past the right
  // edge at 500. Otherwise the program would believe the button is still down.
  d.frame.pointer_inside = false;
  d.go({event::PointerMoved{700, 55}, event::PointerButton{MouseButton::Primary, false, 700, 55, NONE}});
  auto reports = d.target.all<cmd::ReportMouse>();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].code, 0);
  EXPECT_TRUE(reports[0].pressed);
  EXPECT_EQ(reports[0].point, (grid::Point{0, 2}));
  // Motion with the button held adds 32 to the button's code 0.
  EXPECT_EQ(reports[1].code, 32);
  EXPECT_EQ(reports[2].code, 0);
  EXPECT_FALSE(reports[2].pressed);
  EXPECT_FALSE(d.state.mouse_reported_down);
}

TEST(Input, LocalSelectionCopiesOnRelease) {
  Frame r;
  r.target.current = modes_of(Mode::MouseReportClick);
  // Local selection wins over the report mode, and the release copies without a Copy event.
  r.target.local = true;
  r.target.selection = "picked";
  r.go({event::PointerButton{MouseButton::Primary, true, 125, 55, NONE}, event::PointerMoved{175, 95},
        event::PointerButton{MouseButton::Primary, false, 175, 95, NONE}});
  EXPECT_TRUE(r.target.all<cmd::ReportMouse>().empty());
  EXPECT_EQ(r.clipboard, std::vector<std::string>{"picked"});
}

TEST(Input, DoubleAndTripleClicks) {
  // The press begins a Simple selection as usual; the click count then begins a second one, by
  // word for 2 and by line for 3, at the same widget position (125 - 100 = 25).
  for (auto [count, kind] : {std::pair{2, core::SelectionKind::Word}, std::pair{3, core::SelectionKind::Lines}}) {
    Frame r;
    r.frame.clicked = true;
    r.frame.release_click_count = count;
    r.go({event::PointerButton{MouseButton::Primary, true, 125, 55, NONE},
          event::PointerButton{MouseButton::Primary, false, 125, 55, NONE}});
    auto starts = r.target.all<cmd::BeginSelection>();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].kind, core::SelectionKind::Simple);
    EXPECT_EQ(starts[1].kind, kind);
    EXPECT_FLOAT_EQ(starts[1].x, 25);
  }
}

TEST(Input, CommandClickOnALinkOpensItInsteadOfReporting) {
  Frame r;
  r.target.current = modes_of(Mode::MouseReportClick);
  r.target.link = true;
  r.frame.modifiers = CTRL;
  // The move gives the hover, while press and release together give a single open.
  r.go({event::PointerMoved{125, 75}, event::PointerButton{MouseButton::Primary, true, 125, 75, CTRL},
        event::PointerButton{MouseButton::Primary, false, 125, 75, CTRL}});
  EXPECT_TRUE(r.target.all<cmd::ReportMouse>().empty());
  auto links = r.target.all<cmd::Link>();
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].gesture, backend::LinkGesture::Hover);
  EXPECT_EQ(links[1].gesture, backend::LinkGesture::Open);
  EXPECT_EQ(links[1].point, (grid::Point{1, 2}));
}

TEST(Input, OtherButtonsAndZeroCellsDoNothing) {
  Frame r;
  r.go({event::PointerButton{MouseButton::Secondary, true, 125, 55, NONE},
        event::PointerButton{MouseButton::Middle, false, 125, 55, NONE}});
  EXPECT_TRUE(r.target.commands.empty());
  Frame zero;
  // A column comes from dividing by the cell width, so with zero width the press must not even
  // start a selection.
  zero.target.geo.cell_width = 0;
  zero.go({event::PointerButton{MouseButton::Primary, true, 125, 55, NONE}, event::PointerMoved{130, 60}});
  EXPECT_TRUE(zero.target.commands.empty());
  EXPECT_FALSE(zero.state.is_selecting);
}

}  // namespace
