// The mascot drawn by its engine with Cairo and shown through the real GL
// renderer on a private X server: a sheet of the eleven states, one of the
// emotes, the mood's extremes, and the island's own mascot and minis.
// Saved as build/screenshots/pemma-mascot-*.png.

#include <Pemma/IslandDrawing.hpp>
#include <Pemma/Mascot/BotCanvasView.hpp>
#include <Pemma/Mascot/GreetingCanvasView.hpp>

#include <OlvaneKit/SoundEngine.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include "ControllerRig.hpp"
#include "gl_window.hpp"
#include "private_x.hpp"

namespace pemma {
namespace {

constexpr int CELL = 120;

class MascotShot : public tw_test::GlWindow {
 protected:
  MascotShot() : GlWindow(6 * CELL, 2 * CELL) {}
  tw_test::PrivateX x{"800x800x24"};
  double clock = 500;
  MainQueue queue{[this] { return clock; }};
  std::vector<std::unique_ptr<BotCanvas>> canvases;

  BotCanvas& add() {
    canvases.push_back(std::make_unique<BotCanvas>(BotEngineServices{&queue, [](std::string_view) {}, [](std::string_view) {}, 11}));
    return *canvases.back();
  }
  /// Steps every engine for `seconds` at 20 frames a second.
  void run(double seconds) {
    for (double t = 0; t < seconds - 1e-9; t += 0.05) {
      clock += 0.05;
      queue.runReady();
      for (auto& c : canvases) c->engine.update(0.05);
    }
  }
  /// Draws each canvas into its cell of the sheet.
  void sheet() {
    for (auto& c : canvases) c->render(CELL, CELL, true);
    frame([&](ImDrawList* dl) {
      dl->AddRectFilled({0, 0}, {float(width_), float(height_)}, IM_COL32(24, 26, 30, 255));
      for (std::size_t i = 0; i < canvases.size(); ++i)
        canvases[i]->show(dl, {float(i % 6 * CELL), float(i / 6 * CELL)});
    });
  }
  void save(const char* name) {
    const auto dir = std::filesystem::path(TW_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(platform::window::png_io::write_file(dir / name, picture()).has_value());
  }
  /// Pixels of cell `i` within `tol` of a colour.
  int count(std::size_t i, int r, int g, int b, int tol = 30) const {
    int n = 0;
    const int x0 = int(i % 6) * CELL, y0 = int(i / 6) * CELL;
    for (int yy = y0; yy < y0 + CELL; ++yy)
      for (int xx = x0; xx < x0 + CELL; ++xx) {
        const auto p = at(xx, yy);
        if (std::abs(p.r - r) < tol && std::abs(p.g - g) < tol && std::abs(p.b - b) < tol) ++n;
      }
    return n;
  }
  /// The pixel at a point of cell `i` (cell coordinates).
  tw_test::Pixel cellAt(std::size_t i, int px, int py) const { return at(int(i % 6) * CELL + px, int(i / 6) * CELL + py); }
};

TEST_F(MascotShot, EveryStateShowsItsEyesBadgeAndRays) {
  if (!x.ok()) GTEST_SKIP() << "Xvfb did not start";
  const BotState states[] = {BotState::idle,     BotState::working,  BotState::thinking, BotState::searching,
                             BotState::approval, BotState::question, BotState::error,    BotState::finished,
                             BotState::ratelimit, BotState::sleeping, BotState::dizzy};
  for (BotState s : states) add().engine.setState(s, true);
  run(1.5);  // badges popped in, rolls over
  sheet();
  save("pemma-mascot-states.png");
  for (std::size_t i = 0; i < std::size(states); ++i) {
    SCOPED_TRACE(std::string(botStateName(states[i])));
    const BotEngine& e = canvases[i]->engine;
    // The amber body around its centre, between the eyes and the cheeks.
    const int cx = CELL / 2 + int(e.ox * 0.3 * CELL), cy = CELL / 2 + int((e.oy + 0.06) * 0.3 * CELL);
    const auto body = cellAt(i, cx, cy + int(0.5 * 0.3 * CELL));
    EXPECT_GT(body.r, 190);
    EXPECT_GT(body.g, 90);
    EXPECT_LT(body.b, 80);
    // White rays stand out around the body.
    EXPECT_GT(count(i, 250, 250, 250, 12), 40);
    // Eye ink on the face (the dizzy spirals and closed lids are thin).
    EXPECT_GT(count(i, 26, 21, 18, 24), states[i] == BotState::finished ? 10 : 6);
    // The state's badge in its colour, up and to the left of the head.
    const BotStateCfg& cfg = botStateCfg(states[i]);
    const int badge = count(i, int(cfg.color.r * 255), int(cfg.color.g * 255), int(cfg.color.b * 255), 20);
    if (cfg.badge)
      EXPECT_GT(badge, 25);
    else if (states[i] != BotState::idle)  // idle's colour is the rays' white
      EXPECT_LT(badge, 25);
  }
}

TEST_F(MascotShot, EmotesChangeTheEyes) {
  if (!x.ok()) GTEST_SKIP() << "Xvfb did not start";
  const BotEmote emotes[] = {BotEmote::love, BotEmote::surprised, BotEmote::proud, BotEmote::wink,
                             BotEmote::yawn, BotEmote::happy,     BotEmote::annoyed, BotEmote::listening};
  for (std::size_t i = 0; i < std::size(emotes); ++i) add();
  run(0.5);
  for (std::size_t i = 0; i < std::size(emotes); ++i) canvases[i]->engine.triggerEmote(emotes[i]);
  run(0.4);
  sheet();
  save("pemma-mascot-emotes.png");
  EXPECT_GT(count(0, 0xFF, 0x4D, 0x6D, 24), 30);  // heart eyes and hearts
  EXPECT_GT(count(2, 0xF7, 0xB3, 0x2B, 16), 30);  // star eyes and stars
  EXPECT_LT(count(1, 0xFF, 0x4D, 0x6D, 24), 5);
}

TEST_F(MascotShot, TheMoodShowsDropsAndHeat) {
  if (!x.ok()) GTEST_SKIP() << "Xvfb did not start";
  BotEngine& calm = add().engine;
  BotEngine& busy = add().engine;
  busy.moodTarget = {1, 1, 1, 0, false};
  BotEngine& asleep = add().engine;
  asleep.moodTarget = {0, 0, 0, 1, true};
  BotEngine& morphed = add().engine;
  morphed.morph = 1;
  morphed.slotHTarget = 0.2;
  run(3);
  (void)calm;
  sheet();
  save("pemma-mascot-moods.png");
  // Sweat drops in their blues beside the busy, hot mascot; none on the calm one.
  EXPECT_GT(count(1, 0x80, 0xB8, 0xFC, 40), 8);
  EXPECT_LT(count(0, 0x80, 0xB8, 0xFC, 40), 3);
  EXPECT_EQ(asleep.eyeOverride, EyeShape::closed);
  // The morphed box has no rays, and its dark slot is open.
  EXPECT_LT(count(3, 250, 250, 250, 12), 30);
  EXPECT_GT(count(3, 12, 14, 20, 14), 40);
}

class IslandMascotShot : public tw_test::GlWindow {
 protected:
  IslandMascotShot() : GlWindow(int(PANEL_WIDTH), int(PANEL_HEIGHT)) {}
  tw_test::PrivateX x{"800x800x24"};
  ControllerRig rig;
  bool draw() {
    bool again = false;
    frame([&](ImDrawList* dl) {
      dl->AddRectFilled({0, 0}, {PANEL_WIDTH, PANEL_HEIGHT}, IM_COL32(60, 64, 72, 255));
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize({float(PANEL_WIDTH), float(PANEL_HEIGHT)});
      ImGui::Begin("##island", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
      again = drawIsland(rig.island, rig.state, rig.bus, rig.island.islandRect());
      ImGui::End();
    });
    return again;
  }
  void save(const char* name) {
    const auto dir = std::filesystem::path(TW_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(platform::window::png_io::write_file(dir / name, picture()).has_value());
  }
  int amber(int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int yy = y0; yy < y1; ++yy)
      for (int xx = x0; xx < x1; ++xx) {
        const auto p = at(xx, yy);
        if (p.r > 190 && p.g > 90 && p.g < 175 && p.b < 60) ++n;
      }
    return n;
  }
};

TEST_F(IslandMascotShot, TheIslandsMascotIsTheEnginesAndKeepsMoving) {
  if (!x.ok()) GTEST_SKIP() << "Xvfb did not start";
  SoundEngine::shared().clear();
  rig.island.expand(IslandView::overview);
  rig.advance(2);
  ASSERT_EQ(rig.state.mode, IslandMode::expanded);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(draw());  // a drawn mascot asks for the next frame
  save("pemma-mascot-island.png");
  const Rect island = rig.island.islandRect();
  const BotTarget bot = rig.island.mascotAnchor();
  const int cx = int(island.x + bot.x), cy = int(island.y + bot.y), r = int(bot.diameter / 2);
  EXPECT_GT(amber(cx - r, cy - r, cx + r, cy + r), int(bot.diameter * bot.diameter * 0.35));
  ASSERT_TRUE(rig.island.mascots);
  // A state change reaches the engine on the next frame.
  rig.state.stateOverride = BotState::approval;
  draw();
  EXPECT_EQ(rig.island.mascots->island.canvas.engine.state, BotState::approval);
  // An emote on the island's bus reaches it too.
  rig.bus.post(lumkin::triggerEmote, BotEmote::love);
  EXPECT_EQ(rig.island.mascots->island.canvas.engine.eyeOverride, EyeShape::heart);
  rig.bus.post(lumkin::botMorphTo, std::string("1"));  // not a number: nothing
  EXPECT_FALSE(rig.island.mascots->island.canvas.engine.isLocked("morph"));
  rig.bus.post(lumkin::botMorphTo, 0.5);
  EXPECT_DOUBLE_EQ(rig.island.mascots->island.canvas.engine.tweens.at("morph").keys[0].duration, 650);
}

TEST_F(IslandMascotShot, TheGreetingPlaysInTheIslandAndCollapsesWhenInterrupted) {
  if (!x.ok()) GTEST_SKIP() << "Xvfb did not start";
  SoundEngine::shared().clear();
  std::vector<std::string> posts;
  rig.bus.observe(lumkin::greetComplete, [&](const BusObject&) { posts.push_back("complete"); });
  rig.island.greet();
  ASSERT_EQ(rig.state.view, IslandView::greeting);
  ASSERT_TRUE(rig.island.greeting);
  rig.advance(1.5);
  EXPECT_TRUE(draw());
  save("pemma-greeting-island.png");
  const Rect island = rig.island.islandRect();
  const GreetPose pose = greetingPose(rig.island.greeting->elapsed(), GREET_NEVER_INTERRUPTED,
                                      {rig.state.notchWidth + 160, rig.state.notchHeight});
  const int sx = int(island.midX() - 320 + pose.x), sy = int(island.y + pose.y + 0.6 * 0.415 * pose.size);
  EXPECT_GT(amber(sx - 2, sy - 2, sx + 3, sy + 3), 15) << "the sun in the card";
  // Leaving early interrupts it: it collapses over the small island, then goes, and never completes.
  rig.island.fsm.mouseLeft();
  rig.island.handleHotKey(ShortcutAction::toggleIsland);
  ASSERT_NE(rig.state.view, IslandView::greeting);
  ASSERT_TRUE(rig.island.greeting);
  EXPECT_TRUE(std::isfinite(rig.island.greeting->interruptedAt()));
  draw();
  EXPECT_TRUE(rig.island.greeting);  // still collapsing
  rig.advance(0.6);
  draw();
  EXPECT_FALSE(rig.island.greeting);
  rig.advance(5);
  EXPECT_TRUE(posts.empty());
}

}  // namespace
}  // namespace pemma
