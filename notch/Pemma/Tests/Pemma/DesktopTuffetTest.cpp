// The desktop mascot's phases on a fixed clock, with its real window on a
// private X server: the flight out and its landing, alerts that call it in
// (answered before it goes, during its flight in, or once it is in), the
// drop of a mascot dragged out of the island, the flight home, and the
// pause while the screen is locked.

#include <gtest/gtest.h>

#include <Pemma/Mascot/DesktopTuffet.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Questions/AskQuestion.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>

#include <X11/Xlib.h>
#include <platform/x11_names.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <thread>

#include "private_x.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

class DesktopTuffetTest : public ::testing::Test {
 protected:
  tw_test::PrivateX x{"1600x1000x24"};
  tw_test::TempHome home;
  double now = 1000;
  MainQueue queue{[this] { return now; }};
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  Bus bus;
  std::unique_ptr<DesktopTuffet> mascot;

  void SetUp() override {
    if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
    SoundEngine::shared().clear();
    defaults.setDouble("desktopTuffetX", 300);
    defaults.setDouble("desktopTuffetY", 400);
    mascot = std::make_unique<DesktopTuffet>(state, queue, bus);
    // The island's mascot hangs from the top of the screen, centred.
    mascot->setIsland({[] { return std::pair{740.0, 0.0}; }, {}, {}});
  }
  void TearDown() override { mascot.reset(); }

