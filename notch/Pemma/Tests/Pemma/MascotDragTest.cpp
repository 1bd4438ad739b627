// Dragging the mascot off the island and the dizzy spell, on the controller
// with a fake surface and clock: a press on the mascot, the drag's start
// past 3 points, the snap target shown while it travels, and the island
// moved to the corner it was dropped in.

#include <Pemma/Island/IslandController.hpp>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>

#include <gtest/gtest.h>

#include <cmath>

#include "ControllerRig.hpp"

namespace pemma {
namespace {

// Drives the island controller through press, move and release of the mascot, using a fake surface
// and a clock the tests advance. A press has to hit the mascot before moves count; a move past the
// slop starts the drag, later moves choose a snap target or a window, and the release applies the
// choice. Results are read from the app state, the surface's recorded calls, the sounds and the
// posted bus events. The last test uses the same clock for the dizzy spell, which takes over the
// view for a while and then gives it back.
class MascotDragTest : public ::testing::Test, public ControllerRig {
 protected:
  std::vector<std::string> posts;

  void SetUp() override {
    // The whole screen and the part below a strip of 24 at the top; the drop points in the tests
    // are chosen for this 1600 by 1000 size.
    surface.screen = std::pair{Rect{0, 0, 1600, 1000}, Rect{0, 24, 1600, 976}};
    SoundEngine::shared().clear();
    for (auto name : {lumkin::triggerSlap, lumkin::triggerEmote})
      bus.observe(name, [this, name](const BusObject& o) {
        std::string text(name);
        if (const auto* emote = busObject<BotEmote>(o)) text += *emote == BotEmote::love ? ":love" : *emote == BotEmote::happy ? ":happy" : ":other";
        posts.push_back(text);
      });
  }

