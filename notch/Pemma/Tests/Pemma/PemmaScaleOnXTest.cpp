// The desktop's scale on the real island: on an X server whose resources
// say "Xft.dpi: 192" (a desktop set to 200 %), the folded island, laid out
// in points, takes twice the pixels it takes on a 96-dpi desktop, and sits
// at the top of the screen's middle on both. Its settings window is laid
// out in points too: twice the pixels, its texts drawn twice as tall. Each
// server is a private Xvfb; screenshots: build/screenshots/pemma_scale_*.png.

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

// At 192 dpi the settings window opens at its 760 by 560 points, 1520 by
// 1120 pixels, and lays its texts out in those points: the tallest text
// (the section's title) is inked at twice its place and height in points.
TEST(PemmaScale, TheSettingsWindowIsLaidOutInPointsAtTheDesktopsScale) {
  SettingsPemma on("3200x2000x24");  // 1600 by 1000 points
  ASSERT_TRUE(on.x.ok()) << "Xvfb did not start";
  ASSERT_TRUE(mergeResources(on, XFT_DPI_192)) << NO_XRDB;
  on.keepWindowTexts();
  on.writeDefaults("{}");
  ASSERT_TRUE(on.startListening() && on.openFromIsland(2)) << on.log();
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
  EXPECT_TRUE(on.shot("pemma_scale_192dpi_settings.png")) << on.shotError;
  ASSERT_GE(on.frame.x, 0);
  ASSERT_GE(on.frame.y, 0) << "the window's top is off the screen";
  // Its glyphs' ink (their quads' height in points), read on the screen
  // where the points put them, is near twice as many pixels tall.
  const Box twice{on.frame.x + 2 * title->x, on.frame.y + 2 * title->y, 2 * title->w, 2 * title->h};
  int inked = 0;
  EXPECT_TRUE(on.waitFor([&] { return (inked = inkRows(on, twice)) >= 3 * title->h / 2; }, 60s))
      << inked << " rows inked for \"" << title->text << "\" (" << title->h << " points tall) at " << title->x << ","
      << title->y << " points";
}

}  // namespace
