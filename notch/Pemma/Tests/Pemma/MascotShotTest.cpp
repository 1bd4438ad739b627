// The mascot drawn by its engine with Cairo and shown through the real GL
// renderer on a private X server: a sheet of the eleven states, one of the
// emotes, the mood's extremes, and the island's own mascot and minis.
// Saved as build/screenshots/pemma-mascot-*.png.

#include <Pemma/Island/IslandDrawing.hpp>
#include <Pemma/Mascot/BotCanvasView.hpp>
#include <Pemma/Mascot/GreetingCanvasView.hpp>
#include <Pemma/Mascot/CairoCanvas.hpp>
#include <Pemma/Mascot/OutfitDrawing.hpp>
#include <Pemma/Screens/WardrobeScreen.hpp>

#include <OlvaneKit/Mascot/Outfits.hpp>
#include <cairo.h>

#include <OlvaneKit/Sound/SoundEngine.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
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
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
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
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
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
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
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

/// What each outfit shows on the mascot, in one of its own colours that
/// neither the amber body, its halo nor the rays have.
struct OutfitLook {
  Outfit outfit;
  int r, g, b, tol;
  int least;  ///< pixels of that colour it shows at least
};

const OutfitLook OUTFIT_LOOKS[] = {
    {Outfit::partyHat, 0xF1, 0x5B, 0xAE, 30, 60}, {Outfit::beanie, 0x3C, 0x7B, 0xEA, 40, 80},
    {Outfit::bow, 0xDB, 0x27, 0x77, 40, 40},      {Outfit::scarf, 0xC8, 0x28, 0x28, 35, 80},
    {Outfit::witchHat, 0x4C, 0x1D, 0x95, 40, 150}, {Outfit::pumpkin, 0x65, 0xA3, 0x0D, 40, 20},
    {Outfit::santaHat, 0xE5, 0x39, 0x35, 35, 150}, {Outfit::bunnyEars, 0xFB, 0xBC, 0xBC, 20, 30},
};

TEST_F(MascotShot, EveryOutfitIsWornOnTheHead) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  // Every outfit at rest, for the eye; the ones with colours of their own are checked.
  const Outfit all[] = {Outfit::partyHat, Outfit::beanie,   Outfit::crown,   Outfit::sunglasses,
                        Outfit::roundGlasses, Outfit::bow,  Outfit::scarf,   Outfit::witchHat,
                        Outfit::pumpkin,  Outfit::santaHat, Outfit::bunnyEars};
  for (Outfit o : all) add().engine.setOutfit(o, false);
  add();  // bare, to compare
  run(0.5);
  for (auto& c : canvases) c->engine.yaw = c->engine.pitch = 0;
  sheet();
  save("pemma-mascot-outfits.png");
  const std::size_t bare = std::size(all);
  for (const OutfitLook& look : OUTFIT_LOOKS) {
    SCOPED_TRACE(std::string(displayName(look.outfit)));
    const std::size_t i = std::size_t(std::find(std::begin(all), std::end(all), look.outfit) - std::begin(all));
    EXPECT_GE(count(i, look.r, look.g, look.b, look.tol), look.least);
    EXPECT_LT(count(bare, look.r, look.g, look.b, look.tol), look.least / 3) << "the bare mascot shows it too";
  }
  // The pumpkin's body is orange, not amber: its light side shows no amber.
  EXPECT_LT(count(8, 0xF5, 0x9E, 0x0B, 12), count(bare, 0xF5, 0x9E, 0x0B, 12) / 4);
}

TEST_F(MascotShot, OutfitsTurnAndSomersaultWithTheMascot) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  // Top row turned to the viewer's right; bottom row a quarter into a somersault.
  const Outfit worn[] = {Outfit::santaHat, Outfit::sunglasses, Outfit::scarf, Outfit::witchHat, Outfit::bow, Outfit::crown};
  for (int row = 0; row < 2; ++row)
    for (Outfit o : worn) add().engine.setOutfit(o, false);
  run(0.5);
  for (std::size_t i = 0; i < canvases.size(); ++i) {
    BotEngine& e = canvases[i]->engine;
    e.pitch = e.ox = e.oy = 0;
    e.yaw = i < 6 ? 1.0 : 0;
    if (i >= 6) e.roll = 0.5 * std::numbers::pi;
  }
  sheet();
  save("pemma-mascot-outfits-turned.png");
  // The whole mascot turns with its hat: the witch hat's purple lies right of the body.
  double sum = 0;
  int n = 0;
  for (int yy = 0; yy < CELL; ++yy)
    for (int xx = 0; xx < CELL; ++xx) {
      const auto p = cellAt(9, xx, yy);
      if (std::abs(p.r - 0x4C) < 40 && std::abs(p.g - 0x1D) < 40 && std::abs(p.b - 0x95) < 40) sum += xx, ++n;
    }
  ASSERT_GT(n, 150);
  EXPECT_GT(sum / n, CELL / 2 + 15);
}

