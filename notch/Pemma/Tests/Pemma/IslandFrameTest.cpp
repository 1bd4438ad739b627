// The island's grow and shrink: the drawn frame's curves on a fake clock,
// and the controller acting on the island's own frame while the drawn one
// still moves (the toggle closes past a waiting approval, the pointer's
// region is the final one).

#include <Pemma/Island/IslandController.hpp>
#include <Pemma/Island/IslandFrame.hpp>

#include <OlvaneKit/Sound/SoundEngine.hpp>

#include <gtest/gtest.h>

#include "ControllerRig.hpp"

namespace pemma {
namespace {

TEST(IslandFrameMotion, AMoveToASmallerModeEasesShutAndAnyOtherSprings) {
  struct Case {
    IslandMode from, to;
    IslandMotion motion;
  };
  // These are the six ordered pairs of the three modes, so each direction between two of them is
  // pinned down.
  const Case cases[] = {
      {IslandMode::hidden, IslandMode::compact, IslandMotion::openSpring},
      {IslandMode::compact, IslandMode::expanded, IslandMotion::openSpring},
      {IslandMode::hidden, IslandMode::expanded, IslandMotion::openSpring},
      {IslandMode::expanded, IslandMode::compact, IslandMotion::closeEase},
      {IslandMode::expanded, IslandMode::hidden, IslandMotion::closeEase},
      {IslandMode::compact, IslandMode::hidden, IslandMotion::closeEase},
  };
  for (const Case& c : cases) EXPECT_EQ(modeMotion(c.from, c.to), c.motion) << int(c.from) << " -> " << int(c.to);
}

// SMALL is below OPEN in width, height and corner radius alike, so a value strictly between the
// two shows a frame in motion.
const IslandFrame SMALL{240, 24, 14, 0};
const IslandFrame OPEN{640, 160, 22, 0};

TEST(IslandFrameMotion, TheFirstFrameAndADisplayChangeApplyAtOnce) {
  IslandContainer c;
  // The flag is false, yet the frame applies at once: an empty container has no earlier frame to
  // move from.
  followFrame(c, SMALL, IslandMode::compact, false, 10);
  EXPECT_EQ(drawnFrame(c, 10), SMALL);
  EXPECT_FALSE(frameMoving(c, 10));
  // Going from compact to expanded would spring; the true flag overrides that and puts the frame
  // in place.
  followFrame(c, OPEN, IslandMode::expanded, true, 11);
  EXPECT_EQ(drawnFrame(c, 11), OPEN);
  EXPECT_FALSE(frameMoving(c, 11));
}

TEST(IslandFrameMotion, ClosingFollowsTheTimingCurveFor034Seconds) {
  IslandContainer c;
  followFrame(c, OPEN, IslandMode::expanded, false, 10);
  // The first call only seeds the container. This one, at the same instant, starts the close, so
  // the curve runs from 10 to 10 + CLOSE_EASE_SECONDS.
  followFrame(c, SMALL, IslandMode::compact, false, 10);
  EXPECT_EQ(drawnFrame(c, 10), OPEN) << "it starts where it was";
  const IslandFrame half = drawnFrame(c, 10 + CLOSE_EASE_SECONDS / 2);
  EXPECT_LT(half.width, OPEN.width);
  EXPECT_GT(half.width, SMALL.width);
  EXPECT_LT(half.cornerRadius, OPEN.cornerRadius);
  EXPECT_TRUE(frameMoving(c, 10 + CLOSE_EASE_SECONDS / 2));
  // The curve through (0.45, 0) and (0.2, 1) is past halfway at half time.
  EXPECT_LT(half.height, (OPEN.height + SMALL.height) / 2);
  // The end is checked for equality, not nearness: at exactly the full duration the drawn frame is
  // the target itself and no longer counts as moving.
  EXPECT_EQ(drawnFrame(c, 10 + CLOSE_EASE_SECONDS), SMALL);
  EXPECT_FALSE(frameMoving(c, 10 + CLOSE_EASE_SECONDS));
}

TEST(IslandFrameMotion, OpeningSpringsPastTheTargetAndSettlesOnIt) {
  IslandContainer c;
  followFrame(c, SMALL, IslandMode::compact, false, 10);
  followFrame(c, OPEN, IslandMode::expanded, false, 10);
  double widest = 0;
  double t = 10;
  // Samples the width sixty times a second until the frame rests. The t == 10 test lets the loop
  // start whatever frameMoving says at the first instant, and the limit of 13 ends it if the
  // spring never settles.
  for (; t < 13 && (t == 10 || frameMoving(c, t)); t += 1.0 / 60) widest = std::max(widest, drawnFrame(c, t).width);
  EXPECT_GT(widest, OPEN.width) << "a damping of 0.72 swings past the target";
  EXPECT_LT(t, 12) << "and settles well within two seconds";
  // t is now the first sampled moment at rest, where no remnant of the swing may be left in the
  // frame.
  EXPECT_EQ(drawnFrame(c, t), OPEN);
}

TEST(IslandFrameMotion, AChangeMidwayStartsFromTheDrawnFrame) {
  IslandContainer c;
  followFrame(c, SMALL, IslandMode::compact, false, 10);
  followFrame(c, OPEN, IslandMode::expanded, false, 10);
  const IslandFrame midway = drawnFrame(c, 10.1);
  // If the opening had already finished by 10.1, the checks below would no longer test an
  // interruption.
  ASSERT_NE(midway, OPEN);
  // The close takes its full duration from the moment of the interruption, even though it has less
  // distance to cover; hence the end at 10.1 + CLOSE_EASE_SECONDS.
  followFrame(c, SMALL, IslandMode::compact, false, 10.1);
  EXPECT_EQ(drawnFrame(c, 10.1), midway) << "no jump when the close comes mid-opening";
  EXPECT_EQ(drawnFrame(c, 10.1 + CLOSE_EASE_SECONDS), SMALL);
  // A new screen while open springs from where the frame is.
  followFrame(c, OPEN, IslandMode::expanded, true, 20);
  const IslandFrame taller{640, 300, 22, 0};
  // The mode stays expanded and only the height grows, from 160 to 300; a change within one mode
  // springs too.
  followFrame(c, taller, IslandMode::expanded, false, 20);
  EXPECT_EQ(c.motion, IslandMotion::openSpring);
  EXPECT_EQ(drawnFrame(c, 20), OPEN);
  EXPECT_GT(drawnFrame(c, 20.1).height, OPEN.height);
}

// Starts each test with the greeting over and the compact island at rest, so any movement seen
// later comes from the test's own action. Time passes only through advance, and the helpers below
// pair each step with a draw.
class IslandGrowing : public ::testing::Test, public ControllerRig {
 protected:
  void SetUp() override {
    SoundEngine::shared().clear();
    island.greet();
    advance(GREETING_SECONDS + 0.7);
    ASSERT_EQ(state.mode, IslandMode::compact);
    settle();
  }
  /// Draws frames until the drawn island rests.
  void settle() {
    // Draws once before asking whether the island moves, so a target that changed since the last
    // frame has been taken up; otherwise the loop could end before it began.
    island.drawnIslandFrame();
    // At most 200 frames, about 3.3 seconds of fake time, so an island that never rests fails the
    // assertion below instead of hanging the test.
    for (int i = 0; i < 200 && island.islandResizing(); ++i) {
      advance(1.0 / 60);
      island.drawnIslandFrame();
    }
    ASSERT_FALSE(island.islandResizing());
  }
  /// Draws frames for `seconds`.
  void frames(double seconds) {
    // Steps in whole frames, so 0.05 seconds gives at least three draws.
    for (double t = 0; t < seconds; t += 1.0 / 60) {
      advance(1.0 / 60);
      island.drawnIslandFrame();
    }
  }
};

TEST_F(IslandGrowing, TheToggleClosesAnIslandWithAnApprovalWaitingWhileItGrows) {
  state.tasks = {{.id = "a"}};
  state.pendingApproval = ApprovalInfo{.sessionId = "s", .tool = "Bash", .command = "npm test"};
  island.handleHotKey(ShortcutAction::toggleIsland);
  ASSERT_EQ(state.mode, IslandMode::expanded);
  ASSERT_EQ(state.view, IslandView::approval);
  frames(0.1);
  ASSERT_TRUE(island.islandResizing()) << "the island is still growing";
  // Makes sure the two frames really differ, or the toggle below could not show which one the
  // controller goes by.
  ASSERT_NE(island.drawnIslandFrame(), island.islandFrame());
  island.handleHotKey(ShortcutAction::toggleIsland);
  EXPECT_EQ(state.mode, IslandMode::compact) << "the toggle acts on the open island, not on the one drawn";
  // Once at rest, the drawn frame and rect must match the controller's own, so the early close
  // left nothing behind.
  settle();
  EXPECT_EQ(island.drawnIslandFrame(), island.islandFrame());
  EXPECT_EQ(island.drawnIslandRect(), island.islandRect());
  // Open again and toggle while it is still shrinking from the first close.
  island.handleHotKey(ShortcutAction::toggleIsland);
  // Stops the opening after a few frames, so the next toggle closes an island that is only partly
  // drawn.
  frames(0.05);
  island.handleHotKey(ShortcutAction::toggleIsland);
  ASSERT_EQ(state.mode, IslandMode::compact);
  frames(0.05);
  ASSERT_TRUE(island.islandResizing());
  island.handleHotKey(ShortcutAction::toggleIsland);
  EXPECT_EQ(state.mode, IslandMode::expanded) << "a shrinking island opens again on the toggle";
  EXPECT_EQ(state.view, IslandView::approval);
}

TEST_F(IslandGrowing, ThePointerAndEscapeGoByTheIslandsOwnFrameWhileItMoves) {
  state.tasks = {{.id = "a"}};
  island.handleHotKey(ShortcutAction::toggleIsland);
  ASSERT_EQ(state.mode, IslandMode::expanded);
  frames(0.05);
  ASSERT_TRUE(island.islandResizing());
  const Rect drawn = island.drawnIslandRect();
  const Rect own = island.islandRect();
  ASSERT_LT(drawn.w, own.w);
  // A point inside the open island but outside the drawn one is over it.
  const double x = 440 + own.x + 10, y = own.y + own.h - 10;
  // Guards the premise: were the point inside the drawn rect too, the poll would pass whichever
  // frame it used.
  ASSERT_FALSE(drawn.contains(x - 440, y));
  surface.at = {{x, y}};
  island.pollFrame();
  EXPECT_TRUE(island.wasInIsland());
  EXPECT_TRUE(surface.takes);
  // Escape closes it before it has finished opening.
  EXPECT_TRUE(island.handleIslandKey(IslandKey::escape, false, false));
  EXPECT_EQ(state.mode, IslandMode::compact);
}

TEST_F(IslandGrowing, AScreenChangeSpringsAndADisplayChangeApplies) {
  state.tasks = {{.id = "a"}};
  island.expand(IslandView::overview);
  settle();
  island.expand(IslandView::mail);
  // Draws once so the new height is taken up before the question whether the island is resizing.
  island.drawnIslandFrame();
  EXPECT_TRUE(island.islandResizing()) << "a new screen's height springs";
  settle();
  state.setIslandPlacement(IslandPlacement::topRight);
  bus.post(lumkin::islandScreenChanged);
  // No time has passed since the post, so this very first draw must already be the final frame.
  EXPECT_EQ(island.drawnIslandFrame(), island.islandFrame());
  EXPECT_FALSE(island.islandResizing());
}

}  // namespace
}  // namespace pemma
