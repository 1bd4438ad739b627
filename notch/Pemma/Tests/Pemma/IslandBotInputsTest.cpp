// What the island's mascot takes from the island each frame, drawn with
// Cairo alone: while a plan's detail shows, its body wears the plan gauge's
// colour (grey without a reading, green, amber, red by the larger share);
// and where its drawing ends beside the open island's cards.

#include <Pemma/Island/IslandContent.hpp>
#include <Pemma/Mascot/Mascot.hpp>
#include <Pemma/Mascot/BotCanvasView.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Agents/CodexPlanGauge.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/HexColor.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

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

// A card draws from 108 points into the island's content (which starts
// STACK_SIDE points in): the open island's mascot, rays and glow included,
// ends at that line in every state, bouncing, scanning or still.
TEST(IslandBotInputs, TheOverviewsMascotStopsWhereTheCardsTextBegins) {
  tw_test::TempHome home;
  double clock = 100;
  MainQueue queue{[&] { return clock; }};
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  state.mode = IslandMode::expanded;
  state.view = IslandView::overview;
  const BotTarget bot = botTarget(IslandMode::expanded, IslandView::overview, IslandPlacement::notch, 640, 160, false);
  const double cardText = STACK_SIDE + 108;
  for (int s = 0; s <= int(BotState::dizzy); ++s) {
    const auto shown = static_cast<BotState>(s);
    Bus bus;
    IslandBotCanvas canvas(queue, bus);
    state.stateOverride = shown;
    double reach = 0;
    for (int frame = 0; frame < 120; ++frame) {
      clock += 0.05;
      queue.runReady();
      canvas.frame(state, bot.diameter, {0, 0});
      const BotCanvas& c = canvas.canvas;
      const auto& px = c.pixels();
      for (int y = 0; y < c.height(); ++y)
        for (int x = c.width() - 1; x >= 0; --x)
          if (px[std::size_t(y * c.width() + x) * 4 + 3] > 24) {
            reach = std::max(reach, bot.x - c.width() / 2.0 + x + 1);
            break;
          }
    }
    // The particles (sleep's letters, dizzy's stars) may touch the canvas's
    // edge, which its whole-pixel width leaves half a pixel past the inset.
    EXPECT_LE(reach, cardText + 0.5) << botStateName(shown);
  }
}

}  // namespace
}  // namespace pemma
