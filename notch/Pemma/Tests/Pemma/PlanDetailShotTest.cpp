// The plan detail of the open overview drawn by the real renderer on a
// private X server: the header's plan pill opens the Claude plan card over
// the left card, the Codex pill's tap switches it to the Codex card, and
// closing the island closes it. Saved as build/screenshots/pemma-plan-claude.png
// and pemma-plan-codex.png.

#include <Pemma/Island/IslandDrawing.hpp>
#include <Pemma/Pills/PlanPill.hpp>

#include <gtest/gtest.h>

#include <filesystem>

#include "ControllerRig.hpp"
#include "gl_window.hpp"
#include "private_x.hpp"

namespace pemma {
namespace {

constexpr int WIDTH = 680;
constexpr int HEIGHT = 180;

class PlanDetailShot : public tw_test::GlWindow {
 protected:
  PlanDetailShot() : GlWindow(WIDTH, HEIGHT) {}
  tw_test::PrivateX x{"800x800x24"};
  ControllerRig rig;

  void draw() {
    frame([&](ImDrawList*) {
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize({float(WIDTH), float(HEIGHT)});
      ImGui::Begin("##island", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
      drawIsland(rig.island, rig.state, rig.bus, {20, 10, 640, 160});
      ImGui::End();
    });
  }
  /// How many pixels near the colour `rgb` the left card's area holds.
  int countLeft(int r, int g, int b) {
    int n = 0;
    for (int yy = 40; yy < HEIGHT; ++yy)
      for (int xx = 0; xx < 360; ++xx) {
        auto p = at(xx, yy);
        if (std::abs(p.r - r) < 14 && std::abs(p.g - g) < 14 && std::abs(p.b - b) < 14) ++n;
      }
    return n;
  }
  void save(const char* name) {
    const auto dir = std::filesystem::path(TW_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(platform::window::png_io::write_file(dir / name, picture()).has_value());
  }
};

TEST_F(PlanDetailShot, ThePillOpensTheClaudeCardTheCodexTapSwitchesAndClosingTheIslandShutsIt) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  const Instant now = std::chrono::system_clock::now();
  AgentTask t;
  t.id = "integration_claude";
  t.name = "Claude Code";
  t.color = "#E07950";
  rig.state.tasks = {t};
  rig.state.focusId = t.id;
  rig.state.setShowPlanInNotch(true);
  rig.state.planRelayInstalled = true;
  rig.state.setShowCodexPlanInNotch(true);
  // Green (under half) for Claude, red for Codex, so the two cards differ.
  rig.state.claudePlanUsage = PlanUsage{.fiveHour = PlanWindow{30, now + std::chrono::hours(3)},
                                        .sevenDay = PlanWindow{12, now + std::chrono::hours(90)},
                                        .updatedAt = now};
  rig.state.codexPlanUsage = CodexPlanUsage{.fiveHour = PlanWindow{91, now + std::chrono::hours(2)},
                                            .planType = "pro",
                                            .updatedAt = now};
  rig.island.expand(IslandView::overview);
  rig.now += 2;
  for (int i = 0; i < 2; ++i) draw();
  const int greenBefore = countLeft(0x22, 0xC5, 0x5E);
  ASSERT_EQ(shownPlanPill(rig.state), PlanPillForm::claude);
  tapPlanPill(rig.state, false);
  for (int i = 0; i < 3; ++i) draw();
  save("pemma-plan-claude.png");
  EXPECT_GT(countLeft(0x22, 0xC5, 0x5E), greenBefore + 40) << "the Claude card's green gauges";
  EXPECT_TRUE(rig.state.showingPlanDetail);

  rig.state.planDetailIsCodex = true;  // what the card's Codex row does
  for (int i = 0; i < 3; ++i) draw();
  save("pemma-plan-codex.png");
  EXPECT_GT(countLeft(0xF4, 0x50, 0x5E), 40) << "the Codex card's red gauge";

  // A new focus closes the detail, and so does closing the island.
  rig.state.focusId = "elsewhere";
  draw();
  EXPECT_FALSE(rig.state.showingPlanDetail);
  rig.state.focusId = t.id;
  tapPlanPill(rig.state, true);
  ASSERT_TRUE(rig.state.showingPlanDetail);
  rig.island.collapse(true);
  rig.now += 2;
  draw();
  EXPECT_FALSE(rig.state.showingPlanDetail);
}

}  // namespace
}  // namespace pemma