  void advance(double seconds) {
    for (double left = seconds; left > 1e-9; left -= 0.02) {
      now += std::min(0.02, left);
      queue.runReady();
    }
  }
  void alert(bool on) {
    if (on)
      state.pendingApproval = ApprovalInfo{};
    else
      state.pendingApproval.reset();
  }
  /// The window's top left on the screen; none without a window.
  std::optional<std::pair<int, int>> placed() {
    if (mascot->window() == 0) return std::nullopt;
    XWindowAttributes a{};
    XSync(x.x(), False);
    if (!XGetWindowAttributes(x.x(), mascot->window(), &a)) return std::nullopt;
    return std::pair{a.x, a.y};
  }
  /// Runs the mascot's frames a few milliseconds of its clock at a time
  /// until `done` holds (events from the X server arrive in real time);
  /// false when it does not within 20 s.
  template <typename F>
  bool until(F done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      // Small steps: the events are read at the next frame, and two clicks
      // must stay well inside the double-click time.
      now += 0.002;
      queue.runReady();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  /// A left press at (`px`, `py`) read by the mascot.
  bool pressAt(int px, int py) {
    x.move(px, py);
    x.button(true);
    return until([&] { return mascot->pressed(); });
  }
  /// The left button let go at the pointer, read by the mascot.
  bool letGo() {
    x.button(false);
    return until([&] { return !mascot->pressed(); });
  }
  long slaps() const { return std::ranges::count(SoundEngine::shared().plays(), std::string("slap")); }
  void landOnDesktop() {
    defaults.setBool("tuffetOnDesktop", true);
    mascot->launchIfNeeded();
    advance(0.5);
    ASSERT_EQ(mascot->phase(), DesktopPhase::onDesktop);
  }
};

TEST_F(DesktopTuffetTest, TheFlightOutLandsAtTheSavedPlaceIn045Seconds) {
  mascot->launchIfNeeded();
  EXPECT_EQ(mascot->window(), 0u) << "the desktop mode is off";
  EXPECT_EQ(mascot->phase(), DesktopPhase::home);

  defaults.setBool("tuffetOnDesktop", true);
  mascot->launchIfNeeded();
  EXPECT_EQ(mascot->phase(), DesktopPhase::flyingOut);
  EXPECT_TRUE(state.tuffetOnDesktop);
  EXPECT_EQ(placed(), (std::pair{740, 0})) << "it sets off from the island";
  EXPECT_EQ(mascot->frame().alpha, 0);
  advance(0.22);
  const auto mid = placed();
  ASSERT_TRUE(mid);
  EXPECT_GT(mid->first, 300);
  EXPECT_LT(mid->first, 740);
  EXPECT_GT(mascot->frame().alpha, 0.2);
  EXPECT_EQ(mascot->phase(), DesktopPhase::flyingOut);
  advance(0.26);
  EXPECT_EQ(mascot->phase(), DesktopPhase::onDesktop);
  EXPECT_EQ(placed(), (std::pair{300, 1000 - 400 - 120}));
  EXPECT_EQ(mascot->frame().alpha, 1);
}

TEST_F(DesktopTuffetTest, AnAlertCallsItInAndItsAnswerSendsItOutAgain) {
  landOnDesktop();
  alert(true);
  advance(0.05);
  EXPECT_EQ(mascot->phase(), DesktopPhase::retracting) << "surprised first";
  EXPECT_EQ(placed(), (std::pair{300, 480}));
  advance(0.45);
  EXPECT_TRUE(mascot->flying()) << "then on its way in";
  advance(0.15);
  EXPECT_NE(placed(), (std::pair{300, 480}));
  advance(0.35);
  EXPECT_EQ(mascot->phase(), DesktopPhase::atNotchForAlert);
  EXPECT_EQ(mascot->window(), 0u);
  EXPECT_FALSE(state.tuffetOnDesktop);
  EXPECT_EQ(defaults.boolValue("tuffetOnDesktop"), true) << "the mode stays on";
  alert(false);
  advance(0.5);
  EXPECT_EQ(mascot->window(), 0u) << "0.6 s after the answer, not before";
  advance(0.3);
  EXPECT_EQ(mascot->phase(), DesktopPhase::flyingOut);
  advance(0.5);
  EXPECT_EQ(mascot->phase(), DesktopPhase::onDesktop);
  EXPECT_EQ(placed(), (std::pair{300, 480}));
}

// A question waiting for the user is an alert as an approval is.
TEST_F(DesktopTuffetTest, AQuestionCallsItInAndItsEndSendsItOutAgain) {
  landOnDesktop();
  using nlohmann::json;
  const json options = json::array({{{"label", "yes"}}, {{"label", "no"}}});
  state.pendingQuestion =
      AskQuestion::parse({{"questions", json::array({{{"question", "Deploy now?"}, {"options", options}}})}});
  ASSERT_TRUE(state.pendingQuestion.has_value());
  advance(0.05);
  EXPECT_EQ(mascot->phase(), DesktopPhase::retracting);
  advance(1);
  EXPECT_EQ(mascot->phase(), DesktopPhase::atNotchForAlert);
  EXPECT_EQ(mascot->window(), 0u);
  state.pendingQuestion.reset();
  advance(0.8);
  EXPECT_EQ(mascot->phase(), DesktopPhase::flyingOut);
  advance(0.5);
  EXPECT_EQ(placed(), (std::pair{300, 480}));
}

TEST_F(DesktopTuffetTest, AnAlertAnsweredBeforeItGoesLeavesItOnTheDesktopForTheNextOne) {
  landOnDesktop();
  alert(true);
  advance(0.1);
  alert(false);
  advance(0.1);
  EXPECT_EQ(mascot->phase(), DesktopPhase::alertResolvedDuringRetract);
  advance(0.4);
  EXPECT_EQ(mascot->phase(), DesktopPhase::onDesktop);
  EXPECT_FALSE(mascot->flying());
  EXPECT_NE(mascot->window(), 0u);
  // Still watching: the next alert calls it in.
  alert(true);
  advance(1.2);
  EXPECT_EQ(mascot->phase(), DesktopPhase::atNotchForAlert);
  EXPECT_EQ(mascot->window(), 0u);
}

TEST_F(DesktopTuffetTest, AnAlertAnsweredDuringTheFlightInSendsItStraightOut) {
  landOnDesktop();
  alert(true);
  advance(0.6);  // surprised, and on its way in
  ASSERT_TRUE(mascot->flying());
  alert(false);
  advance(0.1);
  EXPECT_EQ(mascot->phase(), DesktopPhase::alertResolvedDuringRetract);
  advance(0.3);
  EXPECT_EQ(mascot->phase(), DesktopPhase::flyingOut) << "out again as soon as it arrived";
  advance(0.5);
  EXPECT_EQ(mascot->phase(), DesktopPhase::onDesktop);
}

TEST_F(DesktopTuffetTest, ALaunchWithAnAlertPendingWaitsInTheIsland) {
  defaults.setBool("tuffetOnDesktop", true);
  alert(true);
  mascot->launchIfNeeded();
  EXPECT_EQ(mascot->phase(), DesktopPhase::atNotchForAlert);
  EXPECT_EQ(mascot->window(), 0u);
  advance(2);
  EXPECT_EQ(mascot->window(), 0u);
  alert(false);
  advance(0.8);
  EXPECT_EQ(mascot->phase(), DesktopPhase::flyingOut);
}

TEST_F(DesktopTuffetTest, ADragOutOfTheIslandGrowsFromTheGhostWhereItIsLetGo) {
  const Rect ghost{766.67, 566.67, 66.67, 66.67};
  mascot->install(ghost, {800, 600});
  EXPECT_EQ(mascot->phase(), DesktopPhase::home) << "home until it lands";
  EXPECT_FALSE(state.tuffetOnDesktop);
  EXPECT_NEAR(mascot->frame().side, 66.67, 0.01);
  EXPECT_EQ(SoundEngine::shared().plays(), std::vector<std::string>{"pop"});
  // Dropped again while it drops: refused.
  const auto window = mascot->window();
  mascot->install(std::nullopt, {100, 100});
  EXPECT_EQ(mascot->window(), window);
  double largest = 0;
  for (int i = 0; i < 15; ++i) {
    advance(0.02);
    largest = std::max(largest, mascot->frame().side);
  }
  EXPECT_GT(largest, 120) << "it overshoots and settles";
  advance(0.1);
  EXPECT_EQ(mascot->phase(), DesktopPhase::onDesktop);
  EXPECT_TRUE(state.tuffetOnDesktop);
  EXPECT_EQ(placed(), (std::pair{740, 540}));
  EXPECT_EQ(defaults.boolValue("tuffetOnDesktop"), true);
  EXPECT_EQ(defaults.doubleValue("desktopTuffetX"), 740.0);
  EXPECT_EQ(defaults.doubleValue("desktopTuffetY"), 340.0);
  mascot->install(std::nullopt, {100, 100});
  EXPECT_EQ(placed(), (std::pair{740, 540})) << "one mascot on the desktop";
}

TEST_F(DesktopTuffetTest, TheFlightHomeGoesIntoTheIslandThenTurnsTheModeOff) {
  landOnDesktop();
  SoundEngine::shared().clear();
  mascot->flyHome();
  EXPECT_EQ(mascot->phase(), DesktopPhase::home);
  EXPECT_NE(mascot->window(), 0u) << "seen going in";
  advance(0.3);
  ASSERT_TRUE(placed());
  EXPECT_LT(placed()->second, 480);
  EXPECT_TRUE(SoundEngine::shared().plays().empty());
  advance(0.2);
  EXPECT_EQ(mascot->window(), 0u);
  EXPECT_EQ(SoundEngine::shared().plays(), std::vector<std::string>{"peek"});
  EXPECT_FALSE(state.tuffetOnDesktop);
  EXPECT_EQ(defaults.boolValue("tuffetOnDesktop"), false);
  EXPECT_EQ(defaults.doubleValue("desktopTuffetX"), 300.0) << "the place stays";
}

TEST_F(DesktopTuffetTest, NothingMovesWhileTheScreenIsLocked) {
  defaults.setBool("tuffetOnDesktop", true);
  mascot->launchIfNeeded();
  advance(0.1);
  mascot->setScreenSleeping(true);
  const auto stopped = placed();
  advance(1);
  EXPECT_EQ(placed(), stopped) << "no frame while locked";
  mascot->setScreenSleeping(false);
  advance(0.1);
  EXPECT_EQ(mascot->phase(), DesktopPhase::onDesktop);
  EXPECT_EQ(placed(), (std::pair{300, 480}));
}

TEST_F(DesktopTuffetTest, AnAgentFinishingWhileItIsOutMakesItHappy) {
  landOnDesktop();
  ASSERT_NE(mascot->engine(), nullptr);
  EXPECT_NE(mascot->engine()->eyeOverride, EyeShape::happy);
  state.stateOverride = BotState::finished;
  advance(0.05);
  EXPECT_EQ(mascot->engine()->eyeOverride, EyeShape::happy);
  EXPECT_NEAR(mascot->engine()->eyeOverrideUntil - now, 1.2, 0.06);
  // Happy for 1.2 s, then its own eyes again.
  advance(1.3);
  EXPECT_NE(mascot->engine()->eyeOverride, EyeShape::happy);
}

// The press, motion and release rules on the mascot's clock, through the
// real window's input. The panel sits at (300, 480), its centre at (360, 540).
TEST_F(DesktopTuffetTest, APressThatMovesThreePointsOrLessIsAClickThatSlapsOnceTheDoubleClickTimeHasPassed) {
  landOnDesktop();
  ASSERT_DOUBLE_EQ(mascot->doubleClickTime(), 0.4) << "no desktop settings on the private server";
  ASSERT_TRUE(pressAt(360, 540));
  x.move(362, 542);  // 2.8 points: still a press
  ASSERT_TRUE(letGo());
  EXPECT_FALSE(mascot->dragging());
  EXPECT_EQ(mascot->origin().x, 300);
  EXPECT_EQ(mascot->origin().y, 400);
  advance(0.25);
  EXPECT_EQ(slaps(), 0) << "a second click could still come";
  advance(0.25);
  EXPECT_EQ(slaps(), 1);
  // Clicks further apart than the double-click time slap once each; the
  // third within 1.7 s makes it dizzy.
  int dizzy = 0;
  const int token = bus.observe(lumkin::botDizzy, [&](const BusObject&) { ++dizzy; });
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(pressAt(360, 540));
    ASSERT_TRUE(letGo());
    advance(0.5);
  }
  bus.remove(token);
  EXPECT_EQ(slaps(), 3);
  EXPECT_EQ(dizzy, 1);
  EXPECT_EQ(mascot->phase(), DesktopPhase::onDesktop);
}

