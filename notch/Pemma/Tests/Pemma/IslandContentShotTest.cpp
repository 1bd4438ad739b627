// The open island switching from the overview to the approval screen, drawn
// by the real renderer on a private X server at four moments (before, while
// the overview fades out, while the approval springs in, settled), saved as
// build/screenshots/pemma-screen-switch.png and checked at a grid pill's
// coloured dot, which only the overview draws.

#include <Pemma/Island/IslandDrawing.hpp>

#include <OlvaneKit/Island/IslandModel.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "ControllerRig.hpp"
#include "gl_window.hpp"
#include "private_x.hpp"

namespace pemma {
namespace {

constexpr int WIDTH = 680;
constexpr int HEIGHT = 4 * 180;
constexpr double SWITCH = 1000;

class ScreenSwitchShot : public tw_test::GlWindow {
 protected:
  ScreenSwitchShot() : GlWindow(WIDTH, HEIGHT) {}
  tw_test::PrivateX x{"800x800x24"};
};

TEST_F(ScreenSwitchShot, TheOutgoingScreenFadesThenTheIncomingOneSpringsIn) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  // Four islands, each seen so long after the switch (none: never switched).
  const std::optional<double> seenAfter[4] = {std::nullopt, 0.08, 0.16 + 0.1, 1.5};
  std::vector<std::unique_ptr<ControllerRig>> rigs;
  for (int i = 0; i < 4; ++i) {
    auto rig = std::make_unique<ControllerRig>();
    rig->now = SWITCH;
    AgentTask task;
    task.id = "agent_claude";
    task.name = "tarnwick";
    task.color = "#FF3B30";
    task.source = AgentSource::claudeCode;
    task.state = BotState::working;
    task.steps = {"Reading src/main.cpp", "Running the tests"};
    task.stepIndex = 1;
    // The focused pill has the session card; the red one waits in the grid.
    AgentTask focused = task;
    focused.id = "agent_claude#2";
    focused.color = "#3B82F6";
    rig->state.tasks = {focused, task};
    rig->state.focusId = focused.id;
    rig->island.expand(IslandView::overview);
    rigs.push_back(std::move(rig));
  }
  auto island = [](int i) { return Rect{20, 10 + 180.0 * i, 640, 160}; };
  auto draw = [&] {
    frame([&](ImDrawList*) {
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize({float(WIDTH), float(HEIGHT)});
      ImGui::Begin("##island", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
      for (int i = 0; i < 4; ++i) drawIsland(rigs[std::size_t(i)]->island, rigs[std::size_t(i)]->state, rigs[std::size_t(i)]->bus, island(i));
      ImGui::End();
    });
  };
  draw();
  // The overview as it stands, then the switch on three of them.
  ApprovalInfo ask;
  ask.tool = "Bash";
  ask.command = "cmake --build build -- -j3";
  ask.pillId = "agent_claude";
  ask.id = "REQ";
  for (int i = 1; i < 4; ++i) {
    rigs[std::size_t(i)]->state.pendingApproval = ask;
    rigs[std::size_t(i)]->state.view = IslandView::approval;
  }
  // Frames at 60 a second until each island reaches its moment.
  for (bool more = true; more;) {
    more = false;
    for (int i = 1; i < 4; ++i) {
      ControllerRig& rig = *rigs[std::size_t(i)];
      const double end = SWITCH + *seenAfter[i];
      if (rig.now < end - 1e-9) {
        rig.now = std::min(end, rig.now + 1.0 / 60);
        more = true;
      }
    }
    draw();
  }
  const std::filesystem::path dir = std::filesystem::path(TW_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(platform::window::png_io::write_file(dir / "pemma-screen-switch.png", picture()).has_value());

  // The grid pill's red dot: full before the switch, part faded 0.08 s
  // after it, gone once the approval shows. Found on the first island, in
  // the overview's right half, then read at the same place on the others.
  int dotX = 0, dotY = 0, best = -1;
  for (int yy = 10 + 40; yy < 10 + 160; ++yy)
    for (int xx = 20 + 340; xx < 20 + 640; ++xx) {
      const auto p = at(xx, yy);
      if (p.r - p.g - p.b > best) best = p.r - p.g - p.b, dotX = xx, dotY = yy - 10;
    }
  auto dotRed = [&](int i) { return at(dotX, 10 + 180 * i + dotY).r; };
  EXPECT_GT(dotRed(0), 230);
  EXPECT_GT(dotRed(1), 110);
  EXPECT_LT(dotRed(1), 215);
  // Gone: no red stands out there any more (the approval's command box,
  // faint white over the amber wash, now lies there).
  auto redness = [&](int i) {
    const auto p = at(dotX, 10 + 180 * i + dotY);
    return int(p.r) - (int(p.g) + int(p.b)) / 2;
  };
  EXPECT_LT(redness(2), 60);
  EXPECT_LT(redness(3), 60);
  EXPECT_GT(redness(0), 120) << "the dot itself stands out by far more";
}

}  // namespace
}  // namespace pemma
