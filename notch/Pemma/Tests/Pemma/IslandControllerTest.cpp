// The island controller without a window: a fake surface and pointer, a fake
// clock, a defaults file in a temporary folder, and a bus of its own.

#include <Pemma/Shell/AppDelegate.hpp>
#include <Pemma/Updater/MacUpdater.hpp>
#include <Pemma/Shell/FrontAppWatch.hpp>
#include <Pemma/Island/IslandController.hpp>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>
#include <OlvaneKit/Shared/WindowContext.hpp>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "ControllerRig.hpp"
#include "LinkTestSupport.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

using State = IslandStateMachine::State;

// Joins a gtest fixture to the rig that holds the fake clock, surface, state, bus and island, so
// each test starts with its own set. A test usually brings the island to rest with restCompact(),
// then drives it through pointAt(), the bus or direct calls, and moves time on with advance().
class ControllerTest : public ::testing::Test, public ControllerRig {
 protected:
  // Names of the three greeting notices observed in SetUp, in the order they arrive; tests compare
  // both the order and the exact contents.
  std::vector<std::string> posts;

  void SetUp() override {
    // The sound engine is shared by the whole process, so sounds from an earlier test would
    // otherwise turn up in the exact lists compared here.
    SoundEngine::shared().clear();
    for (auto name : {lumkin::greetingInterrupt, lumkin::greetComplete, lumkin::greetingHover})
      bus.observe(name, [this, name](const BusObject&) { posts.emplace_back(name); });
  }

  // Takes screen coordinates, not panel ones, and samples once by hand. The clock does not move,
  // so no timer can fire between the move and the checks.
  void pointAt(double x, double y) {
    surface.at = {{x, y}};
    island.pollFrame();
  }

  // Runs the whole greeting, then 0.7 s more for the island to shrink. The greeting's sounds stay
  // in the engine, so a test that compares sounds clears it afterwards. A failed ASSERT here
  // leaves only this helper, not the test that called it.
  void restCompact() {
    island.greet();
    advance(GREETING_SECONDS + 0.7);
    ASSERT_EQ(state.mode, IslandMode::compact);
  }
};

TEST_F(ControllerTest, GreetingOpensThenRestsSmallAfterItsStandIn) {
  island.greet();
  EXPECT_EQ(state.mode, IslandMode::expanded);
  EXPECT_EQ(state.view, IslandView::greeting);
  // Checks both sides of the greeting's end: 0.1 s before it the state still holds, 0.1 s after it
  // the completion is posted, and 0.7 s after it the island is small.
  advance(GREETING_SECONDS - 0.1);
  EXPECT_EQ(island.fsm.state, State::olvane);
  advance(0.2);
  // The exact comparison also shows that the interrupt notice has not come yet; it follows with
  // the shrinking.
  EXPECT_EQ(posts, (std::vector<std::string>{"lumkin.greetComplete"}));
  advance(0.6);
  EXPECT_EQ(island.fsm.state, State::petit);
  EXPECT_EQ(state.mode, IslandMode::compact);
  EXPECT_EQ(state.view, IslandView::empty) << "no pills: the default screen is empty";
  EXPECT_EQ(posts.back(), "lumkin.greetingInterrupt");
  // The greeting's view plays its sound as it appears.
  EXPECT_EQ(SoundEngine::shared().plays(), (std::vector<std::string>{"open", "greeting", "close"}));
}

