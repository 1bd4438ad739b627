// The header's plan pill: colour and label by the share used, which form
// the header shows, and what its taps do to the plan detail.

#include <Pemma/Pills/PlanPill.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include <gtest/gtest.h>

#include "temp_home.hpp"

namespace pemma {
namespace {

// Checks the plan pill's free functions first with usage values passed in directly, then through
// an AppState whose fields the tests set by hand. Colour and label both come from the share used
// at a given instant, but the colour is chosen by the exact share and the label prints the rounded
// one. In the state tests the form follows from the two settings, the relay flag and the view.
// Taps change showingPlanDetail and planDetailIsCodex, and planPillActive answers according to
// them and the pointer.
TEST(PlanPill, ColourAndLabelByShare) {
  const Instant now = instantFromUnix(1'800'000'000);
  struct Case {
    std::optional<double> pct;
    std::string_view color;
    std::string label;
  };
  // The colour steps at exactly 50 and 80. So 49.5 prints 50% but stays green while 50 is amber,
  // and 79.9 prints 80% but stays amber while 80 is red.
  const Case cases[] = {{std::nullopt, "#6B7079", "Claude \u2014"}, {42.4, "#22C55E", "Claude 42%"},
                        {49.5, "#22C55E", "Claude 50%"},           {50, "#F59E0B", "Claude 50%"},
                        {79.9, "#F59E0B", "Claude 80%"},           {80, "#F4505E", "Claude 80%"}};
  for (const auto& c : cases) {
    std::optional<PlanUsage> usage;
    // A case without a share passes no usage at all, which gives the grey dash.
    if (c.pct) usage = PlanUsage{.fiveHour = PlanWindow{*c.pct, now + secondsOf(3600)}, .updatedAt = now};
    EXPECT_EQ(planPillColor(usage, now), c.color) << c.label;
    EXPECT_EQ(planPillLabel(usage, now), c.label);
  }
  // A window whose reset has passed counts nothing.
  PlanUsage stale{.fiveHour = PlanWindow{90, now - secondsOf(1)}, .updatedAt = now};
  // An expired window prints 0%, not the dash, since there is still a usage to show.
  EXPECT_EQ(planPillLabel(stale, now), "Claude 0%");
}

}  // namespace
}  // namespace pemma

namespace pemma {
namespace {

// Members are built from top to bottom, and each needs the ones above it: the defaults need the
// folder and the queue, the state needs the defaults.
struct PlanPillState : ::testing::Test {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
};

TEST_F(PlanPillState, TheHeaderShowsOnePillOnTheOverviewOnly) {
  struct Case {
    bool claude, relay, codex;
    IslandView view;
    PlanPillForm form;
  };
  using F = PlanPillForm;
  using V = IslandView;
  // Claude comes first but needs both its setting and the relay; failing either, the Codex pill
  // takes the place if it is switched on. The last row has everything on, so the view alone hides
  // the pill.
  const Case cases[] = {
      {true, true, true, V::overview, F::claude}, {true, false, true, V::overview, F::codex},
      {false, true, true, V::overview, F::codex}, {true, false, false, V::overview, F::none},
      {false, false, false, V::overview, F::none}, {true, true, true, V::prompt, F::none},
  };
  // The cases share one state, so each round sets all four inputs again and nothing carries over.
  for (const auto& c : cases) {
    state.setShowPlanInNotch(c.claude);
    state.planRelayInstalled = c.relay;
    state.setShowCodexPlanInNotch(c.codex);
    state.view = c.view;
    EXPECT_EQ(shownPlanPill(state), c.form) << c.claude << c.relay << c.codex;
  }
}

TEST_F(PlanPillState, TapsOpenSwitchAndCloseTheDetailAndTheCodexPillAsksForAReading) {
  int reads = 0;
  // Stands in for the real reading and only counts how often it is asked for.
  state.readCodexPlan = [&](auto) { ++reads; };
  tapPlanPill(state, false);
  EXPECT_TRUE(state.showingPlanDetail);
  EXPECT_FALSE(state.planDetailIsCodex);
  EXPECT_TRUE(planPillActive(state, false, false)) << "lit while its detail is open, pointer elsewhere";
  EXPECT_FALSE(planPillActive(state, true, false));
  EXPECT_EQ(reads, 0);
  tapPlanPill(state, true);  // the other plan's detail was open: it switches and stays open
  EXPECT_TRUE(state.showingPlanDetail);
  EXPECT_TRUE(state.planDetailIsCodex);
  // Switching to Codex asked for one reading; opening Claude's detail asked for none.
  EXPECT_EQ(reads, 1);
  tapPlanPill(state, true);  // its own detail: closes
  EXPECT_FALSE(state.showingPlanDetail);
  // The detail is closed by now, so only the pointer lights the pill.
  EXPECT_TRUE(planPillActive(state, true, true)) << "hovered";
}

TEST_F(PlanPillState, LabelsAndColoursOfBothForms) {
  const Instant now = instantFromUnix(1'800'000'000);
  EXPECT_EQ(planPillLabelOf(state, false, now), "Claude \u2014");
  EXPECT_EQ(planPillColorOf(state, false, now), "#6B7079");
  EXPECT_EQ(planPillLabelOf(state, true, now), "Codex \u2014");
  state.claudePlanUsage = PlanUsage{.fiveHour = PlanWindow{30, now + secondsOf(3600)}, .updatedAt = now};
  EXPECT_EQ(planPillLabelOf(state, false, now), "Claude 30%");
  // Demo mode's usage wins over the real one.
  state.demoPlanUsageOverride = PlanUsage{.fiveHour = PlanWindow{85, now + secondsOf(3600)}, .updatedAt = now};
  // The real usage of 30% is still set; the override of 85% hides it and also moves the colour to
  // red.
  EXPECT_EQ(planPillLabelOf(state, false, now), "Claude 85%");
  EXPECT_EQ(planPillColorOf(state, false, now), "#F4505E");
  state.codexPlanUsage = CodexPlanUsage{.fiveHour = PlanWindow{60, now + secondsOf(3600)}, .updatedAt = now};
  // The override concerns the Claude form only, and Codex reads its own usage.
  EXPECT_EQ(planPillLabelOf(state, true, now), "Codex 60%");
  EXPECT_EQ(planPillColorOf(state, true, now), "#F59E0B");
}

}  // namespace
}  // namespace pemma
