// The wardrobe in the real `pemma` under a private X server, as a user
// meets it: Ctrl+Alt+G shows one row of outfit icons; the pointer on a pill
// puts that outfit on the island's mascot, leaving the pill takes it off,
// and a click chooses it: it is stored in the settings and stays worn.
// Screenshots: build/screenshots/pemma-wardrobe-*.png.

#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <platform/x11_names.hpp>

#include <fstream>

#include <nlohmann/json.hpp>

#include "PemmaOnX.hpp"

namespace {

using namespace pemma_test;

struct WardrobePemma : PemmaOnX {
  /// Pixels of the island within `tol` of a colour, left of `right` (screen x).
  int pixels(int r, int g, int b, int tol, int right = 1 << 20) {
    const Box box = shapeExtents(ShapeBounding);
    if (box.w <= 0 || box.h <= 0) return 0;
    XImage* image = quietImage(DefaultRootWindow(x.x()), box.x, box.y, box.w, box.h);
    if (image == nullptr) return 0;
    int n = 0;
    for (int yy = 0; yy < box.h; ++yy)
      for (int xx = 0; xx < std::min(box.w, right - box.x); ++xx) {
        const unsigned long p = XGetPixel(image, xx, yy);
        if (std::abs(int((p >> 16) & 255) - r) < tol && std::abs(int((p >> 8) & 255) - g) < tol &&
            std::abs(int(p & 255) - b) < tol)
          ++n;
      }
    XDestroyImage(image);
    return n;
  }

  /// The pills' heads: the leftmost light grey patch right of the mascot
  /// with two more beside it, and the row it is on: the party hat's, the
  /// third pill (none, the second, has no head). A head starts 3.6 points
  /// into its pill.
  std::optional<std::pair<int, int>> firstHead() {
    const Box box = shapeExtents(ShapeBounding);
    XImage* image = quietImage(DefaultRootWindow(x.x()), box.x, box.y, box.w, box.h);
    if (image == nullptr) return std::nullopt;
    const auto light = [&](int xx, int yy) {
      const unsigned long p = XGetPixel(image, xx, yy);
      const int r = int((p >> 16) & 255), g = int((p >> 8) & 255), b = int(p & 255);
      return r > 170 && std::abs(r - b) < 16 && std::abs(r - g) < 8;
    };
    // A head is a wide patch; the header's letters are thin strokes.
    std::optional<std::pair<int, int>> found;
    for (int xx = 120; xx + 10 < box.w && !found; ++xx)
      for (int yy = 30; yy < box.h && !found; ++yy) {
        // Three heads 35 points apart: the pills' row, not the greeting's rays.
        const auto head = [&](int x0) {
          int run = 0;
          while (run < 10 && x0 + run < box.w && light(x0 + run, yy)) ++run;
          return run == 10;
        };
        if (head(xx) && head(xx + 35) && head(xx + 70)) found = std::pair{box.x + xx, box.y + yy};
      }
    XDestroyImage(image);
    return found;
  }

  std::string storedOutfit() {
    std::ifstream in(home.path() / "config" / "Pemma" / "defaults.json");
    const auto j = nlohmann::json::parse(in, nullptr, false);
    return j.is_object() && j.contains("tuffetOutfit") && j["tuffetOutfit"].is_string() ? j["tuffetOutfit"].get<std::string>()
                                                                                          : "";
  }
};

// The island's mascot sits in the first 108 points; the witch hat's purple
// and the beanie's blue are colours no bare mascot shows.
constexpr int PURPLE[] = {0x4C, 0x1D, 0x95};
constexpr int BLUE[] = {0x3C, 0x7B, 0xEA};

TEST(PemmaWardrobe, HoverPreviewsAnOutfitAndAClickStoresIt) {
  WardrobePemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  pemma.writeDefaults(R"({"hotkeyEnabled": true, "tuffetOutfit": "none"})");
  ASSERT_TRUE(pemma.start()) << pemma.log();
  // The start-up greeting ends first.
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(240, 24) || pemma.islandIs(80, 24); }, 20s));
  pemma.chord({XK_Control_L, XK_Alt_L, XK_g});
  ASSERT_TRUE(pemma.waitFor([&] {
    const Box b = pemma.shapeExtents(ShapeBounding);
    return b.w == 640 && b.h > 100;
  }, 20s)) << pemma.log();
  std::optional<std::pair<int, int>> head;
  ASSERT_TRUE(pemma.waitFor([&] { return (head = pemma.firstHead()).has_value(); }, 20s)) << "no outfit icons";
  const Box island = pemma.shapeExtents(ShapeBounding);
  const int mascotRight = island.x + 120;
  pemma.screenshot("pemma-wardrobe-icons-row.png", island.x, island.y, island.w, island.h);
  const auto pill = [&](int index) { return std::pair{head->first - 4 + 15 + 35 * (index - 2), head->second}; };
  // Nothing worn yet.
  EXPECT_LT(pemma.pixels(PURPLE[0], PURPLE[1], PURPLE[2], 40, mascotRight), 20);

  // The witch hat's pill (the tenth) puts the hat on the mascot while the pointer stays.
  pemma.x.move(pill(9).first, pill(9).second);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.pixels(PURPLE[0], PURPLE[1], PURPLE[2], 40, mascotRight) > 150; }, 20s))
      << "hovering the witch hat's pill previews it (pointer at " << pill(9).first - island.x << "," << pill(9).second - island.y << " in the island)";
  pemma.screenshot("pemma-wardrobe-hover.png", island.x, island.y, island.w, island.h);
  EXPECT_EQ(pemma.storedOutfit(), "none") << "a hover stores nothing";
  // Off the pills, the preview ends.
  pemma.x.move(island.x + island.w - 20, island.y + island.h - 10);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.pixels(PURPLE[0], PURPLE[1], PURPLE[2], 40, mascotRight) < 20; }, 20s))
      << "leaving the pill takes the preview off";

  // A click chooses it: stored, and worn after the pointer leaves.
  pemma.click(pill(9).first, pill(9).second);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.storedOutfit() == "witchHat"; }, 20s)) << pemma.log();
  pemma.x.move(pill(3).first, pill(3).second);  // the beanie, previewed over the choice
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.pixels(BLUE[0], BLUE[1], BLUE[2], 40, mascotRight) > 80; }, 20s));
  pemma.x.move(island.x + island.w - 20, island.y + island.h - 10);
  ASSERT_TRUE(pemma.waitFor([&] {
    return pemma.pixels(PURPLE[0], PURPLE[1], PURPLE[2], 40, mascotRight) > 150 &&
           pemma.pixels(BLUE[0], BLUE[1], BLUE[2], 40, mascotRight) < 20;
  }, 20s)) << "the chosen witch hat is worn again";
  pemma.screenshot("pemma-wardrobe-chosen.png", island.x, island.y, island.w, island.h);
  EXPECT_EQ(pemma.storedOutfit(), "witchHat");
}

}  // namespace