// Walks the pointer through the three polling rates: 60 samples a second over the island, 20 near
// the panel and 8 far away. Clicks are taken only while the pointer is over the island itself.
TEST_F(ControllerTest, PointerOverTheSmallIslandTakesClicksAndLeavingArmsTheHide) {
  restCompact();
  pointAt(10, 900);
  EXPECT_FALSE(surface.takes);
  EXPECT_DOUBLE_EQ(island.pollInterval(), 0.125);
  // The compact island: 240 x 24 at the panel's top centre (x 680..920 on screen).
  pointAt(800, 10);
  EXPECT_TRUE(surface.takes);
  EXPECT_TRUE(island.wasInIsland());
  EXPECT_DOUBLE_EQ(island.pollInterval(), 1.0 / 60);
  EXPECT_EQ(island.fsm.state, State::petit);
  // No hide is pending while the pointer rests on the island; leaving it is what arms one.
  EXPECT_EQ(island.fsm.petitHideWork(), nullptr);
  pointAt(800, 40);
  EXPECT_FALSE(surface.takes) << "no margin around a small island without a notch";
  // Fatal on purpose: the next line dereferences the work item.
  ASSERT_NE(island.fsm.petitHideWork(), nullptr);
  // due() is a moment on the fake clock, so subtracting now gives the wait: 180 s from leaving.
  EXPECT_DOUBLE_EQ(island.fsm.petitHideWork()->due() - now, 180);
  pointAt(1200, 600);
  EXPECT_DOUBLE_EQ(island.pollInterval(), 0.05) << "near the panel";
  pointAt(1500, 900);
  EXPECT_DOUBLE_EQ(island.pollInterval(), 0.125);
}

TEST_F(ControllerTest, ACornerIslandPeeksItsBubblesAndKeepsThemUnderThePointer) {
  restCompact();
  state.setIslandPlacement(IslandPlacement::topLeft);
  auto pill = [](std::string id) {
    AgentTask t;
    t.id = std::move(id);
    t.name = t.id;
    t.color = "#3B82F6";
    return t;
  };
  // No other pill: the region is the island alone.
  state.tasks = {pill("main")};
  state.focusId = "main";
  // The compact corner island: 60 x 60, 40 points in from the panel's left edge.
  ASSERT_EQ(island.islandRect(), (Rect{40, 0, 60, 60}));
  // The panel's left edge is at 440 on the screen. The island spans 40 to 100 inside the panel, so
  // 440 + 70 is its middle.
  pointAt(440 + 70, 30);
  EXPECT_TRUE(state.cornerPeek);
  EXPECT_EQ(island.hoverRect(), island.islandRect());
  // Panel x 150 is outside the lone island, but would lie within the hover region if there were
  // three bubbles, which reaches x 244.
  pointAt(440 + 150, 30);
  EXPECT_FALSE(state.cornerPeek) << "no bubbles to keep it open";

  state.tasks = {pill("main"), pill("a"), pill("b"), pill("c")};
  pointAt(440 + 70, 30);
  ASSERT_TRUE(state.cornerPeek);
  // Kept to tell one continuing peek from a peek that ended and began again.
  const double since = island.peekSince();
  const auto bubbles = island.cornerBubbles();
  ASSERT_EQ(bubbles.size(), 3u);
  // The bubble's centre is 28 points past the island's right edge: 100 + 28 = 128, less half its
  // width of 40, puts its left side at 108. A top of 10 centres it in the island's height of 60.
  EXPECT_EQ(bubbles[0], (Rect{40 + 60 + 28 - 20, 10, 40, 40}));
  // Each of the three other pills widens the region by 48: 60 + 144 = 204, so it runs from x 40 to
  // 244. The focused pill has no bubble.
  EXPECT_EQ(island.hoverRect(), (Rect{40, 0, 60 + 3 * 48, 60}));
  // Onto the last bubble: the peek holds, and it is the same peek.
  advance(0.5);
  // Bubble rectangles are in panel coordinates, so 440 is added back for the pointer; 20 is half a
  // bubble's width.
  pointAt(440 + bubbles[2].x + 20, 30);
  EXPECT_TRUE(state.cornerPeek);
  // Half a second has passed since the peek began, so a restarted peek would show a later time
  // here.
  EXPECT_DOUBLE_EQ(island.peekSince(), since);
  EXPECT_TRUE(surface.takes);
  // A press on a bubble asks for that pill; a press beside them asks for none.
  EXPECT_FALSE(island.pressCornerBubble(bubbles[0].x - 5, 30));
  EXPECT_FALSE(state.cornerPendingSwap);
  // Presses are given in panel coordinates, without the 440. The earlier press at x 103 fell in
  // the gap between the island's edge at 100 and the first bubble at 108. Bubbles follow the order
  // of the tasks without the focused one, so index 1 is "b".
  EXPECT_TRUE(island.pressCornerBubble(bubbles[1].x + 20, 30));
  EXPECT_EQ(state.cornerPendingSwap, "b");
  // Away from both: the peek ends and the bubbles go.
  pointAt(440 + 400, 30);
  EXPECT_FALSE(state.cornerPeek);
  EXPECT_TRUE(island.cornerBubbles().empty());
  EXPECT_FALSE(surface.takes);
  // At the notch there is never a peek.
  state.setIslandPlacement(IslandPlacement::notch);
  pointAt(800, 10);
  EXPECT_FALSE(state.cornerPeek);
}

