// The caption's keeper over a stand-in window and a hand-driven clock: one
// window for every show, the delayed hide a show cancels (also during the
// fade-out), collapse on hide and on a press elsewhere, the live words, the
// offset moving with the island, and the mouse rule as the pointer moves.

#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Voice/VoiceCaptionManager.hpp>

#include <gtest/gtest.h>

namespace pemma {
namespace {

// Records what the manager asks of its window so that tests can read it back. Nothing here takes
// time: fadeTo stores the target alpha at once and drops the duration, so a window that is still
// fading has alpha 0 while shown is still true.
struct FakePanel : VoiceCaptionPanel {
  bool shown = false;
  Rect placed{0, 0, 400, 740};
  double alpha = -1;
  int frames = 0, fronts = 0;
  // Empty until the first write. An empty optional does not equal false, so comparing with false
  // also proves that a write took place.
  std::optional<bool> accepts;
  int acceptWrites = 0;
  std::optional<std::pair<double, double>> at;
  void orderFront() override { shown = true; ++fronts; }
  void orderOut() override { shown = false; }
  bool isShown() const override { return shown; }
  void setFrame(const Rect& f) override { placed = f; ++frames; }
  Rect frame() const override { return placed; }
  void fadeTo(double a, double) override { alpha = a; }
  void setAcceptsMouse(bool a) override { accepts = a; ++acceptWrites; }
  std::optional<std::pair<double, double>> pointer() const override { return at; }
};

struct CaptionFixture : ::testing::Test {
  double clock = 100;
  // Members are built from top to bottom and destroyed in reverse, so the clock exists before the
  // queue that reads it, and what the callbacks use outlives the manager.
  MainQueue queue{[this] { return clock; }};
  bool enabled = true;
  int made = 0;
  FakePanel* panel = nullptr;
  VoiceCaptionGeometry geometry{IslandPlacement::notch, {0, 0, 1600, 1000}, {700, 0, 200, 36}, 36, 32,
                                IslandMode::compact};
  VoiceCaptionManager manager{queue,
                              {.enabled = [this] { return enabled; },
                               .makePanel =
                                   [this] {
                                     ++made;
                                     auto p = std::make_unique<FakePanel>();
                                     // Only a borrowed pointer, as ownership leaves with the
                                     // return. It stays null until a window is made, so a test
                                     // must show the caption before it reads panel.
                                     panel = p.get();
                                     return p;
                                   },
                               .geometry = [this] { return geometry; }}};
  // The clock moves before the queue runs. A hide takes two passes in these tests: one to start
  // the fade, one to take the window away.
  void pass(double seconds) {
    clock += seconds;
    queue.runReady();
  }
};

TEST_F(CaptionFixture, OneWindowPlacedUnderTheNotchAndFadedIn) {
  manager.show();
  ASSERT_EQ(made, 1);
  EXPECT_TRUE(panel->shown);
  EXPECT_EQ(panel->alpha, 1);
  EXPECT_TRUE(manager.state.isVisible);
  EXPECT_EQ(panel->placed, (Rect{600, 0, 400, 740}));
  EXPECT_EQ(manager.state.topOffset, 42);  // max(36, 32) + 6
  manager.hide(0);
  pass(0.01);
  EXPECT_FALSE(manager.state.isVisible);
  EXPECT_EQ(panel->alpha, 0);
  EXPECT_TRUE(panel->shown);  // still fading
  pass(0.25);
  EXPECT_FALSE(panel->shown);
  manager.show();
  EXPECT_EQ(made, 1);
  EXPECT_EQ(panel->fronts, 2);
}

TEST_F(CaptionFixture, CaptionsOffShowNothing) {
  enabled = false;
  manager.show();
  EXPECT_EQ(made, 0);
  EXPECT_FALSE(manager.state.isVisible);
  // The state still takes words while captions are off; only the window is withheld.
  manager.setUserLine("add claude");
  manager.appendResponse("Done.");
  EXPECT_EQ(manager.state.responseLine, "Done.");
}

TEST_F(CaptionFixture, AShowBeforeTheDelayedHideKeepsTheCaption) {
  struct Case {
    const char* name;
    double showAfter;  // seconds after the 2 s hide was asked
  };
  // The hide is due at 2 s, so 1.5 falls before it and 2.1 falls 0.1 s into the fade, with the
  // window still up. Different work is pending in each case, and the show must cancel either.
  const Case cases[] = {{"during the delay", 1.5}, {"during the fade-out", 2.1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager.show();
    manager.state.isExpanded = true;
    manager.hide(2);
    EXPECT_FALSE(manager.state.isExpanded);  // collapsed at once
    EXPECT_TRUE(manager.state.isVisible);
    pass(c.showAfter);
    manager.show();
    // Long enough for a leftover hide or fade end to run if the show had not cancelled it.
    pass(5);
    EXPECT_TRUE(manager.state.isVisible);
    EXPECT_TRUE(panel->shown);
    EXPECT_EQ(panel->alpha, 1);
    manager.hide(0);
    pass(0.01);
    pass(1);
    // The next case reuses this window, so the test stops here if it did not go away.
    ASSERT_FALSE(panel->shown);
  }
}

TEST_F(CaptionFixture, TapsAndPressesElsewhere) {
  manager.show();
  manager.tap(false);  // two lines or fewer: nothing to expand
  EXPECT_FALSE(manager.state.isExpanded);
  manager.tap(true);
  EXPECT_TRUE(manager.state.isExpanded);
  manager.clickElsewhere();
  EXPECT_FALSE(manager.state.isExpanded);
  manager.tap(true);
  manager.tap(true);
  EXPECT_FALSE(manager.state.isExpanded);
  manager.tap(true);
  manager.setUserLine("next");
  EXPECT_FALSE(manager.state.isExpanded);
}

TEST_F(CaptionFixture, LiveWordsWhileListening) {
  manager.state.liveLine = "left over";
  manager.engineChanged(true, "");
  EXPECT_TRUE(manager.state.isListening);
  EXPECT_EQ(manager.state.liveLine, "");
  manager.engineChanged(true, "open the");
  EXPECT_EQ(manager.state.liveLine, "open the");
  // The text that arrives with the end of listening is not copied, so the last live words stay.
  manager.engineChanged(false, "open the mail");
  EXPECT_FALSE(manager.state.isListening);
  EXPECT_EQ(manager.state.liveLine, "open the");
}

TEST_F(CaptionFixture, TheOffsetFollowsTheIslandAndShrinkingIsClosing) {
  manager.show();
  geometry.mode = IslandMode::expanded;
  geometry.islandHeight = 300;
  manager.islandChanged();
  EXPECT_EQ(manager.state.topOffset, 306);
  EXPECT_FALSE(manager.lastMoveClosing());
  geometry.islandHeight = 900;
  manager.islandChanged();
  // 900 + 6 would be 906, which is held to the limit of 440.
  EXPECT_EQ(manager.state.topOffset, 440);
  geometry.mode = IslandMode::compact;
  geometry.islandHeight = 36;
  manager.islandChanged();
  EXPECT_EQ(manager.state.topOffset, 42);
  // The offset fell from 440 to 42, which counts as closing; the earlier growth from 42 to 306 did
  // not.
  EXPECT_TRUE(manager.lastMoveClosing());
}

TEST_F(CaptionFixture, BottomCornerCapsuleStaysAboveTheIslandAsItGrows) {
  geometry.placement = IslandPlacement::bottomRight;
  geometry.island = {1300, 900, 200, 36};
  manager.show();
  const int framesBefore = panel->frames;
  // In a bottom corner the window must move up as the capsule grows: from 40 to 80 its y drops by
  // 40, which keeps the capsule's bottom edge at 894.
  for (double h : {40.0, 80.0, 80.0}) {
    manager.setCapsuleHeight(h);
    const Rect capsule = VoiceCaption::capsuleRect(panel->placed, manager.state.topOffset, h);
    EXPECT_DOUBLE_EQ(capsule.maxY(), 900 - 6);
  }
  EXPECT_EQ(panel->frames, framesBefore + 2);  // the repeated height moves nothing
}

TEST_F(CaptionFixture, MouseOnlyWhileThePointerIsOverTheShownCapsule) {
  manager.show();
  EXPECT_EQ(panel->accepts, false);  // nothing drawn yet
  manager.setCapsuleHeight(50);
  panel->at = std::pair{800.0, 60.0};  // inside: 42 ... 92 below the top
  manager.updateMouseAcceptance();
  EXPECT_EQ(panel->accepts, true);
  const int writes = panel->acceptWrites;
  manager.updateMouseAcceptance();
  EXPECT_EQ(panel->acceptWrites, writes);  // written only when it changes
  panel->at = std::pair{800.0, 120.0};
  manager.updateMouseAcceptance();
  EXPECT_EQ(panel->accepts, false);
  // Back over the capsule, so what turns the mouse off next is the hide and not the pointer.
  panel->at = std::pair{800.0, 60.0};
  manager.updateMouseAcceptance();
  manager.hide(0);
  pass(0.01);
  EXPECT_EQ(panel->accepts, false);  // faded: every click passes through
  manager.updateMouseAcceptance();
  EXPECT_EQ(panel->accepts, false);
}

}  // namespace
}  // namespace pemma
