/*
 * Pins the splash animation at chosen moments: easing curves, the scenes computed from seconds
 * since a phase began, the layout, and the stepping that ties them together. The scene functions
 * are called with a time alone, while step works on a Splash that it changes through start,
 * skip_requested and phase. The stepping tests therefore call it in rising clock order on one
 * Splash, and each result depends on the calls before it.
 */
#include <tarnwick_app/shell/splash.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tarnwick::splash {
namespace {

constexpr float PI = std::numbers::pi_v<float>;

TEST(Easing, EndsAreFixed) {
  for (auto f : {ease_out, ease_out_back, ease_in_out}) {
    EXPECT_NEAR(f(0), 0, 1e-6);
    EXPECT_NEAR(f(1), 1, 1e-6);
  }
  EXPECT_NEAR(back_in(0), 0, 1e-6);
  EXPECT_NEAR(back_in(1), 1, 1e-6);
  EXPECT_LT(back_in(0.3f), 0);        // pulls back first
  EXPECT_GT(ease_out_back(0.7f), 1);  // overshoots
  // 0.0625 is 4 * 0.25 cubed, so a quadratic curve, which would give 0.125 here, fails.
  EXPECT_NEAR(ease_in_out(0.25f), 0.0625f, 1e-6);
}

TEST(IntroScene, StartsOnAnOpaqueBackdropWithNothingElse) {
  Scene s = intro_scene(0);
  EXPECT_EQ(s.D, 1);
  EXPECT_EQ(s.H, 0);
  EXPECT_EQ(s.C, 0);
  EXPECT_EQ(s.Z, 0);
  EXPECT_EQ(s.X, 0);
  EXPECT_NEAR(s.G, -PI / 2, 1e-6);
  EXPECT_EQ(s.LP, 0);
  EXPECT_EQ(s.LY, 1);
  for (int i = 0; i < 8; ++i) {
    EXPECT_NEAR(s.L[i], 3.4f, 1e-5);
    EXPECT_EQ(s.P[i], 0);
  }
}

TEST(IntroScene, MiddleAndFadeOut) {
  Scene mid = intro_scene(1.0f);
  EXPECT_EQ(mid.D, 1);
  EXPECT_NEAR(mid.H, 1, 1e-6);
  EXPECT_NEAR(mid.B, 1 + 5.5f * ease_out(0.5625f), 1e-5);
  // The same progress, 0.5625, drives both B and Z: 0.55 * 0.4375 squared is about 0.105.
  EXPECT_NEAR(mid.Z, 0.55f * (1 - 0.5625f) * (1 - 0.5625f), 1e-5);
  EXPECT_NEAR(mid.LP, 2.0f / 3, 1e-5);
  Scene end = intro_scene(2.1f);
  EXPECT_NEAR(end.D, 0, 1e-6);
  EXPECT_NEAR(end.E, 0, 1e-6);
  EXPECT_NEAR(end.W, 10, 1e-5);
  EXPECT_NEAR(end.LY, 0, 1e-6);
}

TEST(OutroScene, RaysRetractAndRingsRunLate) {
  Scene start = outro_scene(0);
  EXPECT_EQ(start.D, 0);
  EXPECT_EQ(start.E, 1);
  EXPECT_NEAR(start.W, 0.6f, 1e-6);
  EXPECT_EQ(start.Z, 0);
  Scene rings = outro_scene(1.1f);
  EXPECT_NEAR(rings.Z, 0.9f * 0.5f, 1e-5);
  EXPECT_NEAR(rings.X, 0.5f * 0.5f, 1e-5);
  Scene late = outro_scene(1.0f);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(late.L[i], 0);
  EXPECT_NEAR(outro_scene(0.9f).G, 3 * PI, 1e-4);
  EXPECT_EQ(outro_scene(0.8f).LY, 0);
}

TEST(FinalScene, IsABlankBackdrop) {
  Scene s = final_scene();
  EXPECT_EQ(s.D, 1);
  EXPECT_EQ(s.H, 0);
  EXPECT_EQ(s.LY, 0);
}

TEST(PhaseStep, IntroRunsToItsEnd) {
  Splash s;
  EXPECT_TRUE(step(s, 10.0).scene);
  EXPECT_EQ(s.start, 10.0);
  EXPECT_TRUE(step(s, 11.0).scene);
  EXPECT_FALSE(step(s, 12.1).scene);
  EXPECT_EQ(s.phase, Phase::Running);
  EXPECT_FALSE(step(s, 13).scene);
}

TEST(PhaseStep, AKeyEarlyInTheIntroJumpsToTheFadeOut) {
  Splash s;
  step(s, 0.0);
  s.skip_requested = true;
  step(s, 0.3);
  EXPECT_FALSE(s.skip_requested);
  // The jump moves start back instead of changing the phase: 0.3 - 1.45 = -1.15. At 0.94 the
  // elapsed time is then 2.09, still inside the 2.1 s intro, and at 0.96 it is 2.11, past its end.
  EXPECT_NEAR(*s.start, 0.3 - 1.45, 1e-6);
  EXPECT_TRUE(step(s, 0.3 + 0.64).scene);
  EXPECT_FALSE(step(s, 0.3 + 0.66).scene);  // fully visible 0.65 s later
  EXPECT_EQ(s.phase, Phase::Running);
}

TEST(PhaseStep, AKeyAfterTheSkipPointChangesNothing) {
  Splash s;
  step(s, 0.0);
  s.skip_requested = true;
  // 1.6 s is already beyond the 1.45 s skip point, and moving start would play part of the fade
  // again.
  step(s, 1.6);
  EXPECT_NEAR(*s.start, 0.0, 1e-6);
}

TEST(PhaseStep, OutroClosesOnceThenWaitsASecond) {
  Splash s{.phase = Phase::Outro};
  Step first = step(s, 5.0);
  EXPECT_TRUE(first.scene);
  EXPECT_FALSE(first.close_window);
  Step end = step(s, 6.25);
  EXPECT_TRUE(end.close_window);
  EXPECT_EQ(s.phase, Phase::Closing);
  EXPECT_EQ(end.scene->D, 1);
  Step waiting = step(s, 6.9);
  EXPECT_FALSE(waiting.close_window);
  EXPECT_TRUE(waiting.scene);
  EXPECT_FALSE(step(s, 7.3).scene);  // the window stayed open: back to work
  EXPECT_EQ(s.phase, Phase::Running);
}

TEST(Layout, SizesStayWithinTheirLimits) {
  struct Case {
    ImVec2 size;
    float S, font;
  };
  // The expected sizes fit 0.24 of the shorter side held between 72 and 168: 150 gives 36, raised
  // to 72; 800 gives 192, cut to 168; 500 gives 120. The font fits 0.3 of S with a cap of 40.
  for (Case c : {Case{ImVec2(200, 150), 72, 21.6f}, Case{ImVec2(1280, 800), 168, 40},
                 Case{ImVec2(500, 500), 120, 36}}) {
    Layout l = layout(ImVec2(0, 0), c.size);
    EXPECT_NEAR(l.S, c.S, 1e-4);
    EXPECT_NEAR(l.font_size, c.font, 1e-4);
    EXPECT_NEAR(l.centre.x, c.size.x / 2, 1e-4);
    EXPECT_NEAR(l.centre.y, c.size.y / 2 - 0.22f * l.S, 1e-4);
  }
}

}  // namespace
}  // namespace tarnwick::splash
