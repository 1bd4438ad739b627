// A corner island drawn by the real renderer on a private X server: while
// it peeks the other pills spring out as bubbles beside it; a bubble's pill
// comes into focus once the island opens on its overview, where the other
// pills stand on the arc around the corner mascot and the focused one's
// card sits beside them. Saved as build/screenshots/pemma-corner-*.png.

#include <Pemma/Island/IslandDrawing.hpp>

#include <OlvaneKit/Sound/SoundEngine.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "ControllerRig.hpp"
#include "gl_window.hpp"
#include "private_x.hpp"

namespace pemma {
namespace {

class CornerShot : public tw_test::GlWindow {
 protected:
  CornerShot() : GlWindow(int(PANEL_WIDTH), int(PANEL_HEIGHT)) {}
  tw_test::PrivateX x{"800x800x24"};
  ControllerRig rig;

  void draw() {
    frame([&](ImDrawList* dl) {
      dl->AddRectFilled({0, 0}, {PANEL_WIDTH, PANEL_HEIGHT}, IM_COL32(60, 64, 72, 255));
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize({float(PANEL_WIDTH), float(PANEL_HEIGHT)});
      ImGui::Begin("##island", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
      drawIsland(rig.island, rig.state, rig.bus, rig.island.islandRect());
      ImGui::End();
    });
  }
  void save(const char* name) {
    const auto dir = std::filesystem::path(TW_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(platform::window::png_io::write_file(dir / name, picture()).has_value());
  }
  /// Pixels near the colour `rgb` inside [x0, x1) x [y0, y1).
  int count(int r, int g, int b, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int yy = y0; yy < y1; ++yy)
      for (int xx = x0; xx < x1; ++xx) {
        auto p = at(xx, yy);
        if (std::abs(p.r - r) < 14 && std::abs(p.g - g) < 14 && std::abs(p.b - b) < 14) ++n;
      }
    return n;
  }
};

struct Seen {
  const char* what;
  int r, g, b;
};

AgentTask pill(std::string id, std::string name, std::string color) {
  AgentTask t;
  t.id = std::move(id);
  t.name = std::move(name);
  t.color = std::move(color);
  return t;
}

TEST_F(CornerShot, BubblesPeekAndTheArcCarriesTheOtherPills) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  SoundEngine::shared().clear();
  rig.state.setIslandPlacement(IslandPlacement::topLeft);
  rig.state.tasks = {pill("integration_claude", "Claude Code", "#D97706"), pill("s1", "api", "#3B82F6"),
                     pill("s2", "web", "#A855F7"), pill("s3", "docs", "#14B8A6")};
  rig.state.tasks[2].pillBadge = PillBadge::finished;
  rig.state.focusId = "integration_claude";
  rig.state.mode = IslandMode::compact;
  // The pointer over the compact island opens the peek.
  const Rect island = rig.island.islandRect();
  rig.surface.at = {{440 + island.x + 30, island.y + 30}};
  rig.island.pollFrame();
  ASSERT_TRUE(rig.state.cornerPeek);
  rig.now += 1;  // every bubble out
  for (int i = 0; i < 3; ++i) draw();
  save("pemma-corner-bubbles.png");
  const auto bubbles = rig.island.cornerBubbles();
  ASSERT_EQ(bubbles.size(), 3u);
  const Seen colours[] = {{"api", 0x3B, 0x82, 0xF6}, {"web", 0xA8, 0x55, 0xF7}, {"docs", 0x14, 0xB8, 0xA6}};
  for (std::size_t i = 0; i < 3; ++i) {
    const Rect& b = bubbles[i];
    EXPECT_GT(count(colours[i].r, colours[i].g, colours[i].b, int(b.x), int(b.y), int(b.maxX()), int(b.maxY())), 60)
        << colours[i].what << "'s bubble";
  }

