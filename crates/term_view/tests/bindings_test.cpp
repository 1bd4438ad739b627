/*
 * Checks how a key or mouse press, together with its modifiers and the terminal's modes, becomes
 * an action: bytes for the program, or a command such as copy or opening a link. Layouts start
 * from make_default, and action_for looks a press up in their rows, giving nullopt where no row
 * applies. The tests that merge rows with add_bindings change the layout they hold, so they build
 * their own and leave the other tests on the defaults.
 */
#include <term_view/bindings.hpp>

#include <gtest/gtest.h>

using namespace term_view;
using namespace term_view::bindings;
using Kind = BindingAction::Kind;

namespace {

constexpr Modifiers NONE{};
constexpr Modifiers SHIFT{.shift = true};
constexpr Modifiers ALT{.alt = true};
// On Linux, Control is also the command modifier.
constexpr Modifiers CTRL{.ctrl = true, .command = true};
constexpr Modifiers CTRL_SHIFT{.ctrl = true, .shift = true, .command = true};

struct Case {
  const char* name;
  Key key;
  Modifiers mods;
  TerminalModes modes;
  // nullopt expects that no row is found, which is not the same as an action with empty bytes.
  std::optional<BindingAction> want;
};

// The kind follows the length: "\x03" is one byte and gives SendChar, "\x1b[A" is three and gives
// SendBytes, as an empty string would. A NUL must come as std::string(1, '\0'), since a literal
// "\0" converts to an empty string.
BindingAction bytes(std::string b) { return {b.size() == 1 ? Kind::SendChar : Kind::SendBytes, b}; }

TEST(Bindings, TableSizes) {
  EXPECT_EQ(default_keyboard_bindings().size(), 239u);
  // Copy and paste replace the Ctrl+Shift+C and +V rows in place; the link click is appended.
  EXPECT_EQ(BindingsLayout::make_default().rows().size(), 240u);
}

TEST(Bindings, Lookups) {
  const TerminalModes app = modes_of(Mode::AppCursor);
  const TerminalModes alt_screen = modes_of(Mode::AltScreen);
  // In the sequences with a semicolon, the number after it is 1 plus 1 for Shift, 2 for Alt and 4
  // for Ctrl: 2 for Shift+Up, 3 for Alt+Insert, 5 for Ctrl+Up. Ctrl with a letter keeps its low
  // five bits, so C (0x43) sends 0x03.
  const Case cases[] = {
      {"up", Key::Up, NONE, {}, bytes("\x1b[A")},
      {"up app cursor", Key::Up, NONE, app, bytes("\x1bOA")},
      {"shift up", Key::Up, SHIFT, {}, bytes("\x1b[1;2A")},
      {"shift up app cursor", Key::Up, SHIFT, app, bytes("\x1b[1;2A")},
      {"shift pageup main screen", Key::PageUp, SHIFT, {}, std::nullopt},
      {"shift pageup alt screen", Key::PageUp, SHIFT, alt_screen, bytes("\x1b[5;2~")},
      {"ctrl c", Key::C, CTRL, {}, bytes("\x03")},
      {"ctrl shift c copies", Key::C, CTRL_SHIFT, {}, BindingAction{Kind::CopySelection, {}}},
      {"ctrl shift v pastes", Key::V, CTRL_SHIFT, {}, BindingAction{Kind::PasteClipboard, {}}},
      {"ctrl shift a", Key::A, CTRL_SHIFT, {}, bytes("\x01")},
      {"ctrl shift 2", Key::Num2, CTRL_SHIFT, {}, bytes(std::string(1, '\0'))},
      {"ctrl up", Key::Up, CTRL, {}, bytes("\x1b[1;5A")},
      {"ctrl [", Key::LeftBracket, CTRL, {}, bytes("\x1b")},
      {"shift enter", Key::Enter, SHIFT, {}, bytes("\r")},
      {"shift tab", Key::Tab, SHIFT, {}, bytes("\x1b[Z")},
      {"alt insert", Key::Insert, ALT, {}, bytes("\x1b[2;3~")},
      {"alt backspace", Key::Backspace, ALT, {}, bytes("\x1b\x7f")},
      {"f5", Key::F5, NONE, {}, bytes("\x1b[15~")},
      {"f20", Key::F20, NONE, {}, bytes("\x1b[34~")},
      {"ctrl f1", Key::F1, CTRL, {}, bytes("\x1b[1;5P")},
      {"plain a", Key::A, NONE, {}, std::nullopt},
  };
  auto layout = BindingsLayout::make_default();
  for (const auto& c : cases) EXPECT_EQ(layout.action_for(InputKind::key(c.key), c.mods, c.modes), c.want) << c.name;
}

TEST(Bindings, MacCommandRowsNeedTheirCtrlState) {
  BindingsLayout layout = BindingsLayout::make_default();
  // The row names mac_command alone, while the first press below also carries command: that extra
  // flag must not stop the match.
  layout.add_bindings({{Binding{InputKind::key(Key::C), Modifiers{.mac_command = true}, {}, {}}, BindingAction{Kind::CopySelection, {}}}});
  // Command+C (reported as mac-command and command) copies; Command+Ctrl+C finds the Ctrl row first.
  EXPECT_EQ(layout.action_for(InputKind::key(Key::C), Modifiers{.mac_command = true, .command = true}, {})->kind, Kind::CopySelection);
  EXPECT_EQ(layout.action_for(InputKind::key(Key::C), Modifiers{.ctrl = true, .mac_command = true, .command = true}, {}), bytes("\x03"));
}

TEST(Bindings, MergeReplacesInPlaceOrAppends) {
  BindingsLayout layout = BindingsLayout::make_default();
  size_t size = layout.rows().size();
  // This has to equal the whole trigger of the default layout's first row, because the check on
  // rows()[0] relies on the merge landing there.
  Binding enter{InputKind::key(Key::Enter), NONE, {}, {}};
  layout.add_bindings({{enter, BindingAction{Kind::PassThrough, {}}}});
  EXPECT_EQ(layout.rows().size(), size);
  EXPECT_EQ(layout.rows()[0].second.kind, Kind::PassThrough);
  // Ctrl+F13 has no default row, so this one is appended. The size was taken before both merges,
  // and the first left it unchanged, hence exactly one more.
  layout.add_bindings({{Binding{InputKind::key(Key::F13), CTRL, {}, {}}, bytes("\x1b[25;5~")}});
  EXPECT_EQ(layout.rows().size(), size + 1);
}

TEST(Bindings, LinkClickNeedsTheCommandModifier) {
  auto layout = BindingsLayout::make_default();
  auto primary = InputKind::mouse(MouseButton::Primary);
  EXPECT_EQ(layout.action_for(primary, CTRL, {})->kind, Kind::OpenLink);
  EXPECT_FALSE(layout.action_for(primary, NONE, {}).has_value());
}

TEST(Bindings, KeyNames) {
  EXPECT_EQ(key_from_name("a"), Key::A);
  EXPECT_EQ(key_from_name("Z"), Key::Z);
  EXPECT_EQ(key_from_name("7"), Key::Num7);
  EXPECT_EQ(key_from_name("["), Key::LeftBracket);
  EXPECT_FALSE(key_from_name("ab").has_value());
  // One character (U+00E9) but two bytes in UTF-8, and it names no key.
  EXPECT_FALSE(key_from_name("\xc3\xa9").has_value());
}

}  // namespace
