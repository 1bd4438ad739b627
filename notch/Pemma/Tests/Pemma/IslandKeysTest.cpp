// The island's own keys and the hot-key actions on the controller, with a
// fake surface and clock: a closed question comes back, the toggle closes
// past a waiting approval, the pills and the card answer Ctrl+Shift keys.

#include <Pemma/Shell/AppDelegate.hpp>
#include <Pemma/Shell/HotKeyCenter.hpp>
#include <Pemma/Island/IslandController.hpp>

#include <OlvaneKit/Sound/SoundEngine.hpp>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "ControllerRig.hpp"

namespace pemma {
namespace {

using State = IslandStateMachine::State;

// One question with two options. The tests that use it depend on a question being pending, not on
// its text.
AskQuestion sampleQuestion() {
  AskQuestion q;
  q.questions.push_back({.question = "Which?", .header = "", .options = {{"A", ""}, {"B", ""}}});
  return q;
}

// Records bus posts and emotes in order of arrival, so a test can compare whole lists and thereby
// also catch a post too many.
class IslandKeys : public ::testing::Test, public ControllerRig {
 protected:
  std::vector<std::string> posts;
  std::vector<BotEmote> emotes;

  void SetUp() override {
    SoundEngine::shared().clear();
    // The lambda copies name, since the loop variable is gone by the time a post arrives.
    for (auto name : {lumkin::islandToggleDiff, lumkin::islandSendMessage, lumkin::islandNewConversation,
                      lumkin::openFullSettings, lumkin::islandActivateCardSelection})
      bus.observe(name, [this, name](const BusObject&) { posts.emplace_back(name); });
    bus.observe(lumkin::triggerEmote, [this](const BusObject& o) {
      if (const auto* e = busObject<BotEmote>(o)) emotes.push_back(*e);
    });
    island.greet();
    advance(GREETING_SECONDS + 0.7);
    ASSERT_EQ(state.mode, IslandMode::compact);
    // Cleared a second time to drop any sounds of the greeting, so plays() lists only what the
    // test causes.
    SoundEngine::shared().clear();
  }