  // The mascot's centre on the open overview, panel and screen coordinates.
  std::pair<double, double> mascotInPanel() {
    const Rect r = island.islandRect();
    const BotTarget a = island.mascotAnchor();
    return {r.x + a.x, r.y + a.y};
  }
};

TEST_F(MascotDragTest, APressBesideTheMascotIsNotItsOwn) {
  island.expand(IslandView::overview);
  auto [px, py] = mascotInPanel();
  // 200 to the right of the mascot is a miss. A refused press leaves nothing to drag, so the far
  // move and the release after it have no effect.
  EXPECT_FALSE(island.mascotPress(px + 200, py, {440 + px + 200, py}));
  island.mascotMove({100, 100});
  EXPECT_FALSE(island.draggingMascot());
  EXPECT_FALSE(island.mascotRelease({100, 100}));
  EXPECT_EQ(state.islandPlacement(), IslandPlacement::notch);
}

TEST_F(MascotDragTest, DraggedToACornerTheIslandMovesThere) {
  island.expand(IslandView::overview);
  auto [px, py] = mascotInPanel();
  const std::pair<double, double> start{440 + px, py};
  ASSERT_TRUE(island.mascotPress(px, py, start));
  EXPECT_EQ(posts, std::vector<std::string>{"lumkin.triggerSlap"}) << "a press on the open island slaps it";
  // Two points each way is a distance of about 2.83, still within the slop; the next move, 4
  // points along one axis, is past it and starts the drag.
  island.mascotMove({start.first + 2, start.second + 2});
  EXPECT_FALSE(island.draggingMascot()) << "3 points of slop";
  island.mascotMove({start.first + 4, start.second});
  EXPECT_TRUE(island.draggingMascot());
  EXPECT_EQ(posts.back(), "lumkin.triggerEmote:love");
  EXPECT_EQ(island.snapShown(), std::nullopt) << "near the notch the island already has";
  SoundEngine::shared().clear();
  island.mascotMove({1500, 900});
  ASSERT_TRUE(island.snapShown());
  EXPECT_EQ(island.snapShown()->placement, IslandPlacement::bottomRight);
  // Both moves fall in the same corner zone, so the target does not change and the tick is not
  // played again.
  island.mascotMove({1510, 905});
  EXPECT_EQ(SoundEngine::shared().plays(), std::vector<std::string>{"tick"}) << "once per new target";
  // The return value tells the caller that the release ended a drag. The target is cleared as it
  // is applied.
  EXPECT_TRUE(island.mascotRelease({1510, 905}));
  EXPECT_FALSE(island.draggingMascot());
  EXPECT_EQ(island.snapShown(), std::nullopt);
  EXPECT_EQ(state.islandPlacement(), IslandPlacement::bottomRight);
  EXPECT_EQ(SoundEngine::shared().plays().back(), "pop");
  EXPECT_EQ(posts.back(), "lumkin.triggerEmote:happy");
}

TEST_F(MascotDragTest, DroppedOutsideEveryZoneTheIslandStays) {
  island.expand(IslandView::overview);
  auto [px, py] = mascotInPanel();
  ASSERT_TRUE(island.mascotPress(px, py, {440 + px, py}));
  island.mascotMove({800, 500});
  EXPECT_TRUE(island.draggingMascot());
  EXPECT_EQ(island.snapShown(), std::nullopt);
  // A drag ended without a target is still a drag, so the release returns true although nothing
  // moves.
  EXPECT_TRUE(island.mascotRelease({800, 500}));
  EXPECT_EQ(state.islandPlacement(), IslandPlacement::notch);
}

TEST_F(MascotDragTest, DroppedOnAnotherProgramsWindowItBecomesThePromptsContext) {
  PromptContext editor;
  editor.kind = PromptContext::Kind::window;
  editor.appName = "Gedit";
  editor.title = "notes.txt";
  // The fake surface reports this window under the pointer in both cases; what differs is whether
  // a snap zone claims the drop first.
  surface.windowUnder = editor;
  struct Case {
    const char* name;
    std::pair<double, double> drop;
    bool attached;
    IslandPlacement placement;
  };
  const Case cases[] = {
      {"a window outside every zone", {800, 500}, true, IslandPlacement::notch},
      {"a corner zone wins over the window under it", {1510, 905}, false, IslandPlacement::bottomRight},
  };
  for (const Case& c : cases) {
    // The cases share one rig, so the context and placement left by the case before are put back.
    state.promptContext.reset();
    state.setIslandPlacement(IslandPlacement::notch);
    island.openIsland();
    const int keys = surface.keyTaken;
    auto [px, py] = mascotInPanel();
    ASSERT_TRUE(island.mascotPress(px, py, {440 + px, py})) << c.name;
    island.mascotMove(c.drop);
    // Cleared after the move, so the list holds what the release plays and not the sounds of the
    // drag.
    SoundEngine::shared().clear();
    EXPECT_TRUE(island.mascotRelease(c.drop)) << c.name;
    EXPECT_EQ(state.islandPlacement(), c.placement) << c.name;
    EXPECT_EQ(state.promptContext.has_value(), c.attached) << c.name;
    if (!c.attached) continue;
    EXPECT_EQ(state.promptContext, editor) << c.name;
    EXPECT_EQ(state.view, IslandView::prompt) << c.name;
    EXPECT_EQ(state.mode, IslandMode::expanded) << c.name;
    // Compared with the count taken before the press, because opening the island may have counted
    // too.
    EXPECT_EQ(surface.keyTaken, keys + 1) << "the prompt takes the keyboard";
    EXPECT_EQ(SoundEngine::shared().plays(), std::vector<std::string>{"approve"}) << c.name;
    EXPECT_EQ(posts.back(), "lumkin.triggerEmote:happy") << c.name;
  }
}

TEST_F(MascotDragTest, TheGhostFollowsThePointerWithTheSnapTargetAndTheWindowOutline) {
  surface.windowRect = Rect{600, 300, 400, 300};
  island.openIsland();
  auto [px, py] = mascotInPanel();
  const std::pair<double, double> start{440 + px, py};
  ASSERT_TRUE(island.mascotPress(px, py, start));
  EXPECT_TRUE(surface.marksShown.empty()) << "a press alone lifts nothing";
  // The ghost lifts where the mascot sits, then eases toward the pointer.
  now += 1.0 / 120;
  island.mascotMove({start.first + 10, start.second});
  ASSERT_FALSE(surface.marksShown.empty());
  // The first marks handed to the surface, from the moment of lifting: the ghost is centred on the
  // press point, not on the pointer 10 points further on.
  const Rect lifted = *surface.marksShown.front().ghost;
  EXPECT_DOUBLE_EQ(lifted.x, start.first - GHOST_SIZE / 2);
  EXPECT_DOUBLE_EQ(lifted.w, GHOST_SIZE);
  const Rect eased = *island.dragMarks().ghost;
  // The gap is 10 points, and one step covers the share `ghostSmoothing(0)` of it, already within
  // the move that started the drag.
  EXPECT_NEAR(eased.x - lifted.x, ghostSmoothing(0) * 10, 1e-9) << "lifted in this very step";
  // Over another program's window: its outline, searched again only after a move or 0.25 s.
  for (int i = 0; i < 60; ++i) {
    now += 1.0 / 120;
    surface.at = {{800, 500}};
    island.pollFrame();
  }
  EXPECT_EQ(island.dragMarks().outline, (Rect{600, 300, 400, 300}));
  EXPECT_LE(surface.windowSearches, 4) << "a resting pointer searches at most every 0.25 s";
  EXPECT_NEAR(island.dragMarks().ghost->x, 800 - GHOST_SIZE / 2, 1) << "the ghost caught up with the pointer";
  // Near a corner zone the snap target shows, the outline goes, and the ghost settles on the target.
  for (int i = 0; i < 60; ++i) {
    now += 1.0 / 120;
    island.mascotMove({1510, 905});
  }
  ASSERT_TRUE(island.snapShown());
  const DragMarks near = island.dragMarks();
  EXPECT_EQ(near.snap, island.snapShown()->rect);
  EXPECT_EQ(near.outline, std::nullopt);
  const Rect t = island.snapShown()->rect;
  // The expected place is worked out as the controller should blend it: a pull of 0 leaves the
  // ghost centred on the pointer, a pull of 1 centres it on the target, and values between lie on
  // the line joining them.
  const double pull = ghostPull(std::hypot(1510 - (t.x + t.w / 2), 905 - (t.y + t.h / 2)));
  const double wantX = 1510 - GHOST_SIZE / 2 + pull * (t.x + t.w / 2 - 1510);
  EXPECT_NEAR(near.ghost->x, wantX, 1);
  // The drop takes every mark away.
  island.mascotRelease({1510, 905});
  // The surface must be told as well; an empty set of marks is its order to take the drawing down.
  EXPECT_EQ(surface.marksShown.back(), DragMarks{});
  EXPECT_EQ(island.dragMarks(), DragMarks{});
}

TEST_F(MascotDragTest, ADropClearsTheMoodOverrideWhereverItLands) {
  PromptContext editor;
  editor.kind = PromptContext::Kind::window;
  editor.appName = "Gedit";
  struct Case {
    const char* name;
    std::pair<double, double> drop;
    std::optional<PromptContext> windowUnder;
  };
  const Case cases[] = {
      {"a corner zone", {1510, 905}, std::nullopt},
      {"another program's window", {800, 500}, editor},
      {"nowhere in particular", {800, 500}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The first case leaves the island in a corner, so the next would start from the wrong place
    // without this.
    state.setIslandPlacement(IslandPlacement::notch);
    surface.windowUnder = c.windowUnder;
    island.openIsland();
    auto [px, py] = mascotInPanel();
    ASSERT_TRUE(island.mascotPress(px, py, {440 + px, py})) << c.name;
    island.mascotMove(c.drop);
    // Set in mid-drag, after the move, so the release is the step that has to clear it.
    state.stateOverride = BotState::error;  // as a failed chat turn leaves it
    EXPECT_TRUE(island.mascotRelease(c.drop)) << c.name;
    EXPECT_EQ(state.stateOverride, std::nullopt) << c.name;
  }
  // A release that ends no drag leaves the mood alone.
  island.expand(IslandView::overview);
  state.stateOverride = BotState::thinking;
  // No press came before this release, so it returns false and must not touch the override.
  EXPECT_FALSE(island.mascotRelease({800, 500}));
  EXPECT_EQ(state.stateOverride, BotState::thinking);
}

TEST_F(MascotDragTest, ADizzySpellShowsTheConfusedScreenThenGoesBack) {
  island.expand(IslandView::prompt);
  bus.post(lumkin::botDizzy);
  EXPECT_EQ(state.view, IslandView::confused);
  EXPECT_EQ(state.stateOverride, BotState::dizzy);
  // Stops 0.1 s short of the end; the next advance of 0.2 s carries the clock 0.1 s past it.
  advance(DIZZY_SECONDS - 0.1);
  EXPECT_EQ(state.view, IslandView::confused);
  advance(0.2);
  EXPECT_EQ(state.view, IslandView::prompt);
  EXPECT_EQ(state.stateOverride, std::nullopt);
  EXPECT_EQ(posts.back(), "lumkin.triggerEmote:happy");
  // A second spell during the first starts on the confused screen and ends on
  // the screen for no sessions.
  bus.post(lumkin::botDizzy);
  advance(1);
  bus.post(lumkin::botDizzy);
  // Counted from the first spell this is 0.9 s past its end, so the confused view can still be up
  // only because the second one began the time anew.
  advance(DIZZY_SECONDS - 0.1);
  EXPECT_EQ(state.view, IslandView::confused) << "the second spell restarted the time";
  advance(0.2);
  // The view when the second spell began was the confused screen itself, which is no place to
  // return to, so the prompt from before is not restored.
  EXPECT_EQ(state.view, IslandView::empty);
}

}  // namespace
}  // namespace pemma
