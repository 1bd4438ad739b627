#include <platform/window/motion.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "imgui_headless.hpp"

namespace platform::window::motion {
namespace {

TEST(SpringStep, RisesTowardTheTargetAndSettlesExactly) {
  Tracked s{0, 0, 0};
  double now = 0;
  float third = 0;
  for (int i = 0; i < 200; ++i) {
    now += 1.0 / 60;
    float v = step(s, 1.0f, 0.34f, 0.001f, now, false);
    EXPECT_GE(v, 0.0f);
    if (i == 19) third = v;
  }
  EXPECT_GT(third, 0.9f);  // about a third of a second
  EXPECT_EQ(s.value, 1.0f);
  EXPECT_EQ(s.velocity, 0.0f);
}

TEST(SpringStep, ALongPauseAdvancesAtMostAFiftiethOfASecond) {
  Tracked paused{0, 0, 0};
  Tracked short_step{0, 0, 0};
  step(paused, 1.0f, 0.34f, 0.001f, 10.0, false);
  step(short_step, 1.0f, 0.34f, 0.001f, 0.05, false);
  EXPECT_EQ(paused.value, short_step.value);
  EXPECT_EQ(paused.time, 10.0);
}

TEST(SpringStep, ReducedMotionJumpsToTheTarget) {
  Tracked s{0, 3, 0};
  EXPECT_EQ(step(s, 0.75f, 0.34f, 0.001f, 0.01, true), 0.75f);
  EXPECT_EQ(s.velocity, 0.0f);
}

TEST(SpringStep, AZeroResponseActsAsOneHundredth) {
  Tracked zero{0, 0, 0}, hundredth{0, 0, 0};
  float a = step(zero, 1.0f, 0.0f, 0.001f, 0.004, false);
  float b = step(hundredth, 1.0f, 0.01f, 0.001f, 0.004, false);
  EXPECT_TRUE(std::isfinite(a));
  EXPECT_EQ(a, b);
}

// The damped spring from rest at 0 toward 1: the closed form of
// x'' + 2 zeta w x' + w^2 x = w^2 with w = 2 pi / response.
double dampedSpring(double t, double response, double zeta) {
  const double w = 2 * std::numbers::pi / response;
  const double wd = w * std::sqrt(1 - zeta * zeta);
  return 1 - std::exp(-zeta * w * t) * (std::cos(wd * t) + zeta * w / wd * std::sin(wd * t));
}

TEST(SpringStep, APartlyDampedSpringFollowsItsClosedForm) {
  struct Case {
    float response;
    float damping;
  };
  for (const Case c : {Case{0.4f, 0.8f}, Case{0.5f, 0.72f}, Case{0.3f, 0.5f}}) {
    Tracked s{0, 0, 0};
    double now = 0;
    double peak = 0;
    for (int i = 1; i <= 60; ++i) {
      now = i / 60.0;
      const float v = step(s, 1.0f, c.response, 1e-6f, now, false, c.damping);
      EXPECT_NEAR(v, dampedSpring(now, c.response, c.damping), 2e-5) << c.damping << " at " << now;
      peak = std::max(peak, double(v));
    }
    // It overshoots once by exp(-pi zeta / sqrt(1 - zeta^2)).
    const double overshoot = std::exp(-std::numbers::pi * c.damping / std::sqrt(1 - c.damping * c.damping));
    EXPECT_NEAR(peak, 1 + overshoot, 2e-3) << c.damping;
  }
}

TEST(SpringStep, AFullyDampedSpringIsTheDefault) {
  Tracked by_default{0.2f, 1.5f, 0}, explicit_one{0.2f, 1.5f, 0};
  for (int i = 1; i <= 30; ++i) {
    const double now = i / 60.0;
    EXPECT_EQ(step(by_default, 1.0f, 0.34f, 0.001f, now, false),
              step(explicit_one, 1.0f, 0.34f, 0.001f, now, false, 1.0f));
  }
  EXPECT_EQ(by_default, explicit_one);
}

TEST(SpringStep, APartlyDampedSpringSettlesExactlyOnItsTarget) {
  Tracked s{0, 0, 0};
  for (int i = 1; i <= 240; ++i) step(s, 1.0f, 0.4f, 0.001f, i / 60.0, false, 0.8f);
  EXPECT_EQ(s.value, 1.0f);
  EXPECT_EQ(s.velocity, 0.0f);
}

TEST(SpringWith, FirstCallReturnsTheTargetAndJumpAnimatesFromZero) {
  tw_test::HeadlessImGui ui;
  reset_all();
  ImGuiID id = 42;
  float first = 0, after_jump = 0;
  ui.frame(1.0f / 60, [&] { first = spring_with(id, 1.0f, 0.34f, 0.001f); });
  EXPECT_EQ(first, 1.0f);
  ui.frame(1.0f / 60, [&] { jump(id); });
  ui.frame(1.0f / 60, [&] { after_jump = spring_with(id, 1.0f, 0.34f, 0.001f); });
  EXPECT_GT(after_jump, 0.0f);
  EXPECT_LT(after_jump, 1.0f);
  float last = 0;
  for (int i = 0; i < 120; ++i) ui.frame(1.0f / 60, [&] { last = spring_with(id, 1.0f, 0.34f, 0.001f); });
  EXPECT_EQ(last, 1.0f);
  reset_all();
}

TEST(SpringWith, ReducedMotionAlwaysGivesTheTarget) {
  tw_test::HeadlessImGui ui;
  reset_all();
  REDUCED = true;
  ui.frame(1.0f / 60, [] { jump(7); });
  float v = 0;
  ui.frame(1.0f / 60, [&] { v = spring_with(7, 1.0f, 0.34f, 0.001f); });
  EXPECT_EQ(v, 1.0f);
  REDUCED = false;
  reset_all();
}

TEST(Chevron, TurnsFromRightToDown) {
  tw_test::HeadlessImGui ui;
  ui.frame(0.016f, [] {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    for (float openness : {0.0f, 1.0f}) {
      int before = draw->VtxBuffer.Size;
      chevron(draw, IM_COL32_WHITE, ImVec2(100, 100), 8, openness);
      // The tip is the point farthest along the pointing direction.
      float best_x = -1e9f, best_y = -1e9f;
      for (int i = before; i < draw->VtxBuffer.Size; ++i) {
        best_x = std::max(best_x, draw->VtxBuffer[i].pos.x);
        best_y = std::max(best_y, draw->VtxBuffer[i].pos.y);
      }
      if (openness == 0) {
        EXPECT_NEAR(best_x, 104, 1.1);  // points right: tip at +0.5 × size (plus the smoothing fringe)
      } else {
        EXPECT_NEAR(best_y, 104, 1.1);  // points down
      }
    }
  });
}

// A settled chevron is put from kept vertices: the same triangle and fringe
// ImGui makes at that place (to the last bit of a float), the first time and
// after, at whole and fractional places and in two colours.
TEST(Chevron, SettledIsTheShapeImGuiDraws) {
  tw_test::HeadlessImGui ui;
  for (const float openness : {0.0f, 1.0f}) {
    for (const ImVec2 centre : {ImVec2(100, 100), ImVec2(20.5f, 613.25f)}) {
      for (const ImU32 colour : {IM_COL32_WHITE, IM_COL32(200, 40, 10, 128)}) {
        ui.frame(0.016f, [&] {
          ImDrawList* draw = ImGui::GetWindowDrawList();
          const int start = draw->VtxBuffer.Size, start_index = draw->IdxBuffer.Size;
          chevron(draw, colour, centre, 8, openness);
          const int middle = draw->VtxBuffer.Size, middle_index = draw->IdxBuffer.Size;
          const float theta = openness * std::numbers::pi_v<float> / 2;
          const float c = std::cos(theta), s = std::sin(theta);
          ImVec2 points[3];
          const ImVec2 base[3] = {ImVec2(-0.35f, -0.5f), ImVec2(0.5f, 0), ImVec2(-0.35f, 0.5f)};
          for (int i = 0; i < 3; ++i) {
            const float x = base[i].x * 8, y = base[i].y * 8;
            points[i] = ImVec2(centre.x + x * c - y * s, centre.y + x * s + y * c);
          }
          draw->AddConvexPolyFilled(points, 3, colour);
          ASSERT_EQ(middle - start, draw->VtxBuffer.Size - middle);
          ASSERT_GT(middle - start, 0);
          for (int i = 0; i < middle - start; ++i) {
            const ImDrawVert& ours = draw->VtxBuffer[start + i];
            const ImDrawVert& theirs = draw->VtxBuffer[middle + i];
            EXPECT_NEAR(ours.pos.x, theirs.pos.x, 1e-3f) << i;
            EXPECT_NEAR(ours.pos.y, theirs.pos.y, 1e-3f) << i;
            EXPECT_EQ(ours.col, theirs.col) << i;
            EXPECT_EQ(ours.uv.x, theirs.uv.x) << i;
          }
          ASSERT_EQ(middle_index - start_index, draw->IdxBuffer.Size - middle_index);
          for (int i = 0; i < middle_index - start_index; ++i) {
            EXPECT_EQ(draw->IdxBuffer[start_index + i] - start, draw->IdxBuffer[middle_index + i] - middle) << i;
          }
        });
      }
    }
  }
}

TEST(TabStrip, ClickingNothingKeepsTheCurrentTab) {
  tw_test::HeadlessImGui ui;
  reset_all();
  int current = 1;
  const std::pair<int, std::string_view> tabs[] = {{0, "Files"}, {1, "Git"}, {2, "Notes"}};
  bool changed = true;
  ui.frame(0.016f, [&] { changed = tab_strip("left", tabs, current, TabColors{}); });
  EXPECT_FALSE(changed);
  EXPECT_EQ(current, 1);
  reset_all();
}

// A toggle starts settled, eases out toward its new side, turns back from
// wherever it is, and jumps under reduced motion.
TEST(Toggle, EasesOutAndTurnsBackFromWhereItIs) {
  Toggle t;
  EXPECT_EQ(eased(t, true, 10.0, 0.2, false), 1.0f);
  EXPECT_EQ(eased(t, true, 10.5, 0.2, false), 1.0f);
  EXPECT_EQ(eased(t, false, 11.0, 0.2, false), 1.0f);  // the flip's own instant
  EXPECT_FLOAT_EQ(eased(t, false, 11.1, 0.2, false), 1 - ease_out_cubic(0.5f));  // 0.125
  // Opened again halfway: from 0.125 back up, never jumping.
  EXPECT_FLOAT_EQ(eased(t, true, 11.1, 0.2, false), 0.125f);
  const float rising = eased(t, true, 11.2, 0.2, false);
  EXPECT_GT(rising, 0.125f);
  EXPECT_LT(rising, 1.0f);
  EXPECT_EQ(eased(t, true, 11.3, 0.2, false), 1.0f);
  EXPECT_EQ(eased(t, false, 11.3, 0.2, true), 0.0f);
  EXPECT_EQ(ease_out_cubic(-1), 0.0f);
  EXPECT_EQ(ease_out_cubic(2), 1.0f);
}

// The timing curve: control points on the diagonal give the time itself; the
// symmetric ease-in-out is half way at half the time and mirrors about it.
TEST(TimingCurve, FollowsItsControlPoints) {
  for (double x : {0.1, 0.25, 0.5, 0.9}) EXPECT_NEAR(timing_curve(x, 1.0 / 3, 1.0 / 3, 2.0 / 3, 2.0 / 3), x, 1e-9) << x;
  EXPECT_NEAR(timing_curve(0.5, 0.42, 0, 0.58, 1), 0.5, 1e-9);
  EXPECT_NEAR(timing_curve(0.2, 0.42, 0, 0.58, 1) + timing_curve(0.8, 0.42, 0, 0.58, 1), 1.0, 1e-9);
  EXPECT_LT(timing_curve(0.2, 0.42, 0, 0.58, 1), 0.2);  // slow at first
  EXPECT_EQ(timing_curve(-1, 0.42, 0, 0.58, 1), 0.0);
  EXPECT_EQ(timing_curve(2, 0.42, 0, 0.58, 1), 1.0);
}

}  // namespace
}  // namespace platform::window::motion