// An island opened by hovering closes about 0.6 s after the pointer leaves: still open at 0.55 s,
// closed at 0.65 s.
TEST_F(ControllerTest, OpenOnHoverFollowsTheSettingAndClosesSoonAfterLeaving) {
  restCompact();
  state.setOpenOnHover(true);
  EXPECT_TRUE(island.fsm.openOnHover);
  pointAt(800, 10);
  EXPECT_EQ(state.mode, IslandMode::expanded);
  EXPECT_TRUE(island.fsm.openedByHover());
  pointAt(800, 300);
  advance(0.55);
  EXPECT_EQ(state.mode, IslandMode::expanded);
  advance(0.1);
  EXPECT_EQ(state.mode, IslandMode::compact);
}

// A new delay counts in full from the moment it is set. With 10 s already gone, the collapse is
// due 30 s from now, not 20.
TEST_F(ControllerTest, AChangedAutoCloseDelayRestartsTheArmedCollapse) {
  restCompact();
  island.openIsland();
  island.fsm.mouseLeft();
  ASSERT_NE(island.fsm.homeCollapseWork(), nullptr);
  advance(10);
  state.setAutoCloseInterval(30);
  EXPECT_DOUBLE_EQ(island.fsm.homeCollapseWork()->due() - now, 30);
  // countdown() gives the share of the delay still left: 1 when just armed, then 15 / 30 = 0.5
  // after 15 s, and -1 once no collapse is armed.
  EXPECT_NEAR(island.countdown(), 1.0, 1e-9);
  advance(15);
  EXPECT_NEAR(island.countdown(), 0.5, 1e-6);
  advance(15.1);
  EXPECT_EQ(state.mode, IslandMode::compact);
  EXPECT_EQ(island.countdown(), -1);
}

// While an approval is pending, neither a collapse request nor the passing of time closes the
// island. Escape still does, so the user is not stuck with it.
TEST_F(ControllerTest, AnApprovalHoldsTheIslandOpen) {
  restCompact();
  bus.post(lumkin::hookExpand);  // no screen: nothing
  EXPECT_EQ(state.mode, IslandMode::compact);
  state.pendingApproval = ApprovalInfo{.sessionId = "s", .tool = "Bash"};
  bus.post(lumkin::hookExpand, IslandView::approval);
  EXPECT_EQ(state.mode, IslandMode::expanded);
  EXPECT_EQ(state.view, IslandView::approval);
  EXPECT_EQ(island.fsm.state, State::home);
  bus.post(lumkin::islandCollapse);
  EXPECT_EQ(state.mode, IslandMode::expanded) << "a collapse request does not close a held island";
  advance(20);
  EXPECT_EQ(state.mode, IslandMode::expanded) << "nor do its timers";
  island.escapePressed();
  EXPECT_EQ(state.mode, IslandMode::compact) << "Escape closes it while the approval waits";
}

// Both Escape paths, the island's own and the global one, respect the pin. Once unpinned, the
// global one closes the island, and the keyboard is given back once in the whole test although
// Escape came three times.
TEST_F(ControllerTest, EscapeLeavesAPinnedIslandOpenWithoutAnApproval) {
  restCompact();
  island.openIsland();
  state.isPinned = true;
  island.escapePressed();
  EXPECT_EQ(state.mode, IslandMode::expanded);
  island.globalEscape();
  EXPECT_EQ(state.mode, IslandMode::expanded);
  state.isPinned = false;
  island.globalEscape();
  EXPECT_EQ(state.mode, IslandMode::compact);
  EXPECT_EQ(surface.keyResigned, 1);
}

