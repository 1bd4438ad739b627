// The open overview's pill grid drawn by the real renderer on a private X
// server: the focused pill is left out, the others carry their badges, and
// the pills that do not fit wait in the stack; a tap on a pill focuses it
// and clears its badge. Saved as build/screenshots/pemma-pill-badges.png.

#include <Pemma/Island/IslandDrawing.hpp>
#include <Pemma/Screens/IslandControls.hpp>

#include <OlvaneKit/Sound/SoundEngine.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "ControllerRig.hpp"
#include "gl_window.hpp"
#include "private_x.hpp"

namespace pemma {
namespace {

constexpr int WIDTH = 680;
constexpr int HEIGHT = 180;

class PillBadgesShot : public tw_test::GlWindow {
 protected:
  PillBadgesShot() : GlWindow(WIDTH, HEIGHT) {}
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
  /// How many pixels of the badge colour `rgb` the picture holds.
  int count(int r, int g, int b) {
    int n = 0;
    for (int yy = 0; yy < HEIGHT; ++yy)
      for (int xx = 0; xx < WIDTH; ++xx) {
        auto p = at(xx, yy);
        if (std::abs(p.r - r) < 12 && std::abs(p.g - g) < 12 && std::abs(p.b - b) < 12) ++n;
      }
    return n;
  }
};

TEST_F(PillBadgesShot, BadgesAndTheWaitingStackShowOnTheOverview) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  auto pill = [](std::string id, std::string name, std::string color, std::optional<PillBadge> badge) {
    AgentTask t;
    t.id = std::move(id);
    t.name = std::move(name);
    t.color = std::move(color);
    t.pillBadge = badge;
    return t;
  };
  rig.state.tasks = {pill("integration_claude", "Claude Code", "#E07950", std::nullopt),
                     pill("s1", "api", "#3B82F6", PillBadge::finished),
                     pill("s2", "web", "#A855F7", PillBadge::error),
                     pill("s3", "docs", "#14B8A6", PillBadge::approval),
                     pill("s4", "infra", "#EAB308", std::nullopt),
                     pill("s5", "mobile", "#EC4899", std::nullopt)};
  rig.state.focusId = "integration_claude";
  rig.island.expand(IslandView::overview);
  rig.now += 2;  // the overview settled
  for (int i = 0; i < 3; ++i) draw();
  const auto dir = std::filesystem::path(TW_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(platform::window::png_io::write_file(dir / "pemma-pill-badges.png", picture()).has_value());
  EXPECT_GT(count(0x22, 0xC5, 0x5E), 20) << "the finished badge";
  EXPECT_GT(count(0xF4, 0x50, 0x5E), 20) << "the error badge";
  // Five pills past the focused one: three places and the stack of two.
  const auto slots = rig.state.gridSlots();
  ASSERT_EQ(slots.size(), 4u);
  EXPECT_EQ(slots.back().kind, BoardSlot::Kind::waiting);
  rig.state.setFocus("s1");
  EXPECT_FALSE(rig.state.tasks[1].pillBadge.has_value()) << "focusing a pill clears its badge";
  for (int i = 0; i < 2; ++i) draw();
  EXPECT_LT(count(0x22, 0xC5, 0x5E), 5) << "the focused pill leaves the grid with its badge gone";
}

// The small island's mini grid, two by two at its right end: a mini mascot
// in the pill's colour in each place, "+2" for the two that wait in the
// stack; the DEMO badge while demo mode runs. Saved as
// build/screenshots/pemma-compact-grid.png.
TEST_F(PillBadgesShot, TheSmallIslandShowsMiniMascotsTheWaitingCountAndTheDemoBadge) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  auto pill = [](std::string id, std::string color) {
    AgentTask t;
    t.id = std::move(id);
    t.name = t.id;
    t.color = std::move(color);
    return t;
  };
  rig.state.tasks = {pill("integration_claude", "#E07950"), pill("s1", "#3B82F6"), pill("s2", "#A855F7"),
                     pill("s3", "#14B8A6"), pill("s4", "#EAB308"), pill("s5", "#EC4899")};
  rig.state.focusId = "integration_claude";
  rig.island.greet();
  rig.advance(GREETING_SECONDS + 0.7);
  ASSERT_EQ(rig.state.mode, IslandMode::compact);
  bool demo = true;
  rig.island.demoActive = [&demo] { return demo; };
  const Rect island{20, 10, 240, 24};
  auto drawSmall = [&] {
    frame([&](ImDrawList*) {
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize({float(WIDTH), float(HEIGHT)});
      ImGui::Begin("##island", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
      drawIsland(rig.island, rig.state, rig.bus, island);
      ImGui::End();
    });
  };
  keepDrawnTexts(true);
  for (int i = 0; i < 3; ++i) drawSmall();
  const auto texts = takeDrawnTexts();
  const auto dir = std::filesystem::path(TW_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(platform::window::png_io::write_file(dir / "pemma-compact-grid.png", picture()).has_value());
  // The grid is 28 points square scaled by (24 - 4) / 28, centred 40 points
  // in from the right end: cells 16 points apart before the scale.
  const float s = 20.0f / 28, cx = 20 + 240 - 40, cy = 10 + 12;
  struct Cell {
    int column, row;
    int r, g, b;
    const char* what;
  } cells[] = {{0, 0, 0x3B, 0x82, 0xF6, "s1"}, {1, 0, 0xA8, 0x55, 0xF7, "s2"}, {0, 1, 0x14, 0xB8, 0xA6, "s3"}};
  for (const Cell& c : cells) {
    const int mx = int(std::lround(cx + (c.column ? 8 : -8) * s)), my = int(std::lround(cy + (c.row ? 8 : -8) * s));
    int n = 0;
    double sx = 0, sy = 0;
    for (int yy = my - 9; yy <= my + 9; ++yy)
      for (int xx = mx - 9; xx <= mx + 9; ++xx) {
        auto p = at(xx, yy);
        if (std::abs(p.r - c.r) < 16 && std::abs(p.g - c.g) < 16 && std::abs(p.b - c.b) < 16) ++n, sx += xx, sy += yy;
      }
    ASSERT_GT(n, 12) << c.what << "'s mini mascot near " << mx << "," << my;
    // The mini's body stands on its cell (its neighbours, drawn later, cover a part).
    EXPECT_NEAR(sx / n, mx, 4.5) << c.what;
    EXPECT_NEAR(sy / n, my, 4.5) << c.what;
  }
  auto textAt = [&](std::string_view want) -> const DrawnText* {
    for (const DrawnText& t : texts)
      if (t.text == want) return &t;
    return nullptr;
  };
  const DrawnText* more = textAt("+2");
  ASSERT_NE(more, nullptr) << "the waiting stack's count";
  EXPECT_NEAR(more->x + more->w / 2, cx + 8 * s, 1.5) << "in the fourth cell";
  EXPECT_NEAR(more->size, 7 * s, 0.01);
  EXPECT_NE(textAt("DEMO"), nullptr) << "the demo badge on the small island";
  demo = false;
  drawSmall();
  const auto after = takeDrawnTexts();
  EXPECT_TRUE(std::none_of(after.begin(), after.end(), [](const DrawnText& t) { return t.text == "DEMO"; }))
      << "no badge once the demo ends";
  keepDrawnTexts(false);
}

// The right card beside the focused session holds the pills or Tarnwick's
// office picture, never the pills over the picture.
TEST_F(PillBadgesShot, TheRightCardShowsThePillsOrTheOfficeNeverBoth) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  auto pill = [](std::string id, std::string color) {
    AgentTask t;
    t.id = id;
    t.name = std::move(id);
    t.color = std::move(color);
    return t;
  };
  rig.state.tasks = {pill("integration_claude", "#E07950"), pill("s1", "#3B82F6"), pill("s2", "#A855F7")};
  rig.state.focusId = "integration_claude";
  rig.island.expand(IslandView::overview);
  rig.now += 2;
  const auto folder = std::filesystem::path(TW_BINARY_DIR) / "right-card";
  std::filesystem::create_directories(folder / "feed");
  std::filesystem::create_directories(folder / "office");
  struct Case {
    const char* name;
    bool beside, office, pills;
  } cases[] = {
      {"alone, with an office shared", false, true, true},
      {"alone", false, false, true},
      {"beside Tarnwick, which shares its office", true, true, false},
      {"beside Tarnwick, no office", true, false, true},
  };
  for (const Case& c : cases) {
    if (c.beside) ::setenv("TARNWICK_PEMMA_FEED", (folder / "feed").c_str(), 1);
    if (c.office) ::setenv("TARNWICK_PEMMA_OFFICE", (folder / "office").c_str(), 1);
    for (int i = 0; i < 3; ++i) draw();
    ::unsetenv("TARNWICK_PEMMA_FEED");
    ::unsetenv("TARNWICK_PEMMA_OFFICE");
    EXPECT_EQ(count(0x3B, 0x82, 0xF6) > 20, c.pills) << c.name << ": the blue pill's dot";
    EXPECT_EQ(count(0xA8, 0x55, 0xF7) > 20, c.pills) << c.name << ": the purple pill's dot";
    EXPECT_EQ(rightCardContent(true, c.beside, c.office), c.pills ? RightCard::pills : RightCard::office) << c.name;
  }
  EXPECT_EQ(rightCardContent(false, true, true), RightCard::office);
  EXPECT_EQ(rightCardContent(false, false, true), RightCard::office) << "no pills to place: the office";
  EXPECT_EQ(rightCardContent(false, false, false), RightCard::pills);
}

}  // namespace
}  // namespace pemma
