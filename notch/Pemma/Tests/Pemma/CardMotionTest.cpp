// The cards' motion on a fixed clock: the timing curves and springs, the
// cross-fade between two contents, the rolling number and the list whose
// rows slide when their ids change; and the opacity a faded content's
// vertices get, with a content on its way out taking no click.

#include <Pemma/Cards/CardMotion.hpp>

#include <gtest/gtest.h>

#include "ScreenFrames.hpp"

namespace pemma {
namespace {

TEST(CardMotion, TimingsStartAtZeroEndAtOneAndKeepTheirShapes) {
  struct Case {
    const char* name;
    CardTiming timing;
    double at;
    double low, high;  // the progress at `at` lies in [low, high]
  };
  const Case cases[] = {
      // Ease-out is past half way at half the time; ease-in-out is at half.
      {"balance at half", BALANCE_ROLL, 0.6, 0.65, 0.75},
      {"balance at the end", BALANCE_ROLL, 1.2, 1, 1},
      {"cal.com step early", CALCOM_STEP, 0.05, 0.25, 0.5},
      {"office at the end", OFFICE_FADE, 0.25, 1, 1},
      {"breath at half", RESEND_BREATH, 0.45, 0.5, 0.5},
      {"breath early", RESEND_BREATH, 0.1, 0.0, 0.1},
      // The detail's spring is nearly there after its response and passes
      // its end by about one percent on the way.
      {"detail after its response", DETAIL_SPRING, 0.28, 0.97, 1.02},
      {"detail at the top of its overshoot", DETAIL_SPRING, 0.245, 1.005, 1.02},
      {"payments early", PAYMENTS_SPRING, 0.05, 0.05, 0.3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cardProgress(c.timing, 0), 0) << c.name;
    EXPECT_EQ(cardProgress(c.timing, -1), 0) << c.name;
    const double p = cardProgress(c.timing, c.at);
    EXPECT_GE(p, c.low - 1e-9) << c.name;
    EXPECT_LE(p, c.high + 1e-9) << c.name;
    EXPECT_EQ(cardProgress(c.timing, 10), 1) << c.name;
    EXPECT_TRUE(cardFinished(c.timing, 10)) << c.name;
  }
  // A spring comes to rest within a thousandth: 0.28 s at 0.82 by half a
  // second, not at 0.3 s.
  EXPECT_FALSE(cardFinished(DETAIL_SPRING, 0.3));
  EXPECT_TRUE(cardFinished(DETAIL_SPRING, 0.45));
  EXPECT_NEAR(springProgress(0.45, 0.28, 0.82), 1, 1e-3);
  // Critical damping never passes its end.
  for (double t = 0; t < 2; t += 0.01) EXPECT_LE(springProgress(t, 0.3, 1), 1.0) << t;
}

TEST(CardMotion, TheResendDotBreathesBetweenItsLowAndFull) {
  const std::pair<double, double> cases[] = {{0, 0.2}, {0.9, 1.0}, {1.8, 0.2}, {0.45, 0.6}, {2.25, 0.6}, {2.7, 1.0}};
  for (const auto& [t, opacity] : cases) EXPECT_NEAR(breathingOpacity(RESEND_BREATH, t, 0.2), opacity, 1e-6) << t;
}

TEST(CardMotion, ACrossfadeShowsTheFirstAtOnceAndFadesLaterChanges) {
  Crossfade fade;
  fade.show(1, 10, true, DETAIL_SPRING);
  EXPECT_EQ(fade.incoming(10), 1) << "the first content shows at once";
  EXPECT_FALSE(fade.outgoing(10));
  fade.show(2, 11, true, DETAIL_SPRING);
  EXPECT_EQ(fade.incoming(11), 0);
  ASSERT_TRUE(fade.outgoing(11));
  EXPECT_EQ(fade.outgoing(11)->first, 1);
  EXPECT_EQ(fade.outgoing(11)->second, 1);
  const float in = fade.incoming(11.1), out = fade.outgoing(11.1)->second;
  EXPECT_GT(in, 0.3f);
  EXPECT_LT(in, 1);
  EXPECT_NEAR(in + out, 1, 1e-6);
  EXPECT_TRUE(fade.moving(11.1));
  EXPECT_FALSE(fade.outgoing(11.5)) << "at rest the old content is gone";
  EXPECT_EQ(fade.incoming(11.5), 1);
  EXPECT_FALSE(fade.moving(11.5));
  // A change that is not animated jumps.
  fade.show(3, 12, false, DETAIL_SPRING);
  EXPECT_EQ(fade.shown, 3);
  EXPECT_EQ(fade.incoming(12), 1);
  EXPECT_FALSE(fade.outgoing(12));
}

TEST(CardMotion, ANumberRollsUpFromWhereItStands) {
  NumberRoll roll;
  EXPECT_EQ(roll.value(100, 5), 100) << "the first value shows at once";
  EXPECT_FALSE(roll.moving(5));
  EXPECT_EQ(roll.value(1300, 5), 100);
  std::int64_t last = 100;
  for (double t = 5.05; t < 6.2; t += 0.05) {
    const std::int64_t v = roll.value(1300, t);
    EXPECT_GE(v, last) << "it counts up " << t;
    last = v;
  }
  EXPECT_GT(roll.value(1300, 5.6), 700) << "ease-out: more than half at half the time";
  EXPECT_LT(roll.value(1300, 5.6), 1300);
  EXPECT_EQ(roll.value(1300, 6.2), 1300);
  EXPECT_FALSE(roll.moving(6.2));
  // A new target midway starts from the value shown, with no jump.
  roll.value(2300, 7);
  const std::int64_t mid = roll.value(2300, 7.3);
  EXPECT_EQ(roll.value(5000, 7.3), mid);
  EXPECT_GT(roll.value(5000, 7.4), mid);
  EXPECT_EQ(roll.value(5000, 8.6), 5000);
}

TEST(CardMotion, ListRowsComeInAtTheTopAndLeaveAtTheBottom) {
  ListMotion list(PAYMENTS_SPRING, 3);
  EXPECT_FALSE(list.update({"a", "b", "c"}, 0));
  auto at = [&](double now) {
    std::map<std::string, RowSlot> out;
    for (const RowSlot& s : list.slots(now)) out[s.id + (s.leaving ? "-" : "")] = s;
    return out;
  };
  EXPECT_EQ(at(0).size(), 3u);
  EXPECT_EQ(at(0)["c"].place, 2);
  EXPECT_FALSE(list.update({"a", "b", "c"}, 1)) << "the same ids do not move";
  EXPECT_TRUE(list.update({"n", "a", "b"}, 1));
  auto start = at(1);
  ASSERT_EQ(start.size(), 4u);
  EXPECT_EQ(start["n"].place, -1) << "above the top edge";
  EXPECT_EQ(start["n"].opacity, 0);
  EXPECT_EQ(start["a"].place, 0);
  EXPECT_EQ(start["c-"].place, 2);
  EXPECT_EQ(start["c-"].opacity, 1);
  auto mid = at(1.08);
  EXPECT_GT(mid["n"].place, -1);
  EXPECT_LT(mid["n"].place, 0);
  EXPECT_GT(mid["a"].place, 0);
  EXPECT_GT(mid["c-"].place, 2) << "on its way to the bottom edge";
  EXPECT_GT(mid["n"].opacity, 0);
  EXPECT_LT(mid["c-"].opacity, 1);
  auto rest = at(2);
  ASSERT_EQ(rest.size(), 3u) << "the row that left is gone";
  EXPECT_EQ(rest["n"].place, 0);
  EXPECT_EQ(rest["b"].place, 2);
  EXPECT_EQ(rest["n"].opacity, 1);
  EXPECT_FALSE(list.moving(2));
}

TEST(CardMotion, AFadedContentDimsItsVerticesAndALeavingOneTakesNoClick) {
  pemma_test::ScreenFrames frames;
  int clicks = 0;
  auto body = [&](float opacity, bool inert) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const int before = dl->VtxBuffer.Size;
    {
      FadedContent faded(dl, opacity, inert);
      dl->AddRectFilled({10, 10}, {60, 40}, IM_COL32(255, 0, 0, 200));
      ImGui::SetCursorScreenPos({10, 10});
      if (ImGui::InvisibleButton("##tap", {50, 30})) ++clicks;
    }
    int alpha = -1;
    for (int i = before; i < dl->VtxBuffer.Size; ++i) alpha = std::max(alpha, int(dl->VtxBuffer[i].col >> IM_COL32_A_SHIFT));
    return alpha;
  };
  EXPECT_EQ(frames.frame([&] { return body(1, false); }), 200);
  EXPECT_EQ(frames.frame([&] { return body(0.5f, false); }), 100);
  EXPECT_EQ(frames.frame([&] { return body(0, false); }), 0);
  frames.click(30, 20, [&] { return body(0.5f, true); });
  EXPECT_EQ(clicks, 0) << "a content on its way out";
  frames.click(30, 20, [&] { return body(0.5f, false); });
  EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace pemma
