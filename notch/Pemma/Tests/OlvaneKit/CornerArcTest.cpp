// The corner arc on a fixed clock: which tasks stand on it and in which
// order, the swap's timeline (ring out, travel, focus, ring in), clicks and
// requests while one runs, the arc going away mid-swap, and the geometry of
// the travel paths and rings.

#include <OlvaneKit/Mascot/CornerArc.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "temp_home.hpp"

namespace pemma {
namespace {

constexpr double PI = std::numbers::pi;

struct CornerArcSwap : ::testing::Test {
  tw_test::TempHome home;
  double clock = 100;
  MainQueue queue{[this] { return clock; }};
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  std::vector<std::string> sounds;
  std::unique_ptr<CornerArc> arc = std::make_unique<CornerArc>(state, queue, [this](std::string_view s) { sounds.emplace_back(s); });

  void tasks(std::initializer_list<const char*> ids, const char* focus) {
    state.tasks.clear();
    for (const char* id : ids) state.tasks.push_back(AgentTask{.id = id, .name = id});
    if (focus) state.focusId = focus;
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const AgentTask* t : arc->arcTasks()) out.push_back(t->id);
    return out;
  }
  /// Steps the clock to `t` seconds after the start, in 10 ms ticks.
  void until(double t) {
    while (clock < 100 + t - 1e-9) {
      clock += 0.01;
      queue.runReady();
    }
  }
  void click(const std::string& id) {
    const auto list = ids();
    const auto it = std::find(list.begin(), list.end(), id);
    arc->start(id, int(it - list.begin()), list);
  }
};

TEST_F(CornerArcSwap, TheArcFollowsTheTasksThenTheOrderASwapLeft) {
  tasks({"A", "B", "C", "D", "E", "F", "G"}, "C");
  EXPECT_EQ(ids(), (std::vector<std::string>{"A", "B", "D", "E", "F"})) << "five of the six others";
  state.focusId = "nobody";
  EXPECT_EQ(ids(), (std::vector<std::string>{"B", "C", "D", "E", "F"})) << "the first task counts as the focus";
  // The order a swap leaves: [A, F, C] with B focused, D joins at the end, F leaves without a gap.
  tasks({"A", "B", "C", "F"}, "F");
  click("B");
  until(0.8);
  ASSERT_EQ(state.focusId, "B");
  EXPECT_EQ(ids(), (std::vector<std::string>{"A", "F", "C"}));
  state.tasks.push_back(AgentTask{.id = "D"});
  EXPECT_EQ(ids(), (std::vector<std::string>{"A", "F", "C", "D"}));
  std::erase_if(state.tasks, [](const AgentTask& t) { return t.id == "F"; });
  EXPECT_EQ(ids(), (std::vector<std::string>{"A", "C", "D"}));
}

TEST_F(CornerArcSwap, ASwapRunsOutTheRingTravelsThenTradesTheFocus) {
  tasks({"F", "A", "B", "C"}, "F");
  click("B");
  EXPECT_EQ(sounds, std::vector<std::string>{"blip"});
  EXPECT_EQ(arc->pendingTap(), "B");
  until(0.12);
  EXPECT_NEAR(arc->ring("B"), 0.5, 0.05) << "the ring runs out over 0.24 s";
  EXPECT_FALSE(state.cornerSwapping);
  // A second click while armed, on any mini, does nothing.
  click("A");
  EXPECT_EQ(sounds.size(), 1u);
  until(0.25);
  ASSERT_TRUE(arc->swap());
  EXPECT_TRUE(state.cornerSwapping) << "the large mascot hides while the minis travel";
  EXPECT_EQ(arc->swap()->outgoing, "F");
  EXPECT_EQ(arc->swap()->slot, 1);
  click("C");
  EXPECT_EQ(sounds.size(), 1u) << "nor while swapping";
  EXPECT_EQ(state.focusId, "F");
  until(0.75);
  EXPECT_FALSE(arc->swap());
  EXPECT_FALSE(state.cornerSwapping);
  EXPECT_EQ(state.focusId, "B");
  EXPECT_EQ(ids(), (std::vector<std::string>{"A", "F", "C"}));
  EXPECT_TRUE(arc->ringOn("B"));
  // The former focus's ring grows back in over 0.35 s, easing out.
  EXPECT_LT(arc->ring("F"), 0.2);
  until(0.93);
  EXPECT_GT(arc->ring("F"), 0.6);
  until(1.2);
  EXPECT_DOUBLE_EQ(arc->ring("F"), 1);
  EXPECT_FALSE(arc->moving());
}

TEST_F(CornerArcSwap, RequestsFromTheBubbles) {
  tasks({"F", "A", "B"}, "F");
  // Naming the focus: cleared and dropped.
  state.cornerPendingSwap = "F";
  arc->swapPending(0.1);
  EXPECT_FALSE(state.cornerPendingSwap);
  until(0.5);
  EXPECT_TRUE(sounds.empty());
  // Naming an arc task: its swap starts after the delay (0.42 s when the arc has just shown).
  state.cornerPendingSwap = "B";
  arc->shown();
  EXPECT_FALSE(state.cornerPendingSwap);
  until(0.9);
  EXPECT_TRUE(sounds.empty());
  until(0.93);
  EXPECT_EQ(arc->pendingTap(), "B");
  until(2);
  EXPECT_EQ(state.focusId, "B");
}

TEST_F(CornerArcSwap, TheArcGoingAwayDropsAnArmedSwapAndEndsATravellingOne) {
  tasks({"F", "A", "B"}, "F");
  click("A");
  until(0.1);
  arc->leave();
  arc.reset();
  until(1);
  EXPECT_EQ(state.focusId, "F") << "armed only: no swap";
  EXPECT_FALSE(state.cornerSwapping);

  arc = std::make_unique<CornerArc>(state, queue, [this](std::string_view s) { sounds.emplace_back(s); });
  click("A");
  until(1.5);  // 0.5 s after the click: travelling
  ASSERT_TRUE(state.cornerSwapping);
  arc->leave();
  EXPECT_EQ(state.focusId, "A") << "the focus moves at once";
  EXPECT_FALSE(state.cornerSwapping);
  arc.reset();
  until(3);  // the steps left behind find no arc
  EXPECT_EQ(state.focusId, "A");
}

TEST(CornerSwapGeometry, TheMinisPassOnOppositeSides) {
  const SwapPoint S{80, 76}, Q{199.63, 56.46};
  const SwapPoint mid{(S.x + Q.x) / 2, (S.y + Q.y) / 2};
  const SwapPoint out = swapPathPoint(S, Q, swapEase(0.5)), in = swapPathPoint(Q, S, swapEase(0.5));
  EXPECT_DOUBLE_EQ(swapEase(0.5), 0.5);
  EXPECT_NEAR(std::hypot(out.x - mid.x, out.y - mid.y), 23, 1e-9);
  EXPECT_NEAR(std::hypot(in.x - mid.x, in.y - mid.y), 23, 1e-9);
  EXPECT_NEAR(out.x + in.x, 2 * mid.x, 1e-9) << "opposite sides";
  EXPECT_NEAR(out.y + in.y, 2 * mid.y, 1e-9);
  const SwapPoint start = swapPathPoint(S, Q, 0), end = swapPathPoint(S, Q, 1);
  EXPECT_DOUBLE_EQ(start.x, S.x);
  EXPECT_DOUBLE_EQ(end.y, Q.y);
  const SwapPoint still = swapPathPoint(S, S, 0.5);
  EXPECT_DOUBLE_EQ(still.x, S.x);
  EXPECT_DOUBLE_EQ(still.y, S.y);
  EXPECT_DOUBLE_EQ(swapEase(0), 0);
  EXPECT_DOUBLE_EQ(swapEase(2), 1);
  EXPECT_NEAR(swapEase(0.25), 4 * 0.25 * 0.25 * 0.25, 1e-12);
}

TEST(CornerSwapGeometry, BubblesSpringOutPastTheirPlaceAndSettle) {
  EXPECT_EQ(bubbleReveal(-0.1), 0);
  EXPECT_EQ(bubbleReveal(0), 0);
  double top = 0;
  for (double t = 0; t < 0.6; t += 0.005) top = std::max(top, bubbleReveal(t));
  EXPECT_GT(top, 1.02) << "a spring damped at 0.68 overshoots";
  EXPECT_LT(top, 1.2);
  EXPECT_NEAR(bubbleReveal(1.0), 1, 0.002);
}

TEST(CornerSwapGeometry, RingsGrowFromTheTopAndShrinkToTheBottom) {
  struct Case {
    double progress;
    bool fromBottom;
    bool empty;
    double from, to;
  };
  const Case cases[] = {
      {1, false, false, 0, 2 * PI},           {0.999, true, false, 0, 2 * PI},
      {0.001, false, true, 0, 0},             {0, true, true, 0, 0},
      {0.5, false, false, -PI, 0},            // the upper half: (0, 20) over (20, 0) to (40, 20)
      {0.5, true, false, 0, PI},              // the lower half
      {0.25, false, false, -0.75 * PI, -0.25 * PI},
  };
  for (const Case& c : cases) {
    const RingArc a = ringArc(c.progress, c.fromBottom);
    EXPECT_EQ(a.empty, c.empty) << c.progress;
    if (c.empty) continue;
    EXPECT_NEAR(a.from, c.from, 1e-12) << c.progress;
    EXPECT_NEAR(a.to, c.to, 1e-12) << c.progress;
  }
}

}  // namespace
}  // namespace pemma