TEST_F(DesktopTuffetTest, ADoubleClickSendsItHomeWithoutASlap) {
  landOnDesktop();
  ASSERT_TRUE(pressAt(360, 540));
  ASSERT_TRUE(letGo());
  ASSERT_TRUE(pressAt(360, 540));
  ASSERT_TRUE(letGo());
  EXPECT_EQ(mascot->phase(), DesktopPhase::home);
  advance(0.6);
  EXPECT_EQ(mascot->window(), 0u);
  EXPECT_EQ(slaps(), 0);
  EXPECT_EQ(defaults.boolValue("tuffetOnDesktop"), false);
}

TEST_F(DesktopTuffetTest, ADragFollowsThePointerInsideTheVisibleFrameAndTheReleaseStoresThePlace) {
  landOnDesktop();
  ASSERT_TRUE(pressAt(360, 540));
  x.move(363, 540);  // 3 points: not yet a drag
  x.move(410, 510);
  ASSERT_TRUE(until([&] { return mascot->dragging() && mascot->origin().x == 350; }));
  EXPECT_EQ(mascot->origin().y, 430) << "30 points up";
  EXPECT_EQ(placed(), (std::pair{350, 450}));
  // The pointer stays on the mascot's centre as it is dragged: no hover.
  advance(1);
  EXPECT_NEAR(mascot->hoverScale(), 1, 0.005) << "no hover while dragged";
  EXPECT_TRUE(mascot->dragging());
  // Past the right edge: 24 points in from it; let go off the mascot.
  x.move(1599, 510);
  ASSERT_TRUE(until([&] { return mascot->origin().x == 1600 - 120 - 24; }));
  ASSERT_TRUE(letGo());
  EXPECT_FALSE(mascot->dragging());
  EXPECT_EQ(defaults.doubleValue("desktopTuffetX"), 1456);
  EXPECT_EQ(defaults.doubleValue("desktopTuffetY"), 430);
  advance(0.5);
  EXPECT_EQ(slaps(), 0) << "a drag is no click";
  // Motion with no press on the mascot moves nothing.
  x.move(700, 700);
  advance(0.2);
  EXPECT_EQ(mascot->origin().x, 1456);
}