TEST_F(ControllerTest, RevealFromHiddenPeeksUnlessMusicAsksSilently) {
  struct Case {
    std::string_view name;
    bool peek;
  };
  for (auto c : {Case{lumkin::hookReveal, true}, Case{lumkin::musicReveal, false}}) {
    // Timers go first, so that nothing left from the previous case can move the island during this
    // one.
    island.fsm.cancelTimers();
    island.fsm.transition(State::hidden);
    // Cleared after the move to hidden, so only sounds caused by the notice are counted.
    SoundEngine::shared().clear();
    bus.post(c.name);
    EXPECT_EQ(state.mode, IslandMode::compact) << c.name;
    // Both notices end in the compact mode, so the single sound is what tells a peek from a silent
    // reveal here.
    EXPECT_EQ(SoundEngine::shared().plays().size(), c.peek ? 1u : 0u) << c.name;
  }
}

TEST_F(ControllerTest, HotKeysOpenCloseAndMoveTheFocus) {
  restCompact();
  island.handleHotKey(ShortcutAction::toggleIsland);
  EXPECT_EQ(state.mode, IslandMode::expanded);
  // Opening by key also takes the keyboard; the count stays at one for this first press.
  EXPECT_EQ(surface.keyTaken, 1);
  island.handleHotKey(ShortcutAction::toggleIsland);
  EXPECT_EQ(state.mode, IslandMode::compact);
  island.handleHotKey(ShortcutAction::newSession);
  EXPECT_EQ(state.view, IslandView::launch);
  SoundEngine::shared().clear();
  island.handleHotKey(ShortcutAction::goToAlert);
  // There is no pill to go to yet, so the key answers with the error sound.
  EXPECT_EQ(SoundEngine::shared().plays(), (std::vector<std::string>{"error"}));
  // No focus is set here, and the next key lands on "b", so the walk starts as if from "a". Going
  // back twice then passes "a" and wraps to "c".
  state.tasks = {{.id = "a"}, {.id = "b", .pillBadge = PillBadge::finished}, {.id = "c"}};
  island.handleHotKey(ShortcutAction::nextPill);
  EXPECT_EQ(state.focusId, "b");
  // Moving the focus onto a pill clears its finished badge.
  EXPECT_FALSE(state.tasks[1].pillBadge.has_value());
  island.handleHotKey(ShortcutAction::prevPill);
  island.handleHotKey(ShortcutAction::prevPill);
  EXPECT_EQ(state.focusId, "c") << "wraps around";
  // Read before the key press, so the check holds whichever way the setting starts.
  const bool sound = state.soundEnabled();
  island.handleHotKey(ShortcutAction::muteToggle);
  EXPECT_EQ(state.soundEnabled(), !sound);
}

// Talking to the assistant hands over to the listening side and leaves the
// island as it was.
TEST_F(ControllerTest, TalkingToTheAssistantOpensACommandWindow) {
  restCompact();
  // With no handler set the key must do nothing; the count of one below comes from the second
  // press alone.
  island.handleHotKey(ShortcutAction::talkToOlvane);  // nothing to hand to
  int talks = 0;
  island.talkToAssistant = [&] { ++talks; };
  island.handleHotKey(ShortcutAction::talkToOlvane);
  EXPECT_EQ(talks, 1);
  EXPECT_EQ(state.mode, IslandMode::compact);
}

