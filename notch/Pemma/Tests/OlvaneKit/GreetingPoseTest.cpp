// The greeting's pose as a function of time, its collapse on an
// interruption, and the fixed particles.

#include <OlvaneKit/Mascot/GreetingPose.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace pemma {
namespace {

const IslandRestingLayout NOTCH{360, 32};  // a notch of 200 points, 32 high

TEST(GreetingPose, TheStoryAtItsMoments) {
  struct Case {
    double t;
    double size, x, y;
    int eyeMode;
    double bubble, card, width;
  };
  const Case cases[] = {
      {0.0, 0, 320, 16, 0, 0, 0, 200},
      {0.1, 0, 320, 16, 0, 0, 0, -1},
      {0.6, 58, 320, 96.96, 1, 0, 1, 640},
      {1.0, 58, 320 - 9.28 * 4 * std::pow(0.15 / 0.35, 3), 90, 0, 0, 1, 640},
      {2.0, 58, -1, -1, 0, 0, 1, 640},
      {2.75, 58, 270.7, 107.4, 0, -1, 1, 640},
      {3.45, 58, 320, 90, 0, 1, 1, 640},
      {4.6, 58, 320, 90, 0, 1, 1, 640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    const GreetPose p = greetPose(c.t, NOTCH);
    EXPECT_NEAR(p.size, c.size, 1e-9);
    if (c.x >= 0) {
      EXPECT_NEAR(p.x, c.x, 1e-9);
    }
    if (c.y >= 0) {
      EXPECT_NEAR(p.y, c.y, 1e-9);
    }
    EXPECT_EQ(p.eyeMode, c.eyeMode);
    if (c.bubble >= 0) {
      EXPECT_NEAR(p.bubble, c.bubble, 1e-9);
    }
    EXPECT_NEAR(p.card, c.card, 1e-9);
    if (c.width >= 0) {
      EXPECT_NEAR(p.width, c.width, 1e-9);
    }
    EXPECT_EQ(p.minis, 0);
  }
  // The wave's window, the shake in it, the blinks and the gaze.
  EXPECT_DOUBLE_EQ(greetPose(1.5, NOTCH).waveT, 1.5 - 1.45);
  EXPECT_DOUBLE_EQ(greetPose(2.45, NOTCH).waveT, -1);
  EXPECT_NEAR(greetPose(2.0, NOTCH).lookX, 0.55, 1e-12);
  EXPECT_NEAR(greetPose(2.01, NOTCH).eyeOpen, 1 - 0.94 * std::sin(std::numbers::pi * 0.06 / 0.12), 1e-9);
  EXPECT_DOUBLE_EQ(greetPose(3.9, NOTCH).lookX, 0);
  // The island widens past 640 on the way (a slight overshoot) and lands there.
  double widest = 0;
  for (double t = 0; t < 0.5; t += 0.01) widest = std::max(widest, greetPose(t, NOTCH).width);
  EXPECT_GT(widest, 640);
  EXPECT_LT(widest, 650);
  EXPECT_GT(greetPose(0.4, NOTCH).width, 600);
  // The rays grow past their rest with the back curve's overshoot.
  double most = 0;
  for (double t = 1.3; t < 1.6; t += 0.005) most = std::max(most, greetPose(t, NOTCH).rays);
  EXPECT_GT(most, 1.0);
  EXPECT_LT(most, 1.15);
}

TEST(GreetingPose, LaterTimesHoldTheLastPose) {
  const GreetPose a = greetPose(14.6, NOTCH), b = greetingPose(60, GREET_NEVER_INTERRUPTED, NOTCH);
  EXPECT_DOUBLE_EQ(a.x, b.x);
  EXPECT_DOUBLE_EQ(a.y, b.y);
  EXPECT_DOUBLE_EQ(a.eyeOpen, b.eyeOpen);
}

TEST(GreetingPose, AnInterruptionCollapsesIntoTheRestingIsland) {
  const double tc = 2;
  const GreetPose during = greetingPose(1.9, tc, NOTCH);
  EXPECT_DOUBLE_EQ(during.x, greetPose(1.9, NOTCH).x);
  const GreetPose done = greetingPose(tc + 0.34, tc, NOTCH);
  EXPECT_NEAR(done.size, 17, 1e-9);  // 0.85 × clamp(32 - 6, 0, 20)
  EXPECT_NEAR(done.x, 360 - 360.0 / 2, 1e-9);
  EXPECT_NEAR(done.y, 16, 1e-9);
  EXPECT_NEAR(done.width, 360, 1e-9);
  EXPECT_NEAR(done.rays, 1, 1e-9);
  EXPECT_NEAR(done.glow, 0.6, 1e-9);
  EXPECT_NEAR(done.card, 0, 1e-12);
  EXPECT_NEAR(done.warp, 0, 1e-12);
  EXPECT_DOUBLE_EQ(done.waveT, greetPose(tc, NOTCH).waveT);
  // The dots come 0.24 s after the interruption.
  EXPECT_NEAR(greetingPose(tc + 0.23, tc, NOTCH).minis, 0, 1e-12);
  EXPECT_GT(greetingPose(tc + 0.3, tc, NOTCH).minis, 0.3);
  EXPECT_NEAR(greetingPose(tc + 0.42, tc, NOTCH).minis, 1, 1e-9);
  // One blink 0.14 s in.
  EXPECT_LT(greetingPose(tc + 0.2, tc, NOTCH).eyeOpen, 0.1);
  EXPECT_DOUBLE_EQ(greetingPose(tc + 0.3, tc, NOTCH).eyeOpen, 1);
  EXPECT_EQ(greetingPose(tc + 0.2, tc, NOTCH).eyeMode, 0);
}

TEST(GreetingPose, TheParticlesAreTheSameEveryTime) {
  const GreetParticles& p = greetParticles();
  ASSERT_EQ(p.warps.size(), 70u);
  ASSERT_EQ(p.ring.size(), 90u);
  // The first value of the sequence from 7: (1103515245 × 7 + 12345) mod 2^31.
  const double first = double((1103515245ULL * 7 + 12345) % 2147483648ULL) / 2147483647.0;
  EXPECT_DOUBLE_EQ(p.warps[0].xNorm, first);
  for (const GWarpStreak& s : p.warps) {
    EXPECT_TRUE(s.speed >= 400 && s.speed <= 700);
    EXPECT_TRUE(s.t0 >= 0 && s.t0 <= 0.35);
  }
  for (const GRingDot& d : p.ring) EXPECT_TRUE(d.j >= -0.11 && d.j <= 0.11);
  EXPECT_EQ(&greetParticles(), &p);
}

}  // namespace
}  // namespace pemma
