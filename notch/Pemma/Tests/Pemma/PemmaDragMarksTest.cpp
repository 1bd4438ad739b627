// The real `pemma` on a private X server: dragging the open island's mascot
// lifts the ghost, shows the snap target near a corner, and the drop takes
// every mark away and moves the island. Each mark is its own click-through
// X window; the screen around the ghost is saved as a picture.

#include <Pemma/Mascot/Mascot.hpp>

#include <gtest/gtest.h>

#include <cstring>

#include "PemmaOnX.hpp"

namespace pemma {
namespace {

using namespace pemma_test;

class PemmaDragMarks : public ::testing::Test, public PemmaOnX {
 protected:
  void SetUp() override {
    if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  }

  /// The drag's mark windows that are mapped now, with their frames.
  std::vector<Box> marksShown() {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned n = 0;
    std::vector<Box> out;
    if (!XQueryTree(x.x(), DefaultRootWindow(x.x()), &root, &parent, &children, &n)) return out;
    for (unsigned i = 0; i < n; ++i) {
      char* name = nullptr;
      XWindowAttributes a{};
      if (XFetchName(x.x(), children[i], &name) && name && std::strcmp(name, "Pemma drag mark") == 0 &&
          XGetWindowAttributes(x.x(), children[i], &a) && a.map_state == IsViewable && a.override_redirect)
        out.push_back({a.x, a.y, a.width, a.height});
      if (name) XFree(name);
    }
    if (children) XFree(children);
    return out;
  }

  void dragTo(int fromX, int fromY, int toX, int toY) {
    for (int i = 1; i <= 20; ++i) {
      x.move(fromX + (toX - fromX) * i / 20, fromY + (toY - fromY) * i / 20);
      std::this_thread::sleep_for(15ms);
    }
  }

  // A 400×300 shot of the screen around (`cx`, `cy`).
  bool saveAround(int cx, int cy, const std::string& name) {
    const int w = 400, h = 300;
    return screenshot(name, std::clamp(cx - w / 2, 0, 1600 - w), std::clamp(cy - h / 2, 0, 1000 - h), w, h);
  }
};

TEST_F(PemmaDragMarks, TheGhostAndTheSnapTargetFollowADragAndGoAtTheDrop) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(waitFor([&] { return islandIs(240, 24); }, 60s));
  click(800, 12);
  ASSERT_TRUE(waitFor([&] { return islandIs(640, 160); }, 60s));
  // The click opens the overview of the main pill made at start.
  const BotTarget bot = botAnchor(IslandMode::expanded, IslandView::overview, IslandPlacement::notch, 640, 160, false, 0);
  const int mx = 480 + int(bot.x), my = int(bot.y);
  x.move(mx, my);
  std::this_thread::sleep_for(300ms);
  x.button(true);
  dragTo(mx, my, 800, 500);
  ASSERT_TRUE(waitFor([&] { return marksShown().size() == 1; }, 60s)) << "the ghost alone";
  // The ghost settles on the pointer.
  ASSERT_TRUE(waitFor([&] {
    auto m = marksShown();
    return m.size() == 1 && std::abs(m[0].x + m[0].w / 2 - 800) <= 2 && std::abs(m[0].y + m[0].h / 2 - 500) <= 2;
  }, 60s));
  EXPECT_TRUE(saveAround(800, 500, "pemma-drag-ghost.png"));
  // Near the bottom-right corner the snap target joins it.
  dragTo(800, 500, 1510, 905);
  ASSERT_TRUE(waitFor([&] { return marksShown().size() == 2; }, 60s)) << "ghost and snap target";
  EXPECT_TRUE(saveAround(1450, 850, "pemma-drag-snap.png"));
  x.button(false);
  ASSERT_TRUE(waitFor([&] { return marksShown().empty(); }, 60s)) << "the drop takes every mark away";
  EXPECT_TRUE(waitFor([&] { return shapeExtents(ShapeBounding).x > 800; }, 60s)) << "the island moved right";
}

}  // namespace
}  // namespace pemma