/// An outfit's layers drawn alone on a clear 120-point canvas, around a
/// head of R = 36 at the centre.
class OutfitLayers : public ::testing::Test {
 protected:
  static constexpr int S = 120;
  CairoCanvas canvas;
  struct Ink {
    int n = 0;
    double x = 0, y = 0;  ///< the mean position of the drawn pixels
    int top = S;          ///< the highest drawn row
  };
  static OutfitPose pose(double yaw = 0) {
    OutfitPose p;
    p.H = {36, 1.14 * 36, 0.88 * 36, yaw, 0, -0.3, 0, 0, 0};
    p.cx = p.cy = S / 2;
    return p;
  }
  Ink draw(Outfit o, const OutfitPose& p, bool front) {
    cairo_t* cr = canvas.begin(S, S);
    (front ? drawOutfitFrontStatic : drawOutfitBehindStatic)(cr, o, p);
    canvas.end(cr);
    Ink ink;
    const auto& px = canvas.pixels();
    for (int yy = 0; yy < S; ++yy)
      for (int xx = 0; xx < S; ++xx)
        if (px[(std::size_t(yy) * S + std::size_t(xx)) * 4 + 3] > 60) {
          ++ink.n;
          ink.x += xx;
          ink.y += yy;
          ink.top = std::min(ink.top, yy);
        }
    if (ink.n) ink.x /= ink.n, ink.y /= ink.n;
    return ink;
  }
};

TEST_F(OutfitLayers, EachOutfitSitsInItsPlaceAndLayer) {
  enum class Place { onTop, atTheEyes, atTheNeck, highRight };
  struct Case {
    Outfit outfit;
    Place place;
    bool back;  ///< also draws behind the body at rest
  };
  const Case cases[] = {
      {Outfit::partyHat, Place::onTop, false},   {Outfit::beanie, Place::onTop, false},
      {Outfit::crown, Place::onTop, true},        {Outfit::witchHat, Place::onTop, true},
      {Outfit::santaHat, Place::onTop, false},    {Outfit::sunglasses, Place::atTheEyes, false},
      {Outfit::roundGlasses, Place::atTheEyes, false}, {Outfit::scarf, Place::atTheNeck, false},
      {Outfit::bow, Place::highRight, false},     {Outfit::pumpkin, Place::onTop, false},
  };
  const double c = S / 2.0, R = 36;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(displayName(k.outfit)));
    const Ink front = draw(k.outfit, pose(), true);
    ASSERT_GT(front.n, 40);
    switch (k.place) {
      case Place::onTop: EXPECT_LT(front.top, c - 0.8 * R); break;
      case Place::atTheEyes: EXPECT_NEAR(front.y, c + 0.1 * R, 0.25 * R); EXPECT_NEAR(front.x, c, 3); break;
      case Place::atTheNeck: EXPECT_GT(front.y, c + 0.3 * R); break;
      case Place::highRight: EXPECT_GT(front.x, c + 0.2 * R); EXPECT_LT(front.y, c - 0.4 * R); break;
    }
    EXPECT_EQ(draw(k.outfit, pose(), false).n > 0, k.back);
  }
  // The bunny ears stand behind the body alone.
  EXPECT_EQ(draw(Outfit::bunnyEars, pose(), true).n, 0);
  const Ink ears = draw(Outfit::bunnyEars, pose(), false);
  EXPECT_LT(ears.top, c - 1.2 * R);
  // Nothing for none, auto, or a mini.
  OutfitPose mini = pose();
  mini.isMini = true;
  for (Outfit o : {Outfit::none, Outfit::automatic}) EXPECT_EQ(draw(o, pose(), true).n + draw(o, pose(), false).n, 0);
  EXPECT_EQ(draw(Outfit::santaHat, mini, true).n + draw(Outfit::crown, mini, false).n, 0);
}

TEST_F(OutfitLayers, FaceOutfitsGoBehindWhenTheHeadTurnsAway) {
  const double c = S / 2.0;
  // Turned to either side, the glasses follow the face.
  EXPECT_GT(draw(Outfit::sunglasses, pose(1.0), true).x, c + 8);
  EXPECT_LT(draw(Outfit::sunglasses, pose(-1.0), true).x, c - 8);
  // Turned just past the side, every face outfit moves to the back layer;
  // turned right round, only the scarf and the pumpkin still show there.
  for (Outfit o : {Outfit::sunglasses, Outfit::roundGlasses, Outfit::bow, Outfit::scarf, Outfit::pumpkin}) {
    SCOPED_TRACE(std::string(displayName(o)));
    EXPECT_GT(draw(o, pose(), true).n, 0);
    EXPECT_EQ(draw(o, pose(), false).n, 0);
    EXPECT_EQ(draw(o, pose(1.7), true).n, 0);
    EXPECT_GT(draw(o, pose(1.7), false).n, 0);
    EXPECT_EQ(draw(o, pose(std::numbers::pi), true).n, 0);
    EXPECT_EQ(draw(o, pose(std::numbers::pi), false).n > 0, o == Outfit::scarf || o == Outfit::pumpkin);
  }
  // A somersault half done shows the back of the head too.
  OutfitPose rolled = pose();
  rolled.H.roll = rolled.roll = std::numbers::pi;
  EXPECT_EQ(draw(Outfit::bow, rolled, true).n, 0);
}

