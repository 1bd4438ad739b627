// The active pills pane drawn by the real renderer on a private X server:
// a pill's dot opens the colour palette and a swatch colours the pill,
// stored and on the island at once. Saved as
// build/screenshots/pemma-pill-palette.png.

#include <Pemma/Settings/ActivePillsPane.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Pills/PillCatalog.hpp>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <filesystem>

#include "gl_window.hpp"
#include "private_x.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

class PillPaletteShot : public tw_test::GlWindow {
 protected:
  PillPaletteShot() : GlWindow(520, 700) {}
  tw_test::PrivateX x{"800x800x24"};
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  ImGuiID hovered = 0;

  void draw() {
    frame([&](ImDrawList*) {
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize({520, 700});
      ImGui::Begin("##settings", nullptr, ImGuiWindowFlags_NoDecoration);
      drawActivePillsPane(state, defaults, [](std::string_view) { return true; });
      ImGui::End();
      hovered = ImGui::GetHoveredID();
    });
  }
  void click(float px, float py) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = {px, py};
    draw();
    io.MouseDown[0] = true;
    draw();
    io.MouseDown[0] = false;
    draw();
  }
  /// Where the pointer first lands on a new control going along a line.
  std::vector<float> controlsAlong(bool down, float fixed, float from, float to) {
    std::vector<float> found;
    ImGuiID last = 0;
    for (float v = from; v < to; v += 1) {
      ImGui::GetIO().MousePos = down ? ImVec2{fixed, v} : ImVec2{v, fixed};
      draw();
      if (hovered != 0 && hovered != last) found.push_back(v + 3);
      last = hovered;
    }
    return found;
  }
};

TEST_F(PillPaletteShot, APillsDotOpensThePaletteAndASwatchColoursThePill) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  state.loadIntegrationTasks();
  // Down the dots' column: the first pill's dot (Claude Code's).
  const auto down = controlsAlong(true, 13, 0, 200);
  ASSERT_GE(down.size(), 1u);
  const float dotY = down[0];
  click(13, dotY);
  draw();
  // Along the palette's first row, just under the pointer: its swatches.
  const auto swatches = controlsAlong(false, dotY + 18, 14, 260);
  ASSERT_GE(swatches.size(), 7u) << "the seven colours of the palette";
  ImGui::GetIO().MousePos = {swatches[2] + 5, dotY + 18};
  draw();
  const auto dir = std::filesystem::path(TW_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(platform::window::png_io::write_file(dir / "pemma-pill-palette.png", picture()).has_value());
  click(swatches[2] + 5, dotY + 18);
  EXPECT_EQ(PillColors::stored(defaults).at("integration_claude"), "#FBBF24") << "the third colour";
  ASSERT_FALSE(state.tasks.empty());
  EXPECT_EQ(state.tasks.front().color, "#FBBF24");
  // The pill's own colour, the first of the palette, clears the override.
  click(13, dotY);
  draw();
  click(swatches[0] + 5, dotY + 18);
  EXPECT_FALSE(PillColors::stored(defaults).count("integration_claude")) << "its own colour is no override";
  EXPECT_EQ(state.tasks.front().color, "#D97706");
}

}  // namespace
}  // namespace pemma
