// The island's outline and corner radii: convex corners limited to half the
// island, flares for a negative top radius, the lower radius unlimited.

#include <Pemma/Island/IslandDrawing.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace pemma {
namespace {

using Points = std::vector<std::pair<double, double>>;

bool has(const Points& path, double x, double y) {
  return std::any_of(path.begin(), path.end(),
                     [&](const auto& p) { return std::abs(p.first - x) < 1e-6 && std::abs(p.second - y) < 1e-6; });
}

double minY(const Points& path, double fromX, double toX) {
  double y = 1e9;
  for (auto [px, py] : path)
    if (px > fromX && px < toX) y = std::min(y, py);
  return y;
}

TEST(IslandOutline, CornersAndFlares) {
  // Square top under the notch: the top corners are the island's corners.
  const Points notch = islandOutline(200, 40, 14, 0);
  EXPECT_TRUE(has(notch, 0, 0));
  EXPECT_TRUE(has(notch, 200, 0));
  EXPECT_TRUE(has(notch, 186, 40)) << "the lower right turn ends on the bottom edge";
  EXPECT_TRUE(has(notch, 200, 26));
  EXPECT_FALSE(has(notch, 200, 40)) << "the lower corners are rounded";

  // Convex top corners, limited to half the height.
  const Points pill = islandOutline(200, 20, 6, 30);
  EXPECT_TRUE(has(pill, 10, 0));
  EXPECT_TRUE(has(pill, 190, 0));
  EXPECT_TRUE(has(pill, 200, 10));

  // The lower radius is not limited.
  const Points wide = islandOutline(40, 20, 30, 0);
  EXPECT_TRUE(has(wide, 10, 20)) << "its turn ends at w - b";

  // A negative top radius: the top edge 4 points down, flares meeting the
  // top only at the two upper corners.
  const Points flared = islandOutline(100, 40, 10, -4);
  EXPECT_TRUE(has(flared, 0, 0));
  EXPECT_TRUE(has(flared, 100, 0));
  EXPECT_TRUE(has(flared, 4, 4));
  EXPECT_TRUE(has(flared, 96, 4));
  const auto at = [&](double x, double y) {
    return std::find_if(flared.begin(), flared.end(), [&](const auto& p) {
             return std::abs(p.first - x) < 1e-6 && std::abs(p.second - y) < 1e-6;
           }) - flared.begin();
  };
  EXPECT_EQ(at(96, 4), at(4, 4) + 1) << "between the flares the top runs straight, 4 points down";
  EXPECT_GT(minY(flared, 4.5, 95.5), 4 - 1e-9);
  // A flare bows up towards the top edge, away from the island: the island's
  // side of it is concave.
  const double a = -45 * std::numbers::pi / 180;
  EXPECT_TRUE(has(flared, 4 * std::cos(a), 4 + 4 * std::sin(a)));
  EXPECT_LT(4 + 4 * std::sin(a), 4 * std::cos(a));
}

TEST(IslandOutline, RadiiFollowTheModeAndPlacement) {
  struct Case {
    IslandMode mode;
    IslandPlacement placement;
    double corner, top;
  };
  const Case cases[] = {
      {IslandMode::expanded, IslandPlacement::notch, 22, 0},   {IslandMode::compact, IslandPlacement::notch, 14, 0},
      {IslandMode::hidden, IslandPlacement::notch, 14, 0},     {IslandMode::compact, IslandPlacement::topLeft, 18, 18},
      {IslandMode::expanded, IslandPlacement::bottomRight, 22, 22},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(islandCornerRadius(c.mode, c.placement), c.corner) << int(c.mode) << " " << int(c.placement);
    EXPECT_EQ(islandTopRadius(c.mode, c.placement), c.top) << int(c.mode) << " " << int(c.placement);
  }
}

}  // namespace
}  // namespace pemma
