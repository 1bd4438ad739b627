// The island's places and sizes, the display choice, and the stored
// shortcuts with their X forms.

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Island/IslandPlacement.hpp>
#include <OlvaneKit/Mail/MailLayout.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Shell/Shortcuts.hpp>

#include <gtest/gtest.h>

#include <X11/X.h>
#include <X11/keysym.h>
#include <platform/x11_names.hpp>

#include "temp_home.hpp"

namespace pemma {
namespace {

TEST(Placement, PanelOriginPerPlacement) {
  // A 1512 x 982 screen whose work area starts 25 below its top and ends 70
  // above its bottom (y downwards).
  const Rect screen{0, 0, 1512, 982};
  const Rect work{0, 25, 1512, 887};
  struct Case {
    IslandPlacement p;
    double x, y;
  };
  // The panel is larger than the island, so its origin may lie off screen. Bottom right: the
  // resting island sits at 620, 500 in the panel, so its right edge is 822 + 620 + 60 = 1502 and
  // its bottom 342 + 500 + 60 = 902, each 10 short of the work area's 1512 and 912. The top
  // corners start 10 below the work area's top, 25 + 10 = 35, while the notch placement ignores
  // the work area and starts at the screen's own top.
  const Case cases[] = {
      {IslandPlacement::notch, 396, 0},       {IslandPlacement::topLeft, -30, 35},
      {IslandPlacement::topRight, 822, 35},   {IslandPlacement::bottomLeft, -30, 342},
      {IslandPlacement::bottomRight, 822, 342},
  };
  for (auto c : cases) {
    auto [x, y] = panelOrigin(c.p, screen, work);
    EXPECT_EQ(x, c.x) << rawValue(c.p);
    EXPECT_EQ(y, c.y) << rawValue(c.p);
  }
}

TEST(Placement, SizesAtTheTopAndInCorners) {
  using enum IslandMode;
  // At the top the compact island is 160 wider than its resting width, 200 + 160 = 360, and keeps
  // the resting height. In a corner the resting size plays no part and the island is a 60 by 60
  // square.
  EXPECT_EQ(islandSize(compact, IslandView::overview, 200, 32, IslandPlacement::notch), std::pair(360.0, 32.0));
  EXPECT_EQ(islandSize(compact, IslandView::overview, 200, 32, IslandPlacement::topLeft), std::pair(60.0, 60.0));
  EXPECT_EQ(islandSize(hidden, IslandView::overview, 80, 24, IslandPlacement::notch), std::pair(80.0, 24.0));
  EXPECT_EQ(islandSize(expanded, IslandView::overview, 80, 24, IslandPlacement::bottomRight), std::pair(640.0, 260.0));
  EXPECT_EQ(islandSize(expanded, IslandView::mail, 80, 24, IslandPlacement::notch), std::pair(640.0, 240.0));
  // The height follows the given bar height but is capped at 24, so 25 gives 24 and 22 stays 22.
  // Zero would give an island with no height, so it falls back to 24.
  EXPECT_EQ(restingSize(25), std::pair(80.0, 24.0));
  EXPECT_EQ(restingSize(22), std::pair(80.0, 22.0));
  EXPECT_EQ(restingSize(0), std::pair(80.0, 24.0)) << "no work area: 24";
  EXPECT_EQ(islandRectInPanel(60, 60, IslandPlacement::bottomRight), (Rect{620, 500, 60, 60}));
}

TEST(Placement, TheQuestionAndAReadMailSetTheirOwnOpenHeight) {
  using enum IslandMode;
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  AskQuestion tall;
  for (int i = 0; i < 3; ++i)
    tall.questions.push_back({.question = "Which " + std::to_string(i) + "?",
                              .header = "",
                              .options = {{"A", "first"}, {"B", "second"}, {"C", "third"}}});
  // Assigning the question also updates QuestionLayout::height, a value outside the state object
  // that islandSize reads without being handed the state.
  state.pendingQuestion = tall;
  ASSERT_EQ(QuestionLayout::height, tall.estimatedIslandHeight()) << "every assignment sets the card's height";
  // If the tall card happened to have the view's usual height, the next check would pass even with
  // the override ignored.
  ASSERT_NE(*QuestionLayout::height, viewLayout(IslandView::question).height);
  EXPECT_EQ(islandSize(expanded, IslandView::question, 80, 24, IslandPlacement::notch),
            std::pair(640.0, tall.estimatedIslandHeight()));
  // The override counts only while expanded; the compact island stays at 80 + 160 = 240 wide.
  EXPECT_EQ(islandSize(compact, IslandView::question, 80, 24, IslandPlacement::notch), std::pair(240.0, 24.0));
  // Clearing the question must clear the height as well, or the next question view would open at
  // the old card's size instead of the usual 160.
  state.pendingQuestion.reset();
  EXPECT_EQ(QuestionLayout::height, std::nullopt);
  EXPECT_EQ(islandSize(expanded, IslandView::question, 80, 24, IslandPlacement::notch), std::pair(640.0, 160.0));

  // An open mail's height is also shared outside the state. It replaces the overview's height,
  // with 40 more in a corner (280 + 40 = 320), and leaves the mail view at its own 240.
  MailLayout::detailHeight = 280;
  EXPECT_EQ(islandSize(expanded, IslandView::overview, 80, 24, IslandPlacement::notch), std::pair(640.0, 280.0));
  EXPECT_EQ(islandSize(expanded, IslandView::overview, 80, 24, IslandPlacement::topLeft), std::pair(640.0, 320.0));
  EXPECT_EQ(islandSize(expanded, IslandView::mail, 80, 24, IslandPlacement::notch), std::pair(640.0, 240.0));
  // The value outlives this test's objects, so it has to be reset by hand or later size checks in
  // the same process would see 280.
  MailLayout::detailHeight.reset();
}

TEST(Placement, DisplayChoiceStoredFormsAndResolver) {
  EXPECT_EQ(IslandDisplayChoice::fromStorage("menuBar").kind, IslandDisplayChoice::Kind::menuBar);
  // A display form without an id names no screen, so it is read as the notch choice instead of
  // being kept as an empty id.
  EXPECT_EQ(IslandDisplayChoice::fromStorage("display:").kind, IslandDisplayChoice::Kind::notch);
  EXPECT_EQ(IslandDisplayChoice::fromStorage("display:X").storageValue(), "display:X");
  EXPECT_EQ(IslandDisplayChoice::fromStorage("Notch").storageValue(), "notch");
  // Each screen has an optional id and two flags: the first marks the one chosen for the notch,
  // the second the one chosen for followMouse. The notched screen has no id here, so it can be
  // found only by its flag.
  const std::vector<IslandDisplayCandidate> screens{{"A", false, false}, {"B", false, true}, {std::nullopt, true, false}};
  EXPECT_EQ(resolveDisplay(IslandDisplayChoice{}, screens), 2u);
  EXPECT_EQ(resolveDisplay(IslandDisplayChoice::fromStorage("menuBar"), screens), 0u);
  EXPECT_EQ(resolveDisplay(IslandDisplayChoice::fromStorage("followMouse"), screens), 1u);
  EXPECT_EQ(resolveDisplay(IslandDisplayChoice::fromStorage("display:A"), screens), 0u);
  // An id that matches no screen falls back to the notched one, index 2.
  EXPECT_EQ(resolveDisplay(IslandDisplayChoice::fromStorage("display:Z"), screens), 2u);
  // The default choice does not settle for just any screen: without a notched one there is no
  // result. The menu bar choice takes the first screen, so it fails only on an empty list.
  EXPECT_FALSE(resolveDisplay(IslandDisplayChoice{}, {{"A", false, false}}).has_value());
  EXPECT_FALSE(resolveDisplay(IslandDisplayChoice::fromStorage("menuBar"), {}).has_value());
}

// The member order matters: defaults is built from home and queue, so both must be declared before
// it and are destroyed after it. Each test gets a fresh set, hence an empty store.
struct ShortcutsTest : ::testing::Test {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
};

TEST_F(ShortcutsTest, StoredKeyAndFlagsResolveEachOnTheirOwn) {
  EXPECT_EQ(hotKey(defaults, ShortcutAction::openChat), (KeyCombo{49, 0x0C0000}));
  defaults.setInteger("shortcut.openChat.keyCode", 3);
  // Flags stored as text are not a number, so the default 0x0C0000 stays, while the valid key code
  // 3 is still used. One bad half does not discard the other.
  defaults.setString("shortcut.openChat.flags", "0x100000");
  EXPECT_EQ(hotKey(defaults, ShortcutAction::openChat), (KeyCombo{3, 0x0C0000}));
  // The island's toggle is stored under its own older-style key, hotkeyCode, and not under the
  // shortcut.<name> pattern used above.
  saveShortcut(defaults, {12, NS_COMMAND}, ShortcutAction::toggleIsland);
  EXPECT_EQ(defaults.integerValue("hotkeyCode"), 12);
  EXPECT_EQ(hotKey(defaults, ShortcutAction::toggleIsland), (KeyCombo{12, NS_COMMAND}));
}

TEST_F(ShortcutsTest, SwitchesAndTheirDefaults) {
  EXPECT_FALSE(isEnabled(defaults, ShortcutAction::toggleIsland));
  EXPECT_TRUE(isEnabled(defaults, ShortcutAction::nextPill));
  // A stored true does not switch this action on; it stays off whatever the store holds here.
  defaults.setBool("shortcut.talkToOlvane.enabled", true);
  EXPECT_FALSE(isEnabled(defaults, ShortcutAction::talkToOlvane));
  defaults.setInteger("shortcut.nextPill.enabled", 0);
  EXPECT_TRUE(isEnabled(defaults, ShortcutAction::nextPill)) << "not a boolean: the default";
  // The toggle's switch has its own key as well, and it is off until a real boolean turns it on.
  defaults.setBool("hotkeyEnabled", true);
  EXPECT_TRUE(isEnabled(defaults, ShortcutAction::toggleIsland));
}

TEST(Shortcuts, DuplicatesAndXForms) {
  // Both halves of a combination must match to clash. All three use key 45, but the toggle has
  // Command and Shift (0x100000 | 0x20000) and the other two Control and Option (0x40000 |
  // 0x80000), so only those two are reported.
  std::map<ShortcutAction, KeyCombo> combos{{ShortcutAction::toggleIsland, {45, 0x120000}},
                                                {ShortcutAction::newSession, {45, 0x0C0000}},
                                                {ShortcutAction::openChat, {45, 0x0C0000}}};
  EXPECT_EQ(duplicates(combos), (std::set{ShortcutAction::openChat, ShortcutAction::newSession}));
  EXPECT_EQ(keysymForMacKeyCode(45), XK_n);
  EXPECT_EQ(keysymForMacKeyCode(30), XK_bracketright);
  EXPECT_EQ(keysymForMacKeyCode(19), XK_2);
  // A key code without a known X key gives nothing, so a caller must be ready to have no key to
  // grab.
  EXPECT_FALSE(keysymForMacKeyCode(10).has_value());
  EXPECT_EQ(globalGrabModifiers(0x120000), unsigned(Mod4Mask | ShiftMask)) << "Command is Super in a global grab";
  EXPECT_EQ(globalGrabModifiers(0x0C0000 | 0x10000), unsigned(ControlMask | Mod1Mask)) << "Caps Lock ignored";
  EXPECT_EQ(shortcutActionFromRaw("newSession"), ShortcutAction::newSession);
  EXPECT_EQ(info(ShortcutAction::newSession).rawValue, "newSession");
}

TEST(Shortcuts, NavigateHoldsTheSelectionAtBothEnds) {
  struct Case {
    std::optional<int> selection;
    int delta, items;
    std::optional<int> next;
  };
  // The sum of selection and delta is clamped to 0 and items - 1: from 1 by 5 of 4 gives 6, held
  // at 3. A stale selection of 6 is pulled back to 3 even with no movement. With nothing selected,
  // a step forward starts at the first item and a delta of zero or less at the last. No items, or
  // a negative count, leaves no selection.
  const Case cases[] = {
      {std::nullopt, 1, 4, 0}, {std::nullopt, -1, 4, 3}, {std::nullopt, 0, 4, 3}, {3, 1, 4, 3},
      {0, -1, 4, 0},           {2, 0, 0, std::nullopt},  {2, 1, -1, std::nullopt}, {1, 5, 4, 3},
      {1, -5, 4, 0},           {6, 0, 4, 3},             {1, 1, 4, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(navigate(c.selection, c.delta, c.items), c.next)
        << (c.selection ? *c.selection : -1) << " by " << c.delta << " of " << c.items;
}

TEST(Shortcuts, TheIslandsKeysAreListedInTheirOrder) {
  const auto& keys = islandShortcuts();
  // This has to stop the test on failure, since the fixed indexes below reach up to 9.
  ASSERT_EQ(keys.size(), 10u);
  EXPECT_EQ(keys[1].key, "Ctrl+Shift+1 \u2013 Ctrl+Shift+9") << "an en dash between spaces";
  EXPECT_EQ(keys[5].key, "Ctrl+Shift+\u21A9");
  EXPECT_EQ(keys[7].key, "Ctrl+Shift+,") << "the settings key the island takes";
  EXPECT_EQ(keys[9].key, "Esc");
  for (const IslandShortcut& k : keys) EXPECT_FALSE(k.description.empty()) << k.key;
}

}  // namespace
}  // namespace pemma
