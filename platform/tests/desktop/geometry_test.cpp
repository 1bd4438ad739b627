/*
 * Checks how a saved window size and position become the geometry a window opens with. The size is
 * settled first, raised to a smallest size that grows with the scale, and the position is then
 * tested with that raised size against the displays. Display bounds arrive as floating-point
 * numbers and are made into integers, and the last test reads the real monitors, or expects an
 * error where there is no display.
 */
#include <platform/desktop/geometry.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

using namespace platform::desktop::geometry;

// The chosen sizes are points at the desktop's scale; a saved size is in
// pixels and stays as it was left, only raised to the smallest.
TEST(Geometry, InnerSizeIsRaisedToTheSmallest) {
  struct Case {
    const char* what;
    std::optional<Size> saved;
    float scale;
    Size inner;
  };
  // Each side is raised on its own to 900 by 600 times the scale. At scale 2 that is 1800 by 1200,
  // so 1700 by 1300 becomes 1800 by 1300.
  const Case cases[] = {
      {"none: the default", std::nullopt, 1, {1280, 800}},
      {"too small both ways", Size{800, 500}, 1, {900, 600}},
      {"too short", Size{1000, 500}, 1, {1000, 600}},
      {"large enough", Size{2000, 1400}, 1, {2000, 1400}},
      {"none at 192 dpi: the default's points", std::nullopt, 2, {2560, 1600}},
      {"none at 144 dpi", std::nullopt, 1.5f, {1920, 1200}},
      {"the 96-dpi smallest at 192 dpi: raised to its points", Size{900, 600}, 2, {1800, 1200}},
      {"a size left at 192 dpi opens as it was left", Size{2400, 1500}, 2, {2400, 1500}},
      {"too narrow at 192 dpi", Size{1700, 1300}, 2, {1800, 1300}},
  };
  for (const Case& c : cases) EXPECT_EQ(inner_size(c.saved, c.scale), c.inner) << c.what;
}

TEST(Geometry, SavedPositionNeedsOverlapOnOneDisplay) {
  const std::vector<Display> one{{0, 0, 1920, 1080}};
  const std::vector<Display> two{{0, 0, 1920, 1080}, {1920, -200, 1280, 1024}};
  const Size w{1280, 800};
  struct Case {
    const char* what;
    Point at;
    const std::vector<Display>* displays;
    bool kept;
  };
  // A position is kept when at least 100 pixels across and 20 down of the window's top band show
  // on one display. At x = 1820, 1920 - 1820 = 100 show; at x = -1180, -1180 + 1280 = 100. The
  // band is 40 high: at y = -20 its lower 20 show, at -21 only 19.
  const Case cases[] = {
      {"fully inside", {100, 100}, &one, true},
      {"exactly 100 across at the right edge", {1820, 100}, &one, true},
      {"99 across at the right edge", {1821, 100}, &one, false},
      {"exactly 100 across at the left edge", {-1180, 100}, &one, true},
      {"99 across at the left edge", {-1181, 100}, &one, false},
      {"20 of the top band at the bottom edge", {100, 1060}, &one, true},
      {"19 of the top band at the bottom edge", {100, 1061}, &one, false},
      {"top band 20 below the top edge", {100, -20}, &one, true},
      {"top band only 19 on screen above", {100, -21}, &one, false},
      {"on the second display", {2000, -150}, &two, true},
      {"between displays vertically out", {2000, 900}, &two, false},
      {"no display at all", {0, 0}, nullptr, false},
  };
  const std::vector<Display> none;
  for (const auto& c : cases) {
    auto got = restore_position(c.at, w, c.displays ? *c.displays : none);
    EXPECT_EQ(got.has_value(), c.kept) << c.what;
    if (c.kept) {
      EXPECT_EQ(*got, c.at) << c.what;
    }
  }
  EXPECT_EQ(restore_position(std::nullopt, w, one), std::nullopt);
}

TEST(Geometry, WindowGeometryCombinesSizeAndPosition) {
  const std::vector<Display> one{{0, 0, 1920, 1080}};
  // Raised to 900, the window ends at 1021 + 900 = 1921, one past the display, and still keeps its
  // place.
  auto g = window_geometry(Size{800, 500}, Point{1021, 10}, one);
  EXPECT_EQ(g.inner, (Size{900, 600}));
  EXPECT_EQ(g.min, (Size{900, 600}));
  EXPECT_EQ(g.position, (Point{1021, 10}));
  // The raised width decides the overlap: 900 wide at x = -801 shows 99.
  EXPECT_EQ(window_geometry(Size{800, 500}, Point{-801, 10}, one).position, std::nullopt);
  EXPECT_EQ(window_geometry(std::nullopt, std::nullopt, one), WindowGeometry{});
  // At 192 dpi the smallest size is 900 by 600 points, and the raised
  // width in pixels decides the overlap: 1800 wide at x = -1701 shows 99.
  auto doubled = window_geometry(Size{800, 500}, Point{-1700, 10}, one, 2);
  EXPECT_EQ(doubled.inner, (Size{1800, 1200}));
  EXPECT_EQ(doubled.min, (Size{1800, 1200}));
  EXPECT_EQ(doubled.position, (Point{-1700, 10}));
  EXPECT_EQ(window_geometry(Size{800, 500}, Point{-1701, 10}, one, 2).position, std::nullopt);
}

TEST(Geometry, DisplayBoundsAreRoundedAndClamped) {
  const double nan = std::nan("");
  // Halves round away from zero: 0.5 gives 1 and -0.5 gives -1.
  EXPECT_EQ(display_from_bounds(0.5, -0.5, 1919.5, 1080.4), (Display{1, -1, 1920, 1080}));
  // NaN and a negative width become 0, and values too large stop at the end of their type's range.
  EXPECT_EQ(display_from_bounds(nan, 1e12, -5, 1e11), (Display{0, 2147483647, 0, 4294967295u}));
  // The smallest int is written as a subtraction because 2147483648 does not fit an int before the
  // minus applies.
  EXPECT_EQ(display_from_bounds(-1e12, 2.5, nan, 3.5), (Display{-2147483647 - 1, 3, 0, 4}));
}

TEST(Geometry, ActiveDisplaysFromTheWindowSystem) {
  auto displays = active_displays();
  const char* display = std::getenv("DISPLAY");
  // An empty DISPLAY counts as none, and the call must then fail with its reason.
  if (!display || !*display) {
    ASSERT_FALSE(displays.has_value());
    EXPECT_TRUE(displays.error().starts_with("Could not read the active monitors: ")) << displays.error();
    return;
  }
  ASSERT_TRUE(displays.has_value()) << displays.error();
  ASSERT_FALSE(displays->empty());
  EXPECT_GT(displays->front().width, 0u);
}
