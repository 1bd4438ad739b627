/*
 * Checks the path from a key press to an application action. recognise maps a key and its
 * modifiers to a Shortcut, take_shortcuts pulls those out of a list of raw events, and resolve
 * turns a kind and an index into an action, or into nothing when the given ShortcutState does not
 * allow it. The last tests cover how the same kinds are named, hinted and listed in the palette.
 * Each test builds its own state, so their order does not matter.
 */
#include <tarnwick_app/shell/shortcuts.hpp>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

namespace tarnwick::shortcuts {
namespace {

using platform::window::raw_input::Event;
using V = ShortcutAction::Variant;

// Modifiers must match exactly: N with CMD is a shortcut, but N with Ctrl alone, or with Super
// added to CMD, is not.
constexpr platform::window::keys::Mods CMD{.ctrl = true, .shift = true};
constexpr platform::window::keys::Mods CMD_ALT{.ctrl = true, .shift = true, .alt = true};

// The repeat flag is set afterwards because key_event is given only the key, the pressed state and
// the modifiers.
Event press(int key, platform::window::keys::Mods mods, bool repeat = false) {
  Event e = platform::window::raw_input::key_event(key, true, mods);
  e.repeat = repeat;
  return e;
}

TEST(Recognise, TheTableOfKeys) {
  struct Case {
    int key;
    platform::window::keys::Mods mods;
    std::optional<Shortcut> expected;
  };
  // Digits become zero-based indices, so key 1 gives 0 and key 9 gives 8. D has two meanings told
  // apart by Alt, while the arrows count only with Alt.
  const Case cases[] = {
      {GLFW_KEY_N, CMD, Shortcut{Kind::NewSession}},
      {GLFW_KEY_B, CMD, Shortcut{Kind::Sidebar}},
      {GLFW_KEY_I, CMD, Shortcut{Kind::Metrics}},
      {GLFW_KEY_G, CMD, Shortcut{Kind::Grid}},
      {GLFW_KEY_W, CMD, Shortcut{Kind::Detach}},
      {GLFW_KEY_K, CMD, Shortcut{Kind::Palette}},
      {GLFW_KEY_D, CMD, Shortcut{Kind::TerminalOrDiff}},
      {GLFW_KEY_D, CMD_ALT, Shortcut{Kind::Review}},
      {GLFW_KEY_T, CMD_ALT, Shortcut{Kind::NewTerminal}},
      {GLFW_KEY_U, CMD_ALT, Shortcut{Kind::TokenUsage}},
      {GLFW_KEY_M, CMD_ALT, Shortcut{Kind::Dictation}},
      {GLFW_KEY_L, CMD_ALT, Shortcut{Kind::ReadReply}},
      {GLFW_KEY_O, CMD_ALT, Shortcut{Kind::Document}},
      {GLFW_KEY_UP, CMD_ALT, Shortcut{Kind::PreviousSession}},
      {GLFW_KEY_DOWN, CMD_ALT, Shortcut{Kind::NextSession}},
      {GLFW_KEY_1, CMD, Shortcut{Kind::GoToSession, 0}},
      {GLFW_KEY_9, CMD, Shortcut{Kind::GoToSession, 8}},
      {GLFW_KEY_0, CMD, std::nullopt},                       // Command 0 reaches the widget
      {GLFW_KEY_N, platform::window::keys::Mods{.ctrl = true}, std::nullopt},  // Ctrl alone belongs to the terminal
      {GLFW_KEY_N, platform::window::keys::Mods{.ctrl = true, .shift = true, .super = true}, std::nullopt},
      {GLFW_KEY_UP, CMD, std::nullopt},
      {GLFW_KEY_X, CMD_ALT, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(recognise(c.key, c.mods), c.expected) << c.key;
}

TEST(TakeShortcuts, RemovesPressesAndSwallowsRepeats) {
  // Six events go in: the first press of N, two repeats of it, its release, a plain A and Command
  // 0. The first three leave the list, yet only one shortcut comes out, so holding the key creates
  // one session.
  std::vector<Event> events = {press(GLFW_KEY_N, CMD), press(GLFW_KEY_N, CMD, true), press(GLFW_KEY_N, CMD, true),
                               platform::window::raw_input::key_event(GLFW_KEY_N, false, CMD), press(GLFW_KEY_A, platform::window::keys::Mods{}),
                               press(GLFW_KEY_0, CMD)};
  std::vector<Shortcut> found = take_shortcuts(events);
  EXPECT_EQ(found, (std::vector{Shortcut{Kind::NewSession}}));
  // An assertion rather than an expectation, as the lines below index three elements.
  ASSERT_EQ(events.size(), 3u);  // the release, the plain A and Command 0 stay
  EXPECT_FALSE(events[0].pressed);
  EXPECT_EQ(events[1].key, GLFW_KEY_A);
  EXPECT_EQ(events[2].key, GLFW_KEY_0);
}

// No project is selected here, so first_project is what a new session falls back to.
ShortcutState four_sessions(std::optional<std::string> selected) {
  ShortcutState s;
  s.visible = {"s1", "s2", "s3", "s4"};
  s.selected = std::move(selected);
  s.first_project = "p1";
  return s;
}

TEST(Resolve, PreviousAndNextWrap) {
  // Without a selection, previous enters the list from its end and next from its start.
  EXPECT_EQ(resolve(Kind::PreviousSession, 0, four_sessions(std::nullopt)), select("s4"));
  EXPECT_EQ(resolve(Kind::NextSession, 0, four_sessions(std::nullopt)), select("s1"));
  EXPECT_EQ(resolve(Kind::NextSession, 0, four_sessions("s4")), select("s1"));
  EXPECT_EQ(resolve(Kind::PreviousSession, 0, four_sessions("s1")), select("s4"));
  EXPECT_EQ(resolve(Kind::PreviousSession, 0, four_sessions("s3")), select("s2"));
  // A selected id that is not in the visible list counts as no selection, so next starts at s1.
  EXPECT_EQ(resolve(Kind::NextSession, 0, four_sessions("gone")), select("s1"));
  EXPECT_FALSE(resolve(Kind::NextSession, 0, ShortcutState{}));
}

TEST(Resolve, GoToNeedsThatManySessions) {
  // Index 3 is the fourth of four sessions; index 8 is past the end and gives no action instead of
  // the last session.
  EXPECT_EQ(resolve(Kind::GoToSession, 3, four_sessions(std::nullopt)), select("s4"));
  EXPECT_FALSE(resolve(Kind::GoToSession, 8, four_sessions(std::nullopt)));
}

TEST(Resolve, BlockedStopsEverything) {
  ShortcutState s = four_sessions("s1");
  s.blocked = true;
  // The bound is a literal covering the values 0 to 15, so it has to grow when a kind is added.
  for (int k = 0; k < 16; ++k) EXPECT_FALSE(resolve(Kind(k), 0, s)) << k;
}

TEST(Resolve, NewSessionPrefersTheSelectedProject) {
  ShortcutState s = four_sessions("s1");
  EXPECT_EQ(resolve(Kind::NewSession, 0, s), (ShortcutAction{V::NewSession, "p1"}));
  s.selected_project = "p2";
  EXPECT_EQ(resolve(Kind::NewSession, 0, s), (ShortcutAction{V::NewSession, "p2"}));
  // With neither a selected nor a first project there is nowhere to put the session.
  EXPECT_FALSE(resolve(Kind::NewSession, 0, ShortcutState{}));
}

TEST(Resolve, ViewAndVoiceConditions) {
  ShortcutState s = four_sessions("s2");
  EXPECT_EQ(resolve(Kind::TerminalOrDiff, 0, s), (ShortcutAction{V::TerminalOrDiff, "s2"}));
  // The voice actions need voice_ready as well as a selected session.
  EXPECT_FALSE(resolve(Kind::Dictation, 0, s));
  s.voice_ready = true;
  EXPECT_EQ(resolve(Kind::ReadReply, 0, s), (ShortcutAction{V::ReadReply, "s2"}));
  s.no_single_view = true;
  // no_single_view refuses the kinds that act inside the single view, but Review still resolves.
  EXPECT_FALSE(resolve(Kind::TerminalOrDiff, 0, s));
  EXPECT_FALSE(resolve(Kind::Document, 0, s));
  EXPECT_EQ(resolve(Kind::Review, 0, s), (ShortcutAction{V::Review, ""}));
  EXPECT_FALSE(resolve(Kind::Detach, 0, four_sessions(std::nullopt)));
}

TEST(Labels, BothLanguagesAndMenuLabels) {
  // The index is zero-based and the text one-based: 2 reads as 3. The last argument chooses
  // Spanish.
  EXPECT_EQ(label(Kind::GoToSession, 2, false), "Go to Session 3");
  EXPECT_EQ(label(Kind::GoToSession, 0, true), "Ir a la sesión 1");
  EXPECT_EQ(label(Kind::TokenUsage, 0, true), "Consumo de tokens");
  EXPECT_EQ(label(Kind::Palette, 0, false), "Command Palette…");
  EXPECT_EQ(hint(Kind::Review, 0), "Ctrl+Shift+Alt+D");
  EXPECT_EQ(hint(Kind::GoToSession, 4), "Ctrl+Shift+5");
  EXPECT_EQ(hint(Kind::NextSession, 0), "Ctrl+Shift+Alt+Down");
}

TEST(PaletteList, ListsWhatAppliesWithoutGoToAndPalette) {
  // With no sessions, project or voice and no single view, just these five kinds still apply.
  EXPECT_EQ(palette_list(ShortcutState{.no_single_view = true}),
            (std::vector{Kind::Sidebar, Kind::Metrics, Kind::Grid, Kind::TokenUsage, Kind::Review}));
  ShortcutState s = four_sessions("s1");
  s.voice_ready = true;
  // All conditions are met here, so the 16 kinds of the key table less GoToSession and Palette
  // leave 14.
  EXPECT_EQ(palette_list(s).size(), 14u);
}

TEST(DigitIndex, OnlyOneToNine) {
  EXPECT_EQ(digit_index(GLFW_KEY_1), 0);
  EXPECT_EQ(digit_index(GLFW_KEY_9), 8);
  EXPECT_FALSE(digit_index(GLFW_KEY_0));
  EXPECT_FALSE(digit_index(GLFW_KEY_A));
}

}  // namespace
}  // namespace tarnwick::shortcuts
