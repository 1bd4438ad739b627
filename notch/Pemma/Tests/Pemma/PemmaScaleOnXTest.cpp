// The desktop's scale on the real island: on an X server whose resources
// say "Xft.dpi: 192" (a desktop set to 200 %), the folded island, laid out
// in points, takes twice the pixels it takes on a 96-dpi desktop, and sits
// at the top of the screen's middle on both. Each server is a private Xvfb;
// screenshots: build/screenshots/pemma_scale_*dpi.png.

#include <gtest/gtest.h>

#include <string>

#include "PemmaOnX.hpp"

namespace {

using namespace pemma_test;

struct Case {
  const char* resources;  ///< merged into the server's resources before the start
  int scale;              ///< the pixels a point takes there
  const char* shot;
};

TEST(PemmaScale, TheIslandIsLaidOutInPointsAtTheDesktopsScale) {
  for (const Case& c : {Case{"", 1, "pemma_scale_96dpi.png"}, Case{"Xft.dpi: 192\n", 2, "pemma_scale_192dpi.png"}}) {
    SCOPED_TRACE(c.shot);
    PemmaOnX on;
    ASSERT_TRUE(on.x.ok()) << "Xvfb did not start";
    if (*c.resources != '\0') {
      auto merged = platform::process::run({.argv = {"xrdb", "-nocpp", "-merge"}, .stdin_data = c.resources});
      ASSERT_TRUE(merged && merged->ok()) << "xrdb (scripts/deps installs x11-xserver-utils) did not merge";
    }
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
    EXPECT_TRUE(on.screenshot(c.shot, 400, 0, 800, 200)) << on.shotError;
  }
}

}  // namespace