// The front-window hot key attaches the last other program's window to the
// prompt, or refuses with the error sound when there is none to attach.
TEST_F(ControllerTest, AttachingTheFrontWindowNeedsANamedProgram) {
  restCompact();
  // Replaces the reader used by the whole process. Only window 7 has a title; it is put back to
  // empty at the end so that later tests do not get this one.
  windowTitleReader() = [](unsigned long window) { return window == 7 ? std::string("notes.md — Editor") : ""; };
  struct Case {
    std::optional<RunningApp> app;
    bool attached;
  };
  // The second case has the same window, and so a readable title, but no program name: the missing
  // name alone makes it refuse.
  const Case cases[] = {
      {std::nullopt, false},
      {RunningApp{.window = 7, .appId = "editor", .name = ""}, false},  // no name to show
      {RunningApp{.window = 7, .pid = 12, .appId = "editor", .name = "Editor"}, true},
  };
  for (const Case& c : cases) {
    // Each case starts with nothing attached and no old sounds, so a refusal cannot pass or fail
    // on what the previous case left.
    state.promptContext.reset();
    state.lastExternalApp = c.app;
    SoundEngine::shared().clear();
    island.handleHotKey(ShortcutAction::attachFrontWindow);
    if (!c.attached) {
      EXPECT_EQ(SoundEngine::shared().plays(), (std::vector<std::string>{"error"}));
      EXPECT_FALSE(state.promptContext);
      EXPECT_EQ(state.mode, IslandMode::compact);
      // A refused case stops here, since the checks below need an attached context.
      continue;
    }
    ASSERT_TRUE(state.promptContext);
    EXPECT_EQ(state.promptContext->kind, PromptContext::Kind::window);
    EXPECT_EQ(state.promptContext->appName, "Editor");
    EXPECT_EQ(state.promptContext->title, "notes.md — Editor");
    EXPECT_FALSE(state.promptContext->url);
    EXPECT_EQ(state.view, IslandView::prompt);
    EXPECT_EQ(state.mode, IslandMode::expanded);
    // Only the first sound is compared: the confirmation comes before whatever else plays as the
    // island opens.
    EXPECT_EQ(SoundEngine::shared().plays().front(), "approve");
  }
  // The prompt tab attaches only when nothing is attached yet.
  state.promptContext = PromptContext{.kind = PromptContext::Kind::file, .name = "a.txt"};
  // An attached file is kept although a window is available; once the file is cleared, the same
  // call attaches the window, and with no last program it attaches nothing.
  attachWindowContext(state);
  EXPECT_EQ(state.promptContext->name, "a.txt");
  state.promptContext.reset();
  attachWindowContext(state);
  EXPECT_EQ(state.promptContext->appName, "Editor");
  state.promptContext.reset();
  state.lastExternalApp.reset();
  attachWindowContext(state);
  EXPECT_FALSE(state.promptContext);
  windowTitleReader() = nullptr;
}

// Pemma's own windows never become the last other program.
TEST_F(ControllerTest, AQuestionCardSizesTheIslandByItsQuestion) {
  // Long texts make the card tall: a question of 300 characters and three options with
  // descriptions of 100 characters each.
  nlohmann::json option = {{"label", "x"}, {"description", std::string(100, 'd')}};
  auto question = AskQuestion::parse({{"questions", {{{"question", std::string(300, 'q')}, {"header", "Tag"},
                                                      {"options", {option, option, option}}, {"multiSelect", true}}}}});
  ASSERT_TRUE(question.has_value());
  state.mode = IslandMode::expanded;
  state.view = IslandView::overview;
  // The baseline: a pending question must not change the height while the overview is on show.
  const double overview = island.islandRect().h;
  // The pending question sets the card's height (QuestionLayout), as the hook server assigns it.
  state.pendingQuestion = question;
  EXPECT_DOUBLE_EQ(island.islandRect().h, overview) << "only the question screen takes the card's height";
  state.view = IslandView::question;
  // This height belongs to exactly the question built above; changing its text, its options or the
  // card's layout changes the number.
  EXPECT_DOUBLE_EQ(island.islandRect().h, 443);
  state.pendingQuestion.reset();
  EXPECT_NE(island.islandRect().h, 443);
}