TEST_F(OutfitLayers, AnOutfitFadesInDropsAndFadesWithTheMorph) {
  OutfitPose p = pose();
  const Ink rest = draw(Outfit::partyHat, p, true);
  p.presence = 0.002;
  EXPECT_EQ(draw(Outfit::partyHat, p, true).n, 0);
  // Early in its entrance the hat is smaller and higher up: it drops in.
  p.presence = 0.25;
  const Ink early = draw(Outfit::partyHat, p, true);
  EXPECT_GT(early.n, 0);
  EXPECT_LT(early.y, rest.y - 3);
  p.presence = 1;
  p.morph = 0.5;
  EXPECT_EQ(draw(Outfit::partyHat, p, true).n, 0) << "the upload box wears nothing";
  // A somersault's hop lifts a hat off the head half-way through.
  OutfitPose hop = pose();
  hop.roll = std::numbers::pi;
  EXPECT_LT(draw(Outfit::beanie, hop, true).y, draw(Outfit::beanie, pose(), true).y - 5);
}

TEST(OutfitIcons, EachPillShowsItsOutfitOnASmallHead) {
  // Drawn with Cairo alone: a sheet of the thirteen icons, three times their size to look at.
  constexpr int S = 30, K = 3;
  const Outfit today = Outfit::santaHat;
  CairoCanvas sheetCanvas;
  cairo_t* big = sheetCanvas.begin(13 * S * K, S * K);
  cairo_set_source_rgb(big, 0.08, 0.08, 0.09);
  cairo_paint(big);
  std::vector<std::vector<std::uint8_t>> icons;
  for (std::size_t i = 0; i < WARDROBE_PILLS; ++i) {
    const Outfit o = static_cast<Outfit>(i);
    CairoCanvas icon;
    cairo_t* cr = icon.begin(S, S);
    drawOutfitIcon(cr, S, S, o, o == Outfit::automatic ? today : Outfit::none);
    icon.end(cr);
    icons.push_back(icon.pixels());
    cairo_save(big);
    cairo_translate(big, double(i) * S * K, 0);
    cairo_scale(big, K, K);
    drawOutfitIcon(big, S, S, o, o == Outfit::automatic ? today : Outfit::none);
    cairo_restore(big);
  }
  sheetCanvas.end(big);
  const auto dir = std::filesystem::path(TW_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(dir);
  platform::window::png_io::Image png{std::uint32_t(sheetCanvas.width()), std::uint32_t(sheetCanvas.height()), sheetCanvas.pixels()};
  ASSERT_TRUE(platform::window::png_io::write_file(dir / "pemma-wardrobe-icons.png", png).has_value());

  auto pixels = [&](std::size_t i, int r, int g, int b, int tol) {
    int n = 0;
    for (std::size_t p = 0; p + 3 < icons[i].size(); p += 4)
      if (icons[i][p + 3] > 200 && std::abs(icons[i][p] - r) < tol && std::abs(icons[i][p + 1] - g) < tol &&
          std::abs(icons[i][p + 2] - b) < tol)
        ++n;
    return n;
  };
  const auto index = [](Outfit o) { return static_cast<std::size_t>(o); };
  // The grey head of the light gradient, on every pill but none and the pumpkin.
  for (std::size_t i = 0; i < WARDROBE_PILLS; ++i) {
    const Outfit o = static_cast<Outfit>(i);
    SCOPED_TRACE(std::string(displayName(o)));
    const int grey = pixels(i, 0xD8, 0xD8, 0xDC, 22);
    // Below the eyes, above the scarf: the head's own colour.
    const std::uint8_t* face = &icons[i][(23 * S + 15) * 4];
    const bool orangeFace = face[3] > 200 && face[0] > 200 && face[1] > 90 && face[1] < 180 && face[2] < 110;
    const bool greyFace = face[3] > 200 && face[0] > 150 && std::abs(face[0] - face[2]) < 20;
    if (o == Outfit::none) {
      EXPECT_EQ(grey, 0);
      EXPECT_EQ(face[3], 0);
      EXPECT_GT(pixels(i, 0x45, 0x48, 0x50, 12), 20) << "the prohibition sign";
    } else if (o == Outfit::pumpkin) {
      EXPECT_TRUE(orangeFace);
    } else {
      EXPECT_GT(grey, 30);
      EXPECT_TRUE(greyFace) << int(face[0]) << "," << int(face[1]) << "," << int(face[2]);
    }
  }
  // Auto wears today's outfit on its grey head, under the black label.
  EXPECT_GT(pixels(index(Outfit::automatic), 0xE5, 0x39, 0x35, 40), 10);
  EXPECT_GT(pixels(index(Outfit::santaHat), 0xE5, 0x39, 0x35, 40), 10);
  EXPECT_EQ(pixels(index(Outfit::santaHat), 0, 0, 0, 8), 0);
  EXPECT_GT(pixels(index(Outfit::automatic), 0, 0, 0, 8) + pixels(index(Outfit::automatic), 0x66, 0x66, 0x66, 30), 0);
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
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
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
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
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