  // A press on the second bubble, then the island opens: that pill swaps into focus.
  ASSERT_TRUE(rig.island.pressCornerBubble(bubbles[1].x + 20, bubbles[1].y + 20));
  rig.island.expand(IslandView::overview);
  rig.now += 2;
  draw();  // the arc comes on screen and serves the request 0.42 s later
  const Rect open = rig.island.islandRect();
  EXPECT_EQ(open, (Rect{40, 0, 640, 260}));
  const auto points = arcPoints(IslandPlacement::topLeft, 3, open.w, open.h);
  const auto focus = cornerFocusPoint(IslandPlacement::topLeft, open.w, open.h);
  bool sawTravel = false;
  for (int i = 0; i < 40; ++i) {
    rig.advance(0.05);
    draw();
    if (!sawTravel && rig.state.cornerSwapping && rig.now > 1000 + 2 + 0.42 + 0.24 + 0.2) {
      sawTravel = true;
      save("pemma-corner-swap.png");
      // web's mini travels from the arc's middle slot towards the focus, between the two.
      const int x0 = int(open.x + focus.first) - 40, x1 = int(open.x + points[1].first) + 40;
      const int y0 = int(open.y + std::min(focus.second, points[1].second)) - 40;
      const int y1 = int(open.y + std::max(focus.second, points[1].second)) + 40;
      EXPECT_GT(count(0xA8, 0x55, 0xF7, x0, y0, x1, y1), 60) << "the incoming mini on its way";
    }
  }
  EXPECT_TRUE(sawTravel) << "the minis never travelled";
  EXPECT_FALSE(rig.state.cornerSwapping);
  save("pemma-corner-overview.png");
  EXPECT_EQ(rig.state.focusId, "s2");
  EXPECT_FALSE(rig.state.cornerPendingSwap);
  // The three others on the arc, the former focus in web's slot: api, Claude Code and docs.
  const Seen arc[] = {{"api", 0x3B, 0x82, 0xF6}, {"Claude Code", 0xD9, 0x77, 0x06}, {"docs", 0x14, 0xB8, 0xA6}};
  for (std::size_t i = 0; i < 3; ++i) {
    const int cx = int(open.x + points[i].first), cy = int(open.y + points[i].second);
    EXPECT_GT(count(arc[i].r, arc[i].g, arc[i].b, cx - 12, cy - 12, cx + 12, cy + 12), 60) << arc[i].what << "'s mini";
  }
  // A click on a mini swaps its pill into focus once the minis have travelled.
  const int cx = int(open.x + points[1].first), cy = int(open.y + points[1].second);
  for (bool down : {false, true, false}) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = {float(cx), float(cy)};
    io.MouseDown[0] = down;
    draw();
  }
  ImGui::GetIO().MousePos = {-1000, -1000};
  EXPECT_EQ(rig.state.focusId, "s2") << "not before the swap";
  for (int i = 0; i < 20; ++i) {
    rig.advance(0.05);
    draw();
  }
  EXPECT_EQ(rig.state.focusId, "integration_claude");
}

TEST_F(CornerShot, TheArcStandsInEachCorner) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  SoundEngine::shared().clear();
  struct Corner {
    IslandPlacement placement;
    const char* file;
  };
  const Corner corners[] = {{IslandPlacement::topLeft, "pemma-corner-top-left.png"},
                            {IslandPlacement::topRight, "pemma-corner-top-right.png"},
                            {IslandPlacement::bottomLeft, "pemma-corner-bottom-left.png"},
                            {IslandPlacement::bottomRight, "pemma-corner-bottom-right.png"}};
  for (const Corner& corner : corners) {
    SCOPED_TRACE(corner.file);
    rig.state.setIslandPlacement(corner.placement);
    rig.state.tasks = {pill("integration_claude", "Claude Code", "#D97706"), pill("s1", "api", "#3B82F6"),
                       pill("s2", "web", "#A855F7"), pill("s3", "docs", "#14B8A6")};
    rig.state.focusId = "integration_claude";
    rig.island.expand(IslandView::overview);
    rig.now += 2;
    for (int i = 0; i < 3; ++i) draw();
    save(corner.file);
    const Rect open = rig.island.islandRect();
    const auto points = arcPoints(corner.placement, 3, open.w, open.h);
    const Seen arc[] = {{"api", 0x3B, 0x82, 0xF6}, {"web", 0xA8, 0x55, 0xF7}, {"docs", 0x14, 0xB8, 0xA6}};
    for (std::size_t i = 0; i < 3; ++i) {
      const int cx = int(open.x + points[i].first), cy = int(open.y + points[i].second);
      // A mini breathes and glances on its own clock, so its body covers
      // some 50 to 80 pixels of the box; none when it is drawn elsewhere.
      EXPECT_GT(count(arc[i].r, arc[i].g, arc[i].b, cx - 12, cy - 12, cx + 12, cy + 12), 35) << arc[i].what << "'s mini";
    }
    rig.island.collapse(false);
    rig.now += 2;
    draw();
  }
}

TEST_F(CornerShot, DemoModeWearsItsBadge) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  rig.state.tasks = {pill("integration_claude", "Claude Code", "#D97706")};
  rig.island.expand(IslandView::overview);
  rig.now += 2;
  bool demo = false;
  rig.island.demoActive = [&demo] { return demo; };
  const Rect open = rig.island.islandRect();
  const int bx = int(open.x + 18), by = int(open.y + open.h - 8);
  draw();
  EXPECT_EQ(count(0x4A, 0xDE, 0x80, bx - 14, by - 6, bx + 14, by + 6), 0);
  demo = true;
  draw();
  save("pemma-demo-badge.png");
  EXPECT_GT(count(0x4A, 0xDE, 0x80, bx - 14, by - 6, bx + 14, by + 6), 60) << "the green capsule";
}

}  // namespace
}  // namespace pemma