// The second argument is this program's own process id. A window with the same id gives nothing;
// one with another id, or with none, is kept.
TEST(FrontApp, OwnWindowsAreNotExternal) {
  using platform::desktop::active_window::Window;
  EXPECT_FALSE(externalApp(Window{.id = 1, .pid = 50}, 50));
  auto other = externalApp(Window{.id = 2, .pid = 51, .app_id = "xterm", .app_name = "XTerm"}, 50);
  ASSERT_TRUE(other);
  // Fields in order: window, process id, app id, name.
  EXPECT_EQ(*other, (RunningApp{2, 51, "xterm", "XTerm"}));
  EXPECT_TRUE(externalApp(Window{.id = 3}, 50)) << "a program that gave no process id is kept";
}

TEST_F(ControllerTest, PausedPollingSamplesNothingUntilResumed) {
  restCompact();
  island.startPolling();
  island.pausePolling();
  // Set directly rather than through pointAt(), which samples by itself and would get round the
  // pause.
  surface.at = {{800, 10}};
  advance(1);
  EXPECT_FALSE(island.wasInIsland());
  island.resumePolling();
  // Longer than the slowest polling interval of 0.125 s, so at least one sample falls within it.
  advance(0.2);
  EXPECT_TRUE(island.wasInIsland());
}

// No own settings window is set here, so each request ends in a beep: one through the bus, one
// through the delegate. The request closes an open island first, unless an approval holds it.
TEST_F(ControllerTest, SettingsRequestCollapsesFirstAndBeepsWhenTarnwickIsAway) {
  AppDelegate delegate(state, bus, island, nullptr);
  int beeps = 0;
  delegate.beep = [&] { ++beeps; };
  // Starts the greeting itself, which is why the test waits it out here instead of calling
  // restCompact().
  delegate.setupIsland();
  advance(GREETING_SECONDS + 0.7);
  delegate.openIsland();
  bus.post(lumkin::openFullSettings);
  EXPECT_EQ(state.mode, IslandMode::compact);
  EXPECT_EQ(beeps, 1);
  state.pendingApproval = ApprovalInfo{};
  bus.post(lumkin::hookExpand, IslandView::approval);
  delegate.openSettings();
  EXPECT_EQ(state.mode, IslandMode::expanded) << "an approval keeps the island open";
  EXPECT_EQ(beeps, 2);
}

TEST_F(ControllerTest, ASettingsRequestBesideTarnwickOpensPemmasOwnWindow) {
  // Beside Tarnwick: its inbox and its process id (this process stands in).
  tw_test::TempHome dir;
  ::setenv("TARNWICK_PEMMA_INBOX", (dir.path() / "inbox").c_str(), 1);
  ::setenv("TARNWICK_PID", std::to_string(::getpid()).c_str(), 1);
  setLinkKey(link_test::KEY);
  AppDelegate delegate(state, bus, island, nullptr);
  int beeps = 0, ownWindow = 0;
  std::vector<std::optional<std::string>> sections;
  delegate.beep = [&] { ++beeps; };
  // Records the section along with the call: a request without a payload must arrive as no
  // section, not as an empty name.
  delegate.showOwnSettings = [&](std::optional<std::string> section) {
    ++ownWindow;
    sections.push_back(std::move(section));
  };
  delegate.setupIsland();
  bus.post(lumkin::openFullSettings);
  delegate.openSettings();
  // A card's link names its section (WhatsApp's "Settings…").
  bus.post(lumkin::openFullSettings, std::string("integrations"));
  EXPECT_EQ(ownWindow, 3) << "the island's gear and keys, the tray and a card";
  EXPECT_EQ(sections, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, "integrations"}));
  EXPECT_EQ(beeps, 0);
  std::error_code ec;
  // A folder that was not created and one that is empty both mean that no message was left. The
  // error code keeps the file checks from throwing.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "inbox", ec) &&
               !std::filesystem::is_empty(dir.path() / "inbox", ec))
      << "Tarnwick is not asked: Pemma's settings live in Pemma";
  // The key is kept outside the fixture, so it is cleared for the tests that follow.
  setLinkKey(std::nullopt);
}

