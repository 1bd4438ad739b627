// The mascot's place, size and glow, the corner box, its hit circle, the
// snap zones and targets of a dragged mascot, and the ghost's motion.

#include <Pemma/Mascot/Mascot.hpp>

#include <gtest/gtest.h>

namespace pemma {
namespace {

using P = IslandPlacement;
using M = IslandMode;
using V = IslandView;

// Rows give the island's width and height and the target as x, y, diameter, visible. On the right
// side x mirrors across the width: 30 on the left of a 200-wide island becomes 170. The height has
// no such plain mirror: the corner overview sits at 76 of 260 at the top but at 176, not 184, at
// the bottom. A notch island of 26 or 10 high gets a diameter 6 less than its height, 20 or 4,
// centred at half the height.
TEST(Mascot, TargetsFollowThePlacementModeAndScreen) {
  struct Case {
    const char* name;
    M mode;
    V view;
    P placement;
    double w, h;
    bool notch;
    BotTarget want;
  };
  const Case cases[] = {
      {"top-left compact", M::compact, V::overview, P::topLeft, 200, 40, false, {30, 28, 38, true}},
      {"bottom-right compact", M::compact, V::overview, P::bottomRight, 200, 40, false, {170, 8, 38, true}},
      {"corner overview", M::expanded, V::overview, P::topRight, 640, 260, false, {560, 76, 58, true}},
      {"bottom-left overview", M::expanded, V::overview, P::bottomLeft, 640, 260, false, {80, 176, 58, true}},
      {"hidden under a notch", M::hidden, V::overview, P::notch, 184, 32, true, {46, 16, 6, false}},
      {"hidden without a notch", M::hidden, V::overview, P::notch, 80, 24, false, {40, 12, 18, true}},
      {"compact 26 high", M::compact, V::overview, P::notch, 240, 26, false, {40, 13, 20, true}},
      {"compact 10 high", M::compact, V::overview, P::notch, 240, 10, false, {40, 5, 4, true}},
      {"a screen with its own height", M::expanded, V::upload, P::notch, 640, 176, false, {140, 104, 62, true}},
      {"a screen without one", M::expanded, V::overview, P::notch, 640, 160, false, {68, 101, 58, true}},
  };
  for (const Case& c : cases) {
    BotTarget got = botTarget(c.mode, c.view, c.placement, c.w, c.h, c.notch);
    EXPECT_DOUBLE_EQ(got.x, c.want.x) << c.name;
    EXPECT_DOUBLE_EQ(got.y, c.want.y) << c.name;
    EXPECT_EQ(got.visible, c.want.visible) << c.name;
    EXPECT_DOUBLE_EQ(got.diameter, c.want.diameter) << c.name;
  }
}

// The run covers 526 points, from 36 to 562. Halfway through its time uploadRunX has already done
// three quarters of it, 36 + 394.5 = 430.5, so it slows towards the end. The anchor takes upload
// progress instead and is linear: half of 526 gives 299.
TEST(Mascot, TheUploadRunEasesAcrossAndTheAnchorFollowsTheProgress) {
  EXPECT_DOUBLE_EQ(uploadRunX(0), 36);
  EXPECT_DOUBLE_EQ(uploadRunX(0.5), 430.5);
  EXPECT_DOUBLE_EQ(uploadRunX(1), 562);
  // Time past the end holds the last position instead of running on.
  EXPECT_DOUBLE_EQ(uploadRunX(1.4), 562);
  for (auto [p, x] : {std::pair{0.0, 36.0}, {0.5, 299.0}, {1.0, 562.0}})
    EXPECT_DOUBLE_EQ(botAnchor(M::expanded, V::uploading, P::notch, 640, 176, false, p).x, x) << p;
}

TEST(Mascot, CornerBoxShiftsToItsCornerAndHidesDuringTheGreetingAndADrop) {
  EXPECT_EQ(cornerBox(M::compact, V::overview, P::topLeft, 200, 40, false), (CornerBox{0, 0, false}));
  // The shift is the island's size less 300 on both axes: 200 - 300 = -100 and 40 - 300 = -260, so
  // the island's far corner lands at (300, 300) in box coordinates. At the top left both shifts
  // are zero.
  CornerBox box = cornerBox(M::compact, V::overview, P::bottomRight, 200, 40, false);
  EXPECT_EQ(box, (CornerBox{-100, -260, false}));
  BotTarget t = botTarget(M::compact, V::overview, P::bottomRight, 200, 40, false);
  // Subtracting the shift turns an island position into a box position: 170 + 100 = 270 and 8 +
  // 260 = 268.
  EXPECT_EQ(std::pair(t.x - box.shiftX, t.y - box.shiftY), std::pair(270.0, 268.0));
  // Hiding depends on mode and view together. The expanded greeting hides the box and the compact
  // one doesn't; uploading hides it just when the last argument is set.
  EXPECT_TRUE(cornerBox(M::expanded, V::greeting, P::topLeft, 640, 150, false).hidden);
  EXPECT_TRUE(cornerBox(M::expanded, V::uploading, P::topLeft, 640, 176, true).hidden);
  EXPECT_FALSE(cornerBox(M::expanded, V::uploading, P::topLeft, 640, 176, false).hidden);
  EXPECT_FALSE(cornerBox(M::compact, V::greeting, P::topLeft, 60, 60, false).hidden);
}

TEST(Mascot, GlowByState) {
  EXPECT_EQ(botGlowColor(BotState::working), "#3B9EFF");
  EXPECT_EQ(botGlowColor(BotState::question), "#FFFFFF");
  EXPECT_DOUBLE_EQ(botGlowOpacity(BotState::question), 0.65);
  EXPECT_DOUBLE_EQ(botGlowOpacity(BotState::dizzy), 0);
  EXPECT_DOUBLE_EQ(botGlowOpacity(BotState::sleeping), 0.15);
}

// The target is relative to the island while the tested point is in screen coordinates, so the
// island's origin has to be added: 240 + 40 = 280. The points 16.66 and 16.68 away bracket the
// radius, which is five sixths of the diameter.
TEST(Mascot, HitCircleIsTheCanvasHalfSide) {
  // A compact notch island 26 high: diameter 20, radius 16.67 around (x + 40, 13).
  const Rect island{240, 0, 240, 26};
  const BotTarget anchor = botTarget(M::compact, V::overview, P::notch, 240, 26, false);
  EXPECT_TRUE(isBotHit(280, 13, island, anchor));
  EXPECT_TRUE(isBotHit(280 + 16.66, 13, island, anchor));
  EXPECT_FALSE(isBotHit(280 + 16.68, 13, island, anchor));
  // This point is at y 29.66, below the island's own 26, so the circle is not clipped to the
  // island.
  EXPECT_TRUE(isBotHit(280, 13 + 16.66, island, anchor));
  // Inside the island but 60 from the mascot's centre: the rest of the island is no hit.
  EXPECT_FALSE(isBotHit(240 + 100, 13, island, anchor));
}

// The notch zone is measured from the screen's middle at 800: 581 is 219 away and snaps, 579 is
// 221 away and doesn't. It is also shallow, as 50 below the top counts and 100 does not.
TEST(Mascot, SnapZones) {
  const Rect screen{0, 0, 1600, 1000};
  struct Case {
    double x, y;
    std::optional<P> want;
  };
  const Case cases[] = {
      {100, 100, P::topLeft},   {1500, 100, P::topRight},  {100, 900, P::bottomLeft}, {1500, 900, P::bottomRight},
      {900, 50, P::notch},      {800, 100, std::nullopt},  {800, 500, std::nullopt},   {581, 50, P::notch},
      {579, 50, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(snapPlacement(c.x, c.y, screen), c.want) << c.x << "," << c.y;
  // Near both sides of a narrow screen the left corner wins.
  EXPECT_EQ(snapPlacement(150, 20, {0, 0, 300, 800}), P::topLeft);
  // 100 below the top and 200 from both edges of a 400-wide screen: none.
  EXPECT_EQ(snapPlacement(200, 100, {0, 0, 400, 800}), std::nullopt);
}

// The notch target is centred on the full screen and touches its top, (1512 - 200) / 2 = 656,
// while corner targets keep to the visible frame. Bottom right is 1512 - 10 - 60 = 1442 across and
// 70 + 887 - 10 - 60 = 887 down.
TEST(Mascot, SnapTargetsRestWhereTheIslandWould) {
  const Rect screen{0, 0, 1512, 982}, visible{0, 70, 1512, 887};
  EXPECT_EQ(dropTarget(P::notch, screen, visible), (Rect{656, 0, 200, 34}));
  // The corner island 10 points inside the visible frame.
  EXPECT_EQ(dropTarget(P::bottomRight, screen, visible), (Rect{1442, 887, 60, 60}));
  EXPECT_EQ(dropTarget(P::topLeft, screen, visible), (Rect{10, 80, 60, 60}));
  auto target = snapTarget(100, 100, screen, visible, true, P::notch);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->placement, P::topLeft);
  EXPECT_EQ(snapTarget(100, 100, screen, visible, false, P::notch), std::nullopt) << "another display";
  EXPECT_EQ(snapTarget(100, 100, screen, visible, true, P::topLeft), std::nullopt) << "the placement it has";
}

// For a size of 40 the centres are 48 apart, starting 28 beyond the mascot's edge: 40 + 28 = 68 on
// the left side, -28 on the right. The rectangle also takes in the mascot's own square, hence 40 +
// 2 * 48 = 136 wide, starting at -96 when the bubbles run left.
TEST(Mascot, BubblesRunAwayFromTheScreensEdge) {
  EXPECT_EQ(bubbleCenters(P::topLeft, 2, 40), (std::vector<std::pair<double, double>>{{68, 20}, {116, 20}}));
  EXPECT_EQ(bubbleCenters(P::bottomRight, 2, 40), (std::vector<std::pair<double, double>>{{-28, 20}, {-76, 20}}));
  EXPECT_TRUE(bubbleCenters(P::notch, 3, 40).empty());
  EXPECT_EQ(bubblesRect(P::topRight, 2, 40), (Rect{-96, 0, 136, 40}));
  EXPECT_EQ(bubblesRect(P::bottomLeft, 2, 40), (Rect{0, 0, 136, 40}));
}

// Right-hand points mirror the left ones across the width, 400 - 199.63 = 200.37. Bottom points
// lie 8 higher than a plain mirror would put them: 300 - 56.46 - 8 = 235.54.
TEST(Mascot, ArcPointsFanAroundTheCorner) {
  struct Case {
    P placement;
    std::vector<std::pair<double, double>> points;
  };
  // Three points in a 400 x 300 view.
  const Case cases[] = {
      {P::topLeft, {{199.63, 56.46}, {156.07, 152.07}, {60.46, 195.63}}},
      {P::topRight, {{200.37, 56.46}, {243.93, 152.07}, {339.54, 195.63}}},
      {P::bottomLeft, {{199.63, 235.54}, {156.07, 139.93}, {60.46, 96.37}}},
      {P::bottomRight, {{200.37, 235.54}, {243.93, 139.93}, {339.54, 96.37}}},
  };
  for (const Case& c : cases) {
    const auto points = arcPoints(c.placement, 3, 400, 300);
    ASSERT_EQ(points.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(points[i].first, c.points[i].first, 0.01) << int(c.placement) << " " << i;
      EXPECT_NEAR(points[i].second, c.points[i].second, 0.01) << int(c.placement) << " " << i;
    }
  }
  const auto one = arcPoints(P::topLeft, 1, 400, 300);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_NEAR(one[0].first, 156.07, 0.01) << "a single point at the middle angle";
  EXPECT_NEAR(one[0].second, 152.07, 0.01);
  EXPECT_TRUE(arcPoints(P::notch, 3, 400, 300).empty());
  EXPECT_TRUE(arcPoints(P::topLeft, 0, 400, 300).empty());
}

// The pull falls linearly from 1 at distance 20 to 0 at 200 and is held outside that range, so 110
// gives 90 / 180 = 0.5. The smoothing values fit 1 - exp(-t / 0.045) with t held between 0.001 and
// 0.05 seconds: a zero step still moves a little, and a one-second stall moves about 67 percent
// instead of jumping the whole way.
TEST(Mascot, GhostPullAndSmoothing) {
  EXPECT_DOUBLE_EQ(ghostPull(110), 0.5);
  EXPECT_DOUBLE_EQ(ghostPull(20), 1);
  EXPECT_DOUBLE_EQ(ghostPull(5), 1);
  EXPECT_DOUBLE_EQ(ghostPull(200), 0);
  EXPECT_DOUBLE_EQ(ghostPull(500), 0);
  EXPECT_NEAR(ghostSmoothing(1.0 / 120), 0.169, 0.001);
  EXPECT_NEAR(ghostSmoothing(1.0), 0.670807, 1e-6);
  EXPECT_NEAR(ghostSmoothing(0), 0.021977, 1e-6);
}

}  // namespace
}  // namespace pemma