  // The order matters: cycling and the digit keys go by position, so "a" is the first pill and "c"
  // the last.
  void threePills() { state.tasks = {{.id = "a"}, {.id = "b"}, {.id = "c"}}; }
  // Presses a key with Command held and no other modifier; the result says whether the island took
  // the key.
  bool command(IslandKey key) { return island.handleIslandKey(key, true, false); }
};

TEST_F(IslandKeys, AClosedQuestionComesBackWithGoToAlertAndWithAClick) {
  threePills();
  state.pendingQuestion = sampleQuestion();
  EXPECT_EQ(island.defaultView(), IslandView::question);
  island.handleHotKey(ShortcutAction::goToAlert);
  EXPECT_EQ(state.mode, IslandMode::expanded);
  EXPECT_EQ(state.view, IslandView::question);
  EXPECT_EQ(SoundEngine::shared().plays(), (std::vector<std::string>{"open"})) << "no error sound";
  // Closing leaves pendingQuestion set, which is why the click below can bring the question back.
  island.handleHotKey(ShortcutAction::toggleIsland);
  ASSERT_EQ(state.mode, IslandMode::compact);
  island.fsm.click();
  EXPECT_EQ(state.mode, IslandMode::expanded);
  EXPECT_EQ(state.view, IslandView::question) << "a click on the small island opens the waiting question";
  // The question is still pending here, so this checks the order between the two rather than the
  // approval alone.
  state.pendingApproval = ApprovalInfo{.sessionId = "s", .tool = "Bash"};
  EXPECT_EQ(island.defaultView(), IslandView::approval) << "an approval comes before a question";
}

TEST_F(IslandKeys, GoToAlertWithNothingWaitingIsAnnoyed) {
  island.handleHotKey(ShortcutAction::goToAlert);
  EXPECT_EQ(state.mode, IslandMode::compact);
  EXPECT_EQ(SoundEngine::shared().plays(), (std::vector<std::string>{"error"}));
  EXPECT_EQ(emotes, (std::vector<BotEmote>{BotEmote::annoyed}));
}

TEST_F(IslandKeys, TheToggleClosesAnIslandWithAnApprovalWaiting) {
  state.pendingApproval = ApprovalInfo{.sessionId = "s", .tool = "Bash"};
  island.handleHotKey(ShortcutAction::toggleIsland);
  ASSERT_EQ(state.view, IslandView::approval);
  // Set by hand to show that the toggle closes a pinned island as well, without clearing the pin.
  state.isPinned = true;
  island.handleHotKey(ShortcutAction::toggleIsland);
  EXPECT_EQ(state.mode, IslandMode::compact);
  EXPECT_TRUE(state.isPinned) << "the approval keeps its pin for when it shows again";
}

TEST_F(IslandKeys, CyclingThePillsClearsTheCardChoiceAndShowsTheOverview) {
  threePills();
  // An index into the current pill's card; kept across a change of pill, it would point into
  // another card.
  state.cardSelection = 2;
  island.handleHotKey(ShortcutAction::prevPill);
  EXPECT_EQ(state.focusId, "c") << "with no focus, -1 takes the last pill";
  EXPECT_FALSE(state.cardSelection.has_value());
  EXPECT_EQ(state.mode, IslandMode::expanded);
  EXPECT_EQ(state.view, IslandView::overview);
  // The state machine must agree with the view, because later clicks are handled from its state.
  EXPECT_EQ(island.fsm.state, State::home);
  EXPECT_TRUE(command(IslandKey::right));
  EXPECT_EQ(state.focusId, "a") << "+1 on the last pill wraps to the first";
}

TEST_F(IslandKeys, NumberedPillsOpenTheirOverview) {
  threePills();
  // The key counts as handled even though there is no ninth pill; only the focus and the mode stay
  // as they were.
  EXPECT_TRUE(command(IslandKey::digit9));
  EXPECT_EQ(state.mode, IslandMode::compact) << "Command+9 with three pills does nothing";
  // Digits count from one, so 2 focuses the second pill, "b".
  EXPECT_TRUE(command(IslandKey::digit2));
  EXPECT_EQ(state.focusId, "b");
  EXPECT_EQ(state.view, IslandView::overview);
}

TEST_F(IslandKeys, TheCardsItemsStopAtBothEnds) {
  // Unlike the pills, the items do not wrap. With three items, no choice goes to 0 on down and to
  // 2 on up, while 0 going up and 2 going down stay put.
  struct Case {
    std::optional<int> from;
    int step;
    std::optional<int> to;
  };
  state.cardItemCount = 3;
  for (auto c : {Case{std::nullopt, 1, 0}, Case{std::nullopt, -1, 2}, Case{0, -1, 0}, Case{2, 1, 2}, Case{1, 1, 2}}) {
    state.cardSelection = c.from;
    // The key is taken even at an end where the choice cannot move.
    EXPECT_TRUE(command(c.step > 0 ? IslandKey::down : IslandKey::up));
    EXPECT_EQ(state.cardSelection, c.to) << (c.from ? *c.from : -1) << " by " << c.step;
  }
  state.cardItemCount = 0;
  state.cardSelection.reset();
  command(IslandKey::down);
  EXPECT_FALSE(state.cardSelection.has_value()) << "no card, no choice";
  command(IslandKey::o);
  EXPECT_TRUE(posts.empty()) << "nothing chosen, nothing opened";
  state.cardItemCount = 2;
  // With nothing chosen, down picks item 0, which gives the o key something to activate.
  command(IslandKey::down);
  command(IslandKey::o);
  EXPECT_EQ(posts, (std::vector<std::string>{"lumkin.islandActivateCardSelection"}));
}

TEST_F(IslandKeys, ViewKeysOnlyActOnTheirScreen) {
  // On the approval screen these three keys are refused; the exact list of posts further down also
  // proves that they posted nothing.
  island.expand(IslandView::approval);
  EXPECT_FALSE(command(IslandKey::e));
  EXPECT_FALSE(command(IslandKey::enter));
  EXPECT_FALSE(command(IslandKey::k));
  island.expand(IslandView::overview);
  EXPECT_TRUE(command(IslandKey::e));
  island.expand(IslandView::prompt);
  EXPECT_TRUE(command(IslandKey::enter));
  EXPECT_TRUE(command(IslandKey::k));
  EXPECT_TRUE(command(IslandKey::comma));
  // One post per accepted key, in the order pressed: e on the overview, then enter, k and comma on
  // the prompt.
  EXPECT_EQ(posts, (std::vector<std::string>{"lumkin.islandToggleDiff", "lumkin.islandSendMessage",
                                             "lumkin.islandNewConversation", "lumkin.openFullSettings"}));
  EXPECT_TRUE(command(IslandKey::p));
  EXPECT_TRUE(state.isPinned);
  EXPECT_TRUE(command(IslandKey::p));
  EXPECT_FALSE(state.isPinned);
  EXPECT_FALSE(island.handleIslandKey(IslandKey::right, true, true)) << "another modifier with Command";
  EXPECT_FALSE(island.handleIslandKey(IslandKey::right, false, false)) << "an arrow alone";
  EXPECT_FALSE(command(IslandKey::other));
}

TEST_F(IslandKeys, EscapeLeavesTheWardrobeForTheOverview) {
  island.handleHotKey(ShortcutAction::wardrobeToggle);
  EXPECT_EQ(state.mode, IslandMode::expanded);
  EXPECT_EQ(state.view, IslandView::wardrobe);
  EXPECT_TRUE(island.handleIslandKey(IslandKey::escape, false, false));
  EXPECT_EQ(state.view, IslandView::overview);
  EXPECT_EQ(state.mode, IslandMode::expanded);
  bus.post(lumkin::openWardrobeFromDesktop);
  // Unlike the hot key, the request over the bus switches between wardrobe and overview and leaves
  // the island open.
  EXPECT_EQ(state.view, IslandView::wardrobe);
  bus.post(lumkin::openWardrobeFromDesktop);
  EXPECT_EQ(state.view, IslandView::overview) << "a second request goes back";
  // The island is on the overview here, so the first press opens the wardrobe and only the second
  // closes the island.
  island.handleHotKey(ShortcutAction::wardrobeToggle);
  island.handleHotKey(ShortcutAction::wardrobeToggle);
  EXPECT_EQ(state.mode, IslandMode::compact) << "the hot key on the wardrobe closes the island";
}

TEST_F(IslandKeys, TheTerminalJumpNeedsAPillAndFallsBackToANewTerminal) {
  // There are no tasks yet, so there is no pill to jump from.
  island.handleHotKey(ShortcutAction::jumpToTerminal);
  EXPECT_EQ(SoundEngine::shared().plays(), (std::vector<std::string>{"error"}));
  EXPECT_EQ(emotes, (std::vector<BotEmote>{BotEmote::annoyed}));
  threePills();
  int opened = 0;
  std::vector<std::string> asked;
  island.openTerminal = [&] { ++opened; };
  // Stands in for the lookup of a running terminal: the result says whether one was found, and
  // here only "b" has one.
  island.screens.activateTerminal = [&](const AgentTask& t) {
    asked.push_back(t.id);
    return t.id == "b";
  };
  island.openIsland();
  island.handleHotKey(ShortcutAction::jumpToTerminal);
  // The test has set no focus, so the jump asks for the first pill, "a"; the false answer then
  // leads to openTerminal.
  EXPECT_EQ(asked, (std::vector<std::string>{"a"}));
  EXPECT_EQ(opened, 1) << "no known terminal: a new one";
  EXPECT_EQ(state.mode, IslandMode::compact);
  state.setFocus("b");
  island.handleHotKey(ShortcutAction::jumpToTerminal);
  // Activating "b" succeeded, so the count stays at one and no second terminal opens.
  EXPECT_EQ(opened, 1);
}

TEST_F(IslandKeys, MutingPlaysTheTickOnlyWhenSoundsComeBack) {
  island.handleHotKey(ShortcutAction::muteToggle);
  EXPECT_FALSE(state.soundEnabled());
  // Muting is silent, so the single tick further down must come from switching the sounds back on.
  EXPECT_TRUE(SoundEngine::shared().plays().empty());
  island.handleHotKey(ShortcutAction::muteToggle);
  EXPECT_EQ(SoundEngine::shared().plays(), (std::vector<std::string>{"tick"}));
  EXPECT_EQ(emotes, (std::vector<BotEmote>{BotEmote::annoyed, BotEmote::happy}));
  // The choice is also written to the defaults, not just held in the state.
  EXPECT_EQ(defaults.value("soundEnabled"), nlohmann::json(true));
}

TEST(HotKeyGrabs, KeysOfActionsNotBuiltAreNotTaken) {
  // An action that gets built has to move from this list to the one below.
  for (auto a : {ShortcutAction::talkToOlvane})
    EXPECT_FALSE(hotKeyActionBuilt(a)) << info(a).rawValue;
  for (auto a : {ShortcutAction::desktopToggle, ShortcutAction::toggleIsland, ShortcutAction::goToAlert, ShortcutAction::jumpToTerminal,
                 ShortcutAction::wardrobeToggle, ShortcutAction::newSession, ShortcutAction::captureScreen,
                 ShortcutAction::quickScreenshot})
    EXPECT_TRUE(hotKeyActionBuilt(a)) << info(a).rawValue;
}

TEST(HotKeyRepeats, AReleaseIsARepeatOnlyWhereTheServerCannotSayIt) {
  // The release under test: key 38 at time 1000. Without detectable repeats, it counts as a repeat
  // only if the next event is a press of the same key at the same time.
  const KeyStamp release{false, 38, 1000};
  struct Case {
    bool detectable;
    KeyStamp next;
    bool repeat;
  } cases[] = {
      // A quick release and new press within one millisecond are both real
      // where the server reports repeats as presses alone.
      {true, {true, 38, 1000}, false},
      {false, {true, 38, 1000}, true},
      {false, {true, 38, 1001}, false},  // a later press is a new one
      {false, {true, 39, 1000}, false},  // another key
      {false, {false, 38, 1000}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(releaseIsRepeat(c.detectable, release, &c.next), c.repeat)
        << "detectable " << c.detectable << ", next " << c.next.press << "/" << c.next.keycode << "/" << c.next.time;
  // With no event after it, the release is taken as real.
  EXPECT_FALSE(releaseIsRepeat(false, release, nullptr));
}

TEST(MondayRecap, AWaitingQuestionPutsTheRecapOff) {
  // The defaults file lives in a temporary home, so the test does not touch the user's own. The
  // objects are declared in order of need: the defaults take the queue, and the state takes the
  // defaults.
  tw_test::TempHome home;
  MainQueue queue{[] { return 0.0; }};
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  EXPECT_FALSE(alertWaiting(state));
  state.pendingQuestion = sampleQuestion();
  EXPECT_TRUE(alertWaiting(state));
  // The question is removed first, so the last check shows that an approval alone is enough.
  state.pendingQuestion.reset();
  state.pendingApproval = ApprovalInfo{.sessionId = "s"};
  EXPECT_TRUE(alertWaiting(state));
}

}  // namespace
}  // namespace pemma