TEST(MondayRecap, DueOnMondayMorningsWithNothingWaiting) {
  struct Case {
    int wday, hour;
    bool pending;
    bool due;
  };
  // The hour counts from 8 in the morning, the day must be Monday, and a pending request blocks
  // even a late hour of the right day.
  const Case cases[] = {{1, 8, false, true}, {1, 7, false, false}, {2, 9, false, false}, {1, 23, true, false}};
  for (auto c : cases) {
    std::tm t{};
    // Years count from 1900, months and days of the year from 0. The date stays the same in every
    // case while wday changes, so the Tuesday case shows that the weekday field decides, not the
    // date.
    t.tm_year = 126;  // 2026
    t.tm_mon = 11;
    t.tm_mday = 14;   // a Monday
    t.tm_wday = c.wday;
    t.tm_yday = 347;
    t.tm_hour = c.hour;
    auto week = mondayRecapWeek(t, c.pending);
    EXPECT_EQ(week.has_value(), c.due) << c.wday << " " << c.hour;
    if (week) {
      // The ISO week of the Monday itself: it is day 348 of the year, and (348 - 1 + 10) / 7 = 51.
      EXPECT_EQ(*week, "2026-W51");
    }
  }
}

TEST_F(ControllerTest, WithTheUpdateHintOnTheIslandOpensOnTheUpdateCard) {
  restCompact();
  MacUpdater updater;
  const std::string list = nlohmann::json::array(
      {{{"tag_name", "v99.0"}, {"html_url", "https://github.com/o/r/releases/tag/v99.0"},
        {"assets", {{{"name", std::string(MacUpdate::archiveName)}, {"browser_download_url", "https://github.com/o/r/a.zip"}},
                    {{"name", std::string(MacUpdate::signatureName)}, {"browser_download_url", "https://github.com/o/r/a.sig"}}}}}})
                               .dump();
  // The fake fetch ignores the address and answers within the call, so the result is there as soon
  // as check() returns, without moving the clock.
  updater.attach(state, defaults, bus, {.fetch = [&](const std::string&, auto done) { done(UpdateAnswer{200, list}); },
                                        .releasesURL = "https://api.github.com/repos/o/r/releases?per_page=20"});
  // A plain pointer to a local object. The island outlives the test's body, so the pointer is
  // cleared at the end, before the updater is gone.
  island.screens.updater = &updater;
  defaults.setBool("updateCheckConsent", true);
  state.pendingQuestion = AskQuestion{};  // the release is found while a question waits: no announcement
  updater.check(false);
  state.pendingQuestion.reset();
  ASSERT_TRUE(updater.hintActive());
  // The release is known and hinted at, but the phase is still idle; opening the island is what
  // moves it to available and shows the card.
  EXPECT_EQ(updater.phase().kind, UpdatePhase::Kind::idle);
  island.handleHotKey(ShortcutAction::toggleIsland);  // opens on the default screen
  EXPECT_EQ(state.mode, IslandMode::expanded);
  EXPECT_EQ(state.view, IslandView::update);
  EXPECT_EQ(updater.phase().kind, UpdatePhase::Kind::available);
  // The leading "v" of the tag is dropped.
  EXPECT_EQ(updater.available()->version, "99.0");
  updater.later();
  EXPECT_FALSE(updater.hintActive());
  ASSERT_EQ(state.mode, IslandMode::compact) << "Later closes the island";
  island.handleHotKey(ShortcutAction::toggleIsland);
  EXPECT_EQ(state.view, IslandView::empty) << "put off: the usual screen";
  island.screens.updater = nullptr;
}

