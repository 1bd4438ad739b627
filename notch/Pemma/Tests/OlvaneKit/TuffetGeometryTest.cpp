// The mascot's drawing geometry: the body outline and its box morph, the
// star, the head's projection, outline, visible ring halves and eye frames.

#include <OlvaneKit/Mascot/TuffetOutfitDrawing.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pemma {
namespace {

constexpr double PI = std::numbers::pi;

TEST(TuffetGeometry, TheBodyIsACircleThatMorphsIntoTheRoundedBox) {
  const double R = 30;
  const auto circle = tuffetPath(0, R);
  ASSERT_EQ(circle.size(), 73u);
  for (const Pt& p : circle) EXPECT_NEAR(std::hypot(p.x, p.y), 0.8 * R, 1e-9);
  EXPECT_NEAR(circle.front().x, circle.back().x, 1e-9);
  EXPECT_NEAR(circle.front().y, circle.back().y, 1e-9);

  const auto box = tuffetPath(1, R);
  // Straight sides at half-width R and half-height 0.94 R, round corners of 0.42 R.
  struct Case {
    int i;
    double x, y;
  };
  for (Case c : {Case{0, R, 0}, Case{18, 0, 0.94 * R}, Case{36, -R, 0}, Case{54, 0, -0.94 * R}, Case{3, R, R * std::tan(PI / 12)}})
  {
    EXPECT_NEAR(box[static_cast<std::size_t>(c.i)].x, c.x, 1e-9) << c.i;
    EXPECT_NEAR(box[static_cast<std::size_t>(c.i)].y, c.y, 1e-9) << c.i;
  }
  // The diagonal leaves through the corner arc around (0.58 R, 0.52 R).
  const Pt d = box[9];
  EXPECT_NEAR(std::hypot(d.x - 0.58 * R, d.y - 0.52 * R), 0.42 * R, 1e-9);
  // Halfway there, halfway between.
  const auto half = tuffetPath(0.5, R);
  EXPECT_NEAR(half[0].x, 0.9 * R, 1e-9);
  EXPECT_NEAR(half[18].y, 0.87 * R, 1e-9);
  // Below the threshold the circle stays exact.
  EXPECT_NEAR(tuffetPath(0.004, R)[0].x, 0.8 * R, 1e-12);
}

TEST(TuffetGeometry, TheStarStartsAtItsTopPoint) {
  const auto s = starShape(10, 4);
  ASSERT_EQ(s.size(), 10u);
  EXPECT_NEAR(s[0].x, 0, 1e-12);
  EXPECT_NEAR(s[0].y, -10, 1e-12);
  EXPECT_NEAR(std::hypot(s[1].x, s[1].y), 4, 1e-12);
  EXPECT_NEAR(std::atan2(s[2].y, s[2].x), (-90 + 72) * PI / 180, 1e-12);
}

TEST(TuffetGeometry, TheHeadIsSeenSlightlyFromAbove) {
  const TuffetH H{10, 11.4, 8.8};
  const P3 front = mProj({0, 0, 1}, H);
  EXPECT_NEAR(front.x, 0, 1e-12);
  EXPECT_NEAR(front.y, 0.2955 * 8.8, 0.001);  // 0.296 ry below the centre
  EXPECT_GT(front.z, 0.9);
  TuffetH turned = H;
  turned.yaw = PI / 2;
  EXPECT_NEAR(mProj({0, 0, 1}, turned).x, 11.4, 1e-9);  // the face turned to the viewer's right
  TuffetH rolled = H;
  rolled.roll = PI;
  EXPECT_LT(mProjRoll({0, 0, 1}, rolled).z, 0);  // a half somersault shows the back
  EXPECT_GT(mProj({0, 0, 1}, rolled).z, 0);
  EXPECT_DOUBLE_EQ(headRing(0), 1);
  EXPECT_DOUBLE_EQ(headRing(1), 0);
  EXPECT_DOUBLE_EQ(headRing(-2), 0);
  EXPECT_NEAR(std::pow(headRing(0.5), 2.7) + std::pow(0.5, 2.7), 1, 1e-12);
}

TEST(TuffetGeometry, TheOutfitOutlineIsTheSuperellipse) {
  const auto path = tuffetOutfitPath(11.4, 8.8);
  ASSERT_EQ(path.size(), 97u);
  EXPECT_DOUBLE_EQ(path[0].x, 11.4);
  for (const Pt& p : path)
    EXPECT_NEAR(std::pow(std::abs(p.x / 11.4), 2.7) + std::pow(std::abs(p.y / 8.8), 2.7), 1, 1e-9);
  EXPECT_NEAR(path[24].y, 8.8, 1e-9);
}

TEST(TuffetGeometry, TheVisibleHalfOfARing) {
  EXPECT_EQ(frontSilhouetteArc({}).size(), 0u);
  EXPECT_EQ(frontSilhouetteArc({{1, 2, 3}}).size(), 1u);
  // Edge-on: every x equal gives the single leftmost point.
  EXPECT_EQ(frontSilhouetteArc({{0, 0, 1}, {0, 1, -1}, {0, 2, 0}}).size(), 1u);
  // Equal mean depths: the forward half (0 → 1 → 2).
  const std::vector<P3> flat{{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const auto f = frontSilhouetteArc(flat);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_DOUBLE_EQ(f[1].y, 0);
  // The deeper half wins: backward here.
  const std::vector<P3> ring{{-1, 0, 0}, {0, 0, -1}, {1, 0, 0}, {0, 0, 1}};
  const auto b = frontSilhouetteArc(ring);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_DOUBLE_EQ(b[1].z, 1);
  // A real ring: its front half runs left to right and faces the viewer.
  const TuffetH H{10, 11.4, 8.8};
  const auto arc = mFrontArc(H, 0, 1);
  EXPECT_GT(arc.size(), 55u);
  EXPECT_LT(arc.size(), 66u);
  EXPECT_NEAR(arc.front().x, -11.4, 0.01);
  EXPECT_NEAR(arc.back().x, 11.4, 0.01);
  for (const P3& p : arc) EXPECT_GE(p.z, -1e-9);
}

TEST(TuffetGeometry, EyeFramesFollowTheTurn) {
  const TuffetH H{10, 11.4, 8.8};
  const auto eyes = mEyeFrames(H);
  ASSERT_EQ(eyes.size(), 2u);
  EXPECT_EQ(eyes[0].sd, -1);
  EXPECT_NEAR(eyes[0].x, -std::sin(0.37) * std::cos(-0.12) * 11.4, 1e-12);
  EXPECT_NEAR(eyes[1].y, std::sin(0.12) * 8.8, 1e-12);
  EXPECT_TRUE(eyes[0].visible && eyes[1].visible);
  EXPECT_DOUBLE_EQ(eyes[0].w, 2.5);
  EXPECT_DOUBLE_EQ(eyes[0].h, 2.7);
  TuffetH turned = H;
  turned.yaw = PI / 2;
  const auto side = mEyeFrames(turned);
  EXPECT_TRUE(side[0].visible);    // cos(π/2 - 0.37) > 0.04
  EXPECT_FALSE(side[1].visible);   // gone round the side
  EXPECT_DOUBLE_EQ(side[1].fx, 0.18);
}

TEST(TuffetGeometry, AnOutfitFadesInWithItsPresenceAndOutWithTheMorph) {
  struct Case {
    double presence, morph, opacity;
  };
  const Case cases[] = {
      {0.002, 0, 0},      // 2.5 p = 0.005: nothing
      {0.1, 0, 0.25},     // fading in over the first 40 %
      {0.4, 0, 1},        // full from 0.4 on
      {1, 0, 1},
      {1, 0.3, 1},        // the morph starts to fade it after 0.3
      {1, 0.4, 0.5},
      {0.2, 0.4, 0.25},   // both at once multiply
      {1, 0.498, 0},      // g ≤ 0.01
      {1, 0.5, 0},
      {1, 1, 0},
  };
  for (const Case& c : cases) EXPECT_NEAR(outfitOpacity(c.presence, c.morph), c.opacity, 1e-9) << c.presence << " " << c.morph;
}

TEST(TuffetGeometry, TheEntranceOvershootsAndTheHopEndsAtRest) {
  EXPECT_NEAR(outfitBack(0), 0, 1e-12);
  EXPECT_DOUBLE_EQ(outfitBack(1), 1);
  double top = 0;
  for (double p = 0; p <= 1; p += 0.01) top = std::max(top, outfitBack(p));
  EXPECT_GT(top, 1.05);  // the hat drops in past its place and settles back
  // One turn or none count as one; two full turns of two end the hop.
  EXPECT_DOUBLE_EQ(rollHopProgress(PI, 0), rollHopProgress(PI, 1));
  EXPECT_DOUBLE_EQ(rollHopProgress(PI, 1), 0.5);
  EXPECT_DOUBLE_EQ(rollHopProgress(4 * PI, 2), 1);
  EXPECT_DOUBLE_EQ(rollHopProgress(-4 * PI, 1), 1);
}

TEST(TuffetGeometry, TheCapClipCoversTheHeadAboveARing) {
  const TuffetH H{10, 11.4, 8.8};
  const auto cap = mCapClip(H, 0.5, 1, 3);
  const auto arc = mFrontArc(H, 0.5, 1);
  ASSERT_EQ(cap.size(), arc.size() + 4);
  EXPECT_DOUBLE_EQ(cap.front().x, arc.front().x - 11.4);
  EXPECT_DOUBLE_EQ(cap[cap.size() - 3].x, arc.back().x + 11.4);
  EXPECT_DOUBLE_EQ(cap[cap.size() - 2].x, 22.8);
  EXPECT_DOUBLE_EQ(cap.back().y, -3 * 8.8);
  // A ring seen from edge-on has one point: the clip is still closed round it.
  EXPECT_EQ(mCapClip(H, 1, 0, 3).size(), 5u);
}

TEST(TuffetGeometry, TheCrownsHalvesMeetWithoutAGap) {
  TuffetH H{30, 34.2, 26.4};
  for (double yaw : {0.0, 0.7, -1.3, PI / 2}) {
    H.yaw = yaw;
    const auto front = crownSamples(H, 1), back = crownSamples(H, -1);
    ASSERT_GE(front.size(), 2u) << yaw;
    ASSERT_GE(back.size(), 2u) << yaw;
    EXPECT_EQ(front.size() + back.size() >= 121u, true) << "a column is dropped between the halves at yaw " << yaw;
    for (std::size_t i = 1; i < front.size(); ++i) EXPECT_LE(front[i - 1].b.x, front[i].b.x);
    for (const auto& s : front) EXPECT_GE(s.b.z, 0);
    for (const auto& s : back) EXPECT_LT(s.b.z, 0.02);
    // The spikes stand above their base.
    for (const auto& s : front) EXPECT_LT(s.tt.y, s.b.y);
  }
  // The witch hat's brim closes on itself and dips at the sides.
  H.yaw = 0;
  const auto brim = witchBrimPts(H);
  ASSERT_EQ(brim.size(), 121u);
  EXPECT_NEAR(brim.front().x, brim.back().x, 1e-9);
  EXPECT_NEAR(brim.front().y, brim.back().y, 1e-9);
}

}  // namespace
}  // namespace pemma
