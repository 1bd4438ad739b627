// What the island's mascot takes from the island each frame, drawn with
// Cairo alone: while a plan's detail shows, its body wears the plan gauge's
// colour (grey without a reading, green, amber, red by the larger share).

#include <Pemma/Mascot/BotCanvasView.hpp>

#include <OlvaneKit/AppState.hpp>
#include <OlvaneKit/CodexPlanGauge.hpp>
#include <OlvaneKit/Bus.hpp>
#include <OlvaneKit/Defaults.hpp>
#include <OlvaneKit/HexColor.hpp>
#include <OlvaneKit/MainQueue.hpp>

#include <gtest/gtest.h>

#include <chrono>

#include "temp_home.hpp"

namespace pemma {
namespace {

TEST(IslandBotInputs, ThePlanDetailPaintsTheBodyInTheGaugesColour) {
  tw_test::TempHome home;
  double clock = 100;
  MainQueue queue{[&] { return clock; }};
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  Bus bus;
  IslandBotCanvas canvas(queue, bus);
  const auto later = std::chrono::system_clock::now() + std::chrono::hours(2);
  auto body = [&] {
    canvas.frame(state, 58, {0, 0});
    return canvas.canvas.engine.bodyColor;
  };
  auto is = [](const std::optional<RGB>& c, const char* hex) {
    const RgbColor want = colorFromHex(hex);
    return c && std::abs(c->r - want.red) < 1e-9 && std::abs(c->g - want.green) < 1e-9 && std::abs(c->b - want.blue) < 1e-9;
  };
  EXPECT_FALSE(body()) << "the normal palette";
  state.showingPlanDetail = true;
  EXPECT_TRUE(is(body(), "#6B7079")) << "no reading: grey";
  struct Case {
    double pct;
    const char* hex;
  };
  for (const Case c : {Case{20, "#22C55E"}, Case{65, "#F59E0B"}, Case{92, "#F4505E"}}) {
    state.claudePlanUsage = PlanUsage{PlanWindow{c.pct, later}, std::nullopt, {}};
    EXPECT_TRUE(is(body(), c.hex)) << c.pct;
  }
  // The Codex detail follows its own reading.
  state.planDetailIsCodex = true;
  state.codexPlanUsage = CodexPlanUsage{PlanWindow{85, later}, std::nullopt, {}, {}, {}, {}};
  EXPECT_TRUE(is(body(), "#F4505E"));
  state.codexPlanUsage = CodexPlanUsage{PlanWindow{10, later}, std::nullopt, {}, {}, {}, {}};
  EXPECT_TRUE(is(body(), "#22C55E"));
  state.showingPlanDetail = false;
  EXPECT_FALSE(body()) << "back to the palette";
}

}  // namespace
}  // namespace pemma
