// The desktop's scale on the real island: on an X server whose resources
// say "Xft.dpi: 192" (a desktop set to 200 %), the folded island, laid out
// in points, takes twice the pixels it takes on a 96-dpi desktop, and sits
// at the top of the screen's middle on both. Its settings window and its
// dictation pill are laid out in points too: twice the pixels, their texts
// drawn twice as tall; a settings window open while the desktop's setting
// changes to 192 dpi follows it. Each server is a private Xvfb;
// screenshots: build/screenshots/pemma_scale_*.png.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "DesktopScale.hpp"
#include "SettingsPemma.hpp"

namespace {

using namespace pemma_test;

TEST(PemmaScale, TheIslandIsLaidOutInPointsAtTheDesktopsScale) {
  for (const Desktop& c : {AT_96, AT_192}) {
    SCOPED_TRACE(c.name);
    const std::string shot = std::string("pemma_scale_") + c.name + ".png";
    PemmaOnX on;
    ASSERT_TRUE(on.x.ok()) << "Xvfb did not start";
    ASSERT_TRUE(mergeResources(on, c.resources)) << NO_XRDB;
    on.writeDefaults("{}");
    ASSERT_TRUE(on.start()) << on.log();
    // The folded island once the greeting has ended: 240 by 24 points.
    const int w = 240 * c.scale, h = 24 * c.scale;
    EXPECT_TRUE(on.waitFor([&] { return on.islandIs(w, h); }, 60s))
        << "wanted " << w << "x" << h << ", the island is " << on.shapeExtents(ShapeBounding).w << "x"
        << on.shapeExtents(ShapeBounding).h;
    const Box b = on.shapeExtents(ShapeBounding);
    EXPECT_NEAR(b.x + b.w / 2, 800, 2) << "the island's middle is the screen's (1600 pixels wide)";
    EXPECT_LE(b.y, 2 * c.scale) << "the island hangs from the screen's top";
    EXPECT_TRUE(on.screenshot(shot, 400, 0, 800, 200)) << on.shotError;
  }
}

// On a 192-dpi desktop the settings window opens at its 760 by 560 points,
// 1520 by 1120 pixels, and lays its texts out in those points: the tallest
// text (the section's title) is inked at twice its place and height in
// points. Opened on a 96-dpi desktop whose setting then says 192 dpi, the
// open window grows to those pixels and draws the title from its glyphs
// rasterised again: the picture of the window opened at 192 dpi, not the
// 96-dpi glyphs stretched.
TEST(PemmaScale, TheSettingsWindowIsLaidOutInPointsAtTheDesktopsScale) {
  struct Seen {
    PemmaOnX::ShownText title;
    Ink ink;  ///< the title's on the screen
  };
  std::vector<Seen> seen;
  for (const Desktop& desktop : {AT_192, TO_192}) {
    SCOPED_TRACE(desktop.name);
    SettingsPemma on(desktop.screen());  // 1600 by 1000 points at 192 dpi
    ASSERT_TRUE(on.x.ok()) << "Xvfb did not start";
    ASSERT_TRUE(mergeResources(on, desktop.resources)) << NO_XRDB;
    on.keepWindowTexts();
    on.writeDefaults("{}");
    ASSERT_TRUE(on.startListening() && on.openFromIsland(desktop.startScale())) << on.log();
    const std::string changed = changeWhileOpen(on, desktop, [&](int s) {
      return on.current() && on.frame.width == 760 * s && on.frame.height == 560 * s;
    });
    ASSERT_EQ(changed, "") << "the window is " << on.frame.width << "x" << on.frame.height << "\n" << on.log();
    EXPECT_TRUE(on.waitFor([&] { return on.current() && on.frame.width == 1520 && on.frame.height == 1120; }, 60s))
        << "the window is " << on.frame.width << "x" << on.frame.height;
    // The tallest text shown: the section's title, in points.
    std::optional<PemmaOnX::ShownText> title;
    ASSERT_TRUE(on.waitFor([&] {
      const auto texts = on.windowTexts();
      const auto tallest = std::max_element(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.h < b.h; });
      if (tallest == texts.end() || tallest->h < 8) return false;
      title = *tallest;
      return true;
    }, 60s)) << on.windowTextList();
    EXPECT_TRUE(on.shot(std::string("pemma_scale_") + desktop.name + "_settings.png")) << on.shotError;
    ASSERT_GE(on.frame.x, 0);
    ASSERT_GE(on.frame.y, 0) << "the window's top is off the screen";
    // Its glyphs' ink (their quads' height in points), read on the screen
    // where the points put them, is near twice as many pixels tall.
    const Box twice = onScreen(grown(*title), on.frame.x, on.frame.y, 2);
    const Ink ink = steadyInk(on, twice);
    EXPECT_GE(ink.h, 3 * title->h / 2) << ink.h << " rows inked for \"" << title->text << "\" (" << title->h
                                       << " points tall) at " << title->x << "," << title->y << " points";
    seen.push_back({*title, ink});
    // It ends as asked, the scale's change behind it.
    ::kill(on.pid, SIGTERM);
    EXPECT_EQ(on.waitExit(30s), 0) << on.log();
  }
  ASSERT_EQ(seen.size(), 2u);
  const Seen &opened = seen[0], &changed = seen[1];
  EXPECT_EQ(changed.title.text, opened.title.text);
  // The same points (the glyphs' boxes cut to whole points), the same picture.
  EXPECT_NEAR(changed.title.x, opened.title.x, 1);
  EXPECT_NEAR(changed.title.y, opened.title.y, 1);
  EXPECT_NEAR(changed.title.h, opened.title.h, 1);
  EXPECT_GE(alike(changed.ink, opened.ink), 0.9) << "the title after the change is not the one drawn at 192 dpi";
}

