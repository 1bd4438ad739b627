// The island as the real renderer draws it on a private X server while it
// grows (the body is narrower than the open island, the content stands
// where it comes to rest), while it shrinks (its content fades out), and
// with the machine-vitals line under the small island while the pointer
// rests on it. Saved as
// build/screenshots/pemma-island-growing.png and pemma-vitals-line.png.

#include <Pemma/Island/IslandDrawing.hpp>

#include <OlvaneKit/Mascot/MachineVitals.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>

#include <gtest/gtest.h>

#include <cmath>

#include <filesystem>

#include <Pemma/Mascot/BotCanvasView.hpp>

#include "ControllerRig.hpp"
#include "gl_window.hpp"
#include "private_x.hpp"

namespace pemma {
namespace {

class IslandMotionShot : public tw_test::GlWindow {
 protected:
  // The panel's own size, so the island stands where the window puts it.
  IslandMotionShot() : GlWindow(int(PANEL_WIDTH), 120) {}
  tw_test::PrivateX x{"800x800x24"};
  ControllerRig rig;

  void draw() {
    frame([&](ImDrawList*) {
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize({float(PANEL_WIDTH), 120});
      ImGui::Begin("##island", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
      drawIsland(rig.island, rig.state, rig.bus, rig.island.islandRect(), rig.island.drawnIslandFrame());
      ImGui::End();
    });
  }
  void save(const char* name) {
    const auto dir = std::filesystem::path(TW_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(platform::window::png_io::write_file(dir / name, picture()).has_value());
  }
  bool lit(int xx, int yy) {
    auto p = at(xx, yy);
    return p.a > 200;
  }
  void restCompact() {
    rig.island.greet();
    rig.advance(GREETING_SECONDS + 0.7);
    ASSERT_EQ(rig.state.mode, IslandMode::compact);
    rig.island.drawnIslandFrame();
    rig.advance(1);
  }
};

TEST_F(IslandMotionShot, TheGrowingBodyUncoversTheOpenContent) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  restCompact();
  rig.state.tasks = {{.id = "integration_claude", .name = "Claude Code", .color = "#E07950"}};
  rig.island.handleHotKey(ShortcutAction::toggleIsland);
  draw();
  rig.advance(0.06);
  draw();
  ASSERT_TRUE(rig.island.islandResizing());
  const Rect drawn = rig.island.drawnIslandRect();
  const Rect own = rig.island.islandRect();
  ASSERT_LT(drawn.w, own.w - 40);
  save("pemma-island-growing.png");
  EXPECT_TRUE(lit(int(own.midX()), 4)) << "the body at the top centre";
  EXPECT_FALSE(lit(int(own.x + 6), 20)) << "nothing beyond the growing body";
  EXPECT_FALSE(lit(int(drawn.x) - 3, 20));
  for (int i = 0; i < 120 && rig.island.islandResizing(); ++i) {
    rig.advance(1.0 / 60);
    draw();
  }
  EXPECT_TRUE(lit(int(own.x + 6), 20)) << "the open island's full width once it rests";
}

TEST_F(IslandMotionShot, TheOpenContentFadesAsTheBodyShrinks) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  restCompact();
  rig.state.tasks = {{.id = "integration_claude", .name = "Claude Code", .color = "#E07950"}};
  rig.island.handleHotKey(ShortcutAction::toggleIsland);
  for (int i = 0; i < 150 && (i < 2 || rig.island.islandResizing()); ++i) {
    rig.advance(1.0 / 60);
    draw();
  }
  const Rect open = rig.island.islandRect();
  // The header's grey glyphs in its row (the small island's mascots, whose
  // rays are white, are left out).
  const auto light = [&] {
    int n = 0;
    const bool small = rig.state.mode != IslandMode::expanded;
    const Rect island = rig.island.islandRect();
    // The mascot where its spring has it now (it springs to its small place).
    BotTarget bot = rig.island.mascotAnchor();
    if (rig.island.mascots && rig.island.mascots->placed) {
      bot.x = rig.island.mascots->x.value;
      bot.y = rig.island.mascots->y.value;
      bot.diameter = rig.island.mascots->diameter.value;
    }
    const double reach = bot.diameter;  // the rays end within one body diameter of the centre
    for (int yy = int(open.y) + 8; yy < int(open.y) + 34; ++yy)
      for (int xx = int(open.x); xx < int(open.maxX()); ++xx) {
        if (small && std::hypot(xx - (island.x + bot.x), yy - (island.y + bot.y)) < reach) continue;
        // So do the mini grid's mascots at the small island's right end.
        if (small && std::hypot(xx - (island.maxX() - 40), yy - (island.y + island.h / 2)) < 24) continue;
        const auto p = at(xx, yy);
        if (p.r > 100 && p.b > 100 && std::abs(int(p.r) - int(p.b)) < 30) ++n;
      }
    return n;
  };
  const int shown = light();
  ASSERT_GT(shown, 30) << "the open header";
  rig.island.handleHotKey(ShortcutAction::toggleIsland);
  ASSERT_EQ(rig.state.mode, IslandMode::compact);
  draw();
  rig.advance(0.03);
  draw();
  EXPECT_GT(light(), 0) << "the content is still there as the close begins";
  for (int i = 0; i < 40; ++i) {
    rig.advance(1.0 / 60);
    draw();
  }
  EXPECT_EQ(light(), 0) << "gone once the body has shrunk";
  EXPECT_TRUE(rig.island.openPicture.parts.empty());
}

TEST_F(IslandMotionShot, TheVitalsLineHangsUnderTheSmallIslandWhileThePointerRestsOnIt) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  SoundEngine::shared().clear();
  VitalsSources sources;
  sources.thermalState = [] { return ThermalState::serious; };
  MachineVitals vitals(rig.queue, rig.bus, rig.defaults, sources);
  MachineVitals::setShared(&vitals);
  vitals.start();
  ASSERT_EQ(vitals.summary(), "Running hot");
  restCompact();
  const Rect island = rig.island.islandRect();
  // The pointer away, then on the small island (screen coordinates).
  rig.surface.at = {{10, 700}};
  rig.island.pollFrame();
  EXPECT_FALSE(vitals.hovered);
  rig.surface.at = {{440 + island.midX(), island.y + 10}};
  rig.island.pollFrame();
  EXPECT_TRUE(vitals.hovered);
  for (int i = 0; i < 20; ++i) {
    rig.advance(1.0 / 60);
    draw();
  }
  save("pemma-vitals-line.png");
  ASSERT_TRUE(rig.island.vitalsLineRect);
  const Rect line = *rig.island.vitalsLineRect;
  EXPECT_NEAR(line.x + line.w / 2, island.midX(), 1) << "centred under the island";
  EXPECT_NEAR(line.y + line.h / 2, island.maxY() + 18, 1);
  int light = 0;
  for (int yy = int(line.y); yy < int(line.maxY()); ++yy)
    for (int xx = int(line.x); xx < int(line.maxX()); ++xx)
      if (at(xx, yy).r > 180 && at(xx, yy).g > 180) ++light;
  EXPECT_GT(light, 20) << "the summary's text";
  rig.surface.at = {{10, 700}};
  rig.island.pollFrame();
  EXPECT_FALSE(vitals.hovered);
  for (int i = 0; i < 20; ++i) {
    rig.advance(1.0 / 60);
    draw();
  }
  EXPECT_FALSE(rig.island.vitalsLineRect) << "gone once it has faded";
  MachineVitals::setShared(nullptr);
}

}  // namespace
}  // namespace pemma