TEST_F(DesktopTuffetTest, ThePollGrowsItUnderThePointerAndLetsItDozeWhenThePointerIsFar) {
  landOnDesktop();
  x.move(360 + 28, 540);  // on the grab circle's edge
  advance(1);
  EXPECT_NEAR(mascot->hoverScale(), 1.07, 0.005);
  EXPECT_FALSE(mascot->dozing()) << "the pointer is near";
  x.move(360 + 29, 540 + 5);  // 29.4 points: off the circle, still near
  advance(1);
  EXPECT_NEAR(mascot->hoverScale(), 1, 0.005);
  EXPECT_FALSE(mascot->dozing());
  // No agent has been busy: 150 points away it falls asleep at the next frame.
  x.move(360 + 150, 540);
  advance(0.05);
  EXPECT_TRUE(mascot->dozing());
  EXPECT_EQ(mascot->engine()->state, BotState::sleeping);
  x.move(360 + 149, 540);
  advance(0.05);
  EXPECT_FALSE(mascot->dozing());
  // A busy agent keeps it awake for 120 s after it was last seen busy.
  state.stateOverride = BotState::working;
  advance(0.05);
  state.stateOverride.reset();
  x.move(900, 900);
  advance(119);
  EXPECT_FALSE(mascot->dozing());
  advance(1.2);
  EXPECT_TRUE(mascot->dozing());
}

}  // namespace
}  // namespace pemma