TEST_F(ControllerTest, TheMondayCheckOpensLastWeeksRecapOnceAWeek) {
  std::tm monday{};
  monday.tm_year = 126;  // Monday 14 December 2026, 09:00 local time
  monday.tm_mon = 11;
  monday.tm_mday = 14;
  monday.tm_hour = 9;
  // Leaves it to mktime to work out whether daylight saving time applies.
  monday.tm_isdst = -1;
  // Calendar time for the delegate, separate from the rig's clock, which this name hides.
  // advance() moves the rig's timers but not this value, so the steps below add to it by hand.
  std::time_t now = std::mktime(&monday);
  AppDelegate delegate(state, bus, island, nullptr);
  delegate.defaults = &defaults;
  delegate.clock = [&] { return now; };
  int opened = 0;
  // Counts only requests for the recap screen; the notice can carry other screens or none.
  bus.observe(lumkin::hookExpand, [&](const BusObject& o) {
    if (const auto* view = std::get_if<IslandView>(&o); view && *view == IslandView::recap) ++opened;
  });
  delegate.setupIsland();
  advance(GREETING_SECONDS + 0.3);
  EXPECT_EQ(opened, 1) << "the greeting's end runs the check";
  EXPECT_EQ(state.view, IslandView::recap);
  EXPECT_EQ(state.mode, IslandMode::expanded);
  // The week is stored as year times 100 plus week number: 2026 * 100 + 51.
  EXPECT_EQ(defaults.integerValue("recapLastShownWeek"), 202651);

  // Hours add up from step to step, and opened is the running total. From Monday 09:00: 12:00,
  // Tuesday 12:00, then 139 hours on to next Monday 07:00, then 09:00 for three steps, and 10:00.
  struct Step {
    const char* name;
    double hoursLater;
    bool waiting, recording;
    int opened;
  } steps[] = {
      {"the same Monday again", 3, false, true, 1},
      {"Tuesday", 24, false, true, 1},
      {"next Monday at 07:00", 6 * 24 - 5, false, true, 1},
      {"next Monday with an approval waiting", 2, true, true, 1},
      {"next Monday with the recap switched off", 0, false, false, 1},
      {"next Monday", 0, false, true, 2},
      {"next Monday an hour later", 1, false, true, 2},
  };
  // The refused steps must not mark the week as shown: at the same 09:00 the recap is held back
  // twice, then still opens once nothing stands in its way. The last step shows that it does not
  // open again that week.
  for (const Step& step : steps) {
    now += static_cast<std::time_t>(step.hoursLater * 3600);
    state.pendingApproval = step.waiting ? std::optional(ApprovalInfo{}) : std::nullopt;
    defaults.setBool("recapEnabled", step.recording);
    bus.post(lumkin::checkMondayRecap);
    advance(0.1);
    EXPECT_EQ(opened, step.opened) << step.name;
  }
}

}  // namespace
}  // namespace pemma

namespace pemma {
namespace {

TEST_F(ControllerTest, VoiceNoticesOpenAndCloseTheListeningState) {
  struct Case {
    bool fromHome;
    BusObject woke;
    State after;
    std::vector<std::string> sounds;
  };
  // A plain wake plays a tick, and one marked "direct" is silent. The state expected afterwards is
  // the one listening began from, small or open.
  const Case cases[] = {
      {false, BusObject{}, State::petit, {"tick"}},
      {false, BusObject{std::string("direct")}, State::petit, {}},
      {true, BusObject{}, State::home, {"tick"}},
  };
  for (const Case& c : cases) {
    restCompact();
    if (c.fromHome) island.fsm.click();
    // Cleared after the greeting and the click, so only the wake's own sounds are compared.
    SoundEngine::shared().clear();
    bus.post(lumkin::voiceWoke, c.woke);
    EXPECT_EQ(island.fsm.state, State::listening);
    EXPECT_EQ(SoundEngine::shared().plays(), c.sounds);
    bus.post(lumkin::voiceFinished, std::string("open the mail"));
    EXPECT_EQ(island.fsm.state, State::listening) << "a command is answered before the island leaves listening";
    // The notice with the spoken command leaves the island listening; this separate call ends it
    // and returns to the earlier state.
    island.fsm.voiceFinished();  // the voice turn's dismissal
    EXPECT_EQ(island.fsm.state, c.after);
    // Closes the island again, so the next case does not begin from an open one.
    island.fsm.collapse();
  }
}

}  // namespace
}  // namespace pemma