// The dictation pill on a 96-dpi desktop and on a 192-dpi one: its window,
// 520 by 230 points, is twice the pixels there, at the bottom of the
// screen's middle; its input shape is the resting capsule at the same
// points. Hovered, it opens its toolbar, whose dictation button's tip is
// drawn at the same points inside the window, inked twice as tall.
TEST(PemmaScale, TheDictationPillIsLaidOutInPointsAtTheDesktopsScale) {
  const std::string tipText = "Dictate hands-free (or hold Right Alt)";
  struct Seen {
    Box input;  ///< in the window's pixels
    PemmaOnX::ShownText tip;
    Ink ink;  ///< the tip's on the screen
  };
  std::vector<Seen> seen;
  for (const Desktop& desktop : {AT_96, AT_192}) {
    SCOPED_TRACE(desktop.name);
    const int s = desktop.scale;
    PemmaOnX on(desktop.screen());
    ASSERT_TRUE(on.x.ok()) << "Xvfb did not start";
    ASSERT_TRUE(mergeResources(on, desktop.resources)) << NO_XRDB;
    on.keepWindowTexts();
    on.writeDefaults(R"({"flowDictationEnabled": true})");
    ASSERT_TRUE(on.start()) << on.log();
    Window pill = 0;
    ASSERT_TRUE(on.waitFor([&] { return (pill = on.findMapped("Pemma dictation")) != 0; }, 60s)) << on.log();
    XWindowAttributes attrs{};
    EXPECT_TRUE(on.waitFor([&] {
      return XGetWindowAttributes(on.x.x(), pill, &attrs) && attrs.width == 520 * s && attrs.height == 230 * s &&
             attrs.x == (800 - 260) * s && attrs.y == (1000 - 4 - 230) * s;
    }, 30s)) << "the pill is " << attrs.width << "x" << attrs.height << " at " << attrs.x << "," << attrs.y;
    Seen now;
    ASSERT_TRUE(on.waitFor([&] { return (now.input = on.shapeExtents(ShapeInput, pill)).w > 0; }, 30s));
    now.input.x -= attrs.x;
    now.input.y -= attrs.y;
    // Over the capsule, then along the opened toolbar to the dictation button.
    on.x.move(attrs.x + 260 * s, attrs.y + 222 * s);
    std::optional<PemmaOnX::ShownText> tip;
    for (int px = 190; px < 330 && !tip; px += 3) {
      on.x.move(attrs.x + px * s, attrs.y + 211 * s);
      // A moment for the pill to draw under the pointer (shorter than a wait's least).
      for (int i = 0; i < 25 && !tip; ++i) {
        std::this_thread::sleep_for(20ms);
        tip = textReading(PemmaOnX::lines(on.textsOf("pill")), tipText);
      }
    }
    ASSERT_TRUE(tip) << "the dictation button's tip, every glyph its own:\n" << textList(on.textsOf("pill"));
    now.tip = *tip;
    EXPECT_TRUE(tip->x >= 0 && tip->y >= 0 && tip->x + tip->w <= 520 && tip->y + tip->h <= 230)
        << "the tip at " << tip->x << "," << tip->y << " (" << tip->w << "x" << tip->h << " points) is outside the window";
    now.ink = steadyInk(on, onScreen(grown(*tip), attrs.x, attrs.y, s));
    EXPECT_GT(now.ink.h, 0) << "the tip is not on the screen";
    EXPECT_TRUE(on.screenshot(std::string("pemma_scale_") + desktop.name + "_pill.png", attrs.x, attrs.y, attrs.width,
                              attrs.height))
        << on.shotError;
    seen.push_back(now);
  }
  ASSERT_EQ(seen.size(), 2u);
  const Seen &plain = seen[0], &doubled = seen[1];
  EXPECT_EQ(plain.input.x, 212);
  EXPECT_EQ(plain.input.y, 204);
  EXPECT_EQ(plain.input.w, 96);
  for (auto side : {&Box::x, &Box::y, &Box::w, &Box::h}) EXPECT_NEAR(doubled.input.*side, 2 * (plain.input.*side), 1);
  EXPECT_NEAR(doubled.tip.x, plain.tip.x, 1);
  EXPECT_NEAR(doubled.tip.y, plain.tip.y, 1);
  EXPECT_NEAR(doubled.tip.h, plain.tip.h, 1);
  EXPECT_TRUE(twiceTheInk(plain.ink, doubled.ink));
}

}  // namespace
