/*
 * Checks the mark of a numbered row at each stage, from its style to finished pixels. A row's
 * style names a colour, a centre shape and a set of rays; from it comes an ordered list of shapes
 * with colours, and that list is painted into a PNG which the tests decode again to read single
 * pixels. The colours come from the current theme, which is shared state, so the fixture sets the
 * Solar theme before each test. The raster test brings its own colours and needs no fixture.
 */
#include <tarnwick_app/shell/sun_mark.hpp>

#include <gtest/gtest.h>

#include <cmath>

#include <platform/window/png_io.hpp>

namespace tarnwick::sun_mark {
namespace {

// A failed decode is recorded but does not stop the test; an empty image comes back instead. Check
// the size with ASSERT before reading pixels, as the badge test does.
platform::window::png_io::Image decoded(const std::vector<std::uint8_t>& bytes) {
  auto image = platform::window::png_io::decode(bytes);
  EXPECT_TRUE(image) << (image ? "" : image.error());
  return image ? *image : platform::window::png_io::Image{};
}

bool same_rgb(const std::uint8_t* px, theme::Rgba c) { return px[0] == c.r && px[1] == c.g && px[2] == c.b; }

class SunMarkTest : public ::testing::Test {
 protected:
  void SetUp() override { theme::set(theme::UiTheme::Solar); }
};

TEST_F(SunMarkTest, RowsPickColourShapeAndRays) {
  const theme::ThemeColors& c = theme::current();
  EXPECT_EQ(row_style(0), (Spec{c.accent, Centre::Disc, Rays::Turning}));
  EXPECT_EQ(row_style(2), (Spec{c.success, Centre::Horizon, Rays::Upper}));
  EXPECT_EQ(row_style(5), (Spec{c.text_muted, Centre::Crescent, Rays::None}));
  EXPECT_EQ(row_style(7), (Spec{c.text_faint, Centre::Dot, Rays::None}));
}

TEST_F(SunMarkTest, BadgeOfRowFourAt192Pixels) {
  const theme::ThemeColors& c = theme::current();
  platform::window::png_io::Image img = decoded(badge_png(4, 192, 0));
  ASSERT_EQ(img.width, 192u);
  ASSERT_EQ(img.height, 192u);
  EXPECT_EQ(img.at(0, 0)[3], 0);      // corners are transparent
  EXPECT_EQ(img.at(191, 191)[3], 0);
  // Samples sit a little away from each edge, where smoothing cannot mix two colours. Down the
  // middle column, y 2 and 4 fall in the ring and 7 beyond it; along the middle row, 18 is inside
  // the disc's radius of 20 and 22 outside.
  EXPECT_TRUE(same_rgb(img.at(96, 2), c.border));   // the 6-pixel outline ring
  EXPECT_TRUE(same_rgb(img.at(96, 4), c.border));
  EXPECT_TRUE(same_rgb(img.at(96, 7), c.field));    // inside the ring
  EXPECT_TRUE(same_rgb(img.at(96, 96), c.success));  // the disc in the middle
  EXPECT_TRUE(same_rgb(img.at(96 + 18, 96), c.success));
  EXPECT_TRUE(same_rgb(img.at(96 + 22, 96), c.field));  // radius 20
  EXPECT_EQ(img.at(96, 96)[3], 255);
}

TEST_F(SunMarkTest, TheWorkingMarkTurnsClockwise) {
  auto brightest = [](double time) {
    PrimList list = prims(0, theme::Rgba{}, 0, 0, 96, time, 1);
    std::size_t best = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      // The strict comparison keeps the lower index when two rays are equally bright.
      if (list[i].second.a > list[best].second.a) best = i;
    }
    return best;
  };
  EXPECT_EQ(brightest(0), 0u);     // up
  EXPECT_EQ(brightest(0.15), 1u);  // up-right
  EXPECT_EQ(brightest(0.31), 2u);
  PrimList at_zero = prims(0, theme::Rgba{}, 0, 0, 96, 0, 1);
  EXPECT_EQ(at_zero[1].second, theme::current().accent.times(0.15f));  // just ahead: the dimmest
  // A time that is not a number must not spread into the colours: the first ray is at full
  // strength, just as at time 0.
  EXPECT_EQ(prims(0, theme::Rgba{}, 0, 0, 96, std::nan(""), 1)[0].second, theme::current().accent);
}

TEST_F(SunMarkTest, FinishedShowsThreeUpperRaysOverAHorizon) {
  PrimList list = prims(2, theme::Rgba{}, 0, 0, 96, 0, 1);
  ASSERT_EQ(list.size(), 5u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(list[i].first.kind, Prim::Kind::Segment);
    // y grows downward, so a ray that points up ends at a smaller y than it starts.
    EXPECT_LT(list[i].first.by, list[i].first.ay);  // pointing upward
  }
  EXPECT_EQ(list[3].first.kind, Prim::Kind::UpperHalfDisc);
  // The middle of a 96-unit mark is 48, so the half disc sits at 48 + 10 = 58 and the horizon line
  // another 10 below, at 68.
  EXPECT_FLOAT_EQ(list[3].first.ay, 58);  // moved down by 10 units
  EXPECT_EQ(list[4].first.kind, Prim::Kind::Segment);
  EXPECT_FLOAT_EQ(list[4].first.ay, 68);
}

TEST_F(SunMarkTest, CrescentIsCutWithTheGivenColour) {
  theme::Rgba cut = theme::rgb(0x123456);
  PrimList list = prims(5, cut, 0, 0, 96, 0, 1);
  ASSERT_EQ(list.size(), 2u);
  // The cut comes second because it is painted over the full disc. Its radius is 0.9 × 24 = 21.6,
  // which leaves the crescent showing.
  EXPECT_EQ(list[1].second, cut);
  EXPECT_FLOAT_EQ(list[0].first.radius, 24);
  EXPECT_FLOAT_EQ(list[1].first.radius, 0.9f * 24);
}

TEST_F(SunMarkTest, AlphaScalesAllChannels) {
  PrimList list = prims(4, theme::Rgba{}, 0, 0, 96, 0, 0.5f);
  EXPECT_EQ(list[0].second, theme::current().success.times(0.5f));
}

TEST(Raster, AveragesSamplesAndUnpremultiplies) {
  // A vertical bar from x = 0.5 to 1.5 covers half of each of two pixels.
  PrimList list = {{Prim{Prim::Kind::Segment, 0, 1, 1, -10, 1, 10}, theme::Rgba{128, 0, 0, 128}}};
  // The colour is premultiplied: half coverage turns red 128 and alpha 128 into 64 and 64, and
  // dividing red by alpha gives 255 again. Pixel 2 starts past the bar's edge at 1.5, so its alpha
  // is 0 and its red must come out as 0 without a division.
  platform::window::png_io::Image img = decoded(raster(3, list));
  for (std::uint32_t x : {0u, 1u}) {
    EXPECT_EQ(img.at(x, 1)[0], 255);  // straight alpha again
    EXPECT_EQ(img.at(x, 1)[3], 64);
  }
  EXPECT_EQ(img.at(2, 1)[3], 0);
  EXPECT_EQ(img.at(2, 1)[0], 0);
}

}  // namespace
}  // namespace tarnwick::sun_mark
