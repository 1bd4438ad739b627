// A capture's annotation: the size its window shows the picture at, and
// the red strokes burnt into the picture's pixels.

#include <OlvaneKit/Capture/Annotation.hpp>

#include <gtest/gtest.h>

namespace pemma {
namespace {

TEST(Annotation, ThePictureFitsTheWindowAndTheWindowHasItsLeastWidth) {
  struct Case {
    double w, h;
    AnnotationSize size;
  } cases[] = {
      {800, 600, {800, 600, 800}},      // fits: kept as it is, never enlarged
      {2200, 720, {1100, 360, 1100}},   // too wide: halved
      {1000, 1440, {500, 720, 500}},    // too tall: halved
      {200, 100, {200, 100, 420}},      // small: the window is wider than the picture
      {3000, 3000, {720, 720, 720}},    // both: the tighter rule wins
      {0, 100, {0, 0, 420}},
  };
  for (const Case& c : cases) EXPECT_EQ(annotationSize(c.w, c.h), c.size) << c.w << "x" << c.h;
}

TEST(Annotation, StrokesAreBurntIntoThePicture) {
  const std::uint32_t w = 40, h = 20;
  std::vector<std::uint8_t> rgba(w * h * 4, 255);  // white
  const auto red = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &rgba[(y * w + x) * 4];
    return p[0] == 0xFF && p[1] == 0x3B && p[2] == 0x30 && p[3] == 255;
  };
  burnStrokes(rgba, w, h, {{{5, 10}, {35, 10}}, {{2, 2}}, {{38, 18}, {60, 40}}});
  EXPECT_TRUE(red(5, 10) && red(20, 10) && red(34, 10)) << "along the line";
  EXPECT_TRUE(red(20, 8) && red(20, 11)) << "as wide as the stroke";
  EXPECT_FALSE(red(20, 6) || red(20, 13)) << "and no wider";
  EXPECT_FALSE(red(38, 10)) << "not past its end";
  EXPECT_TRUE(red(2, 2)) << "a lone point is a dot";
  EXPECT_TRUE(red(39, 19)) << "a stroke leaving the picture is cut at its edge";
  EXPECT_FALSE(red(0, 19) || red(39, 0)) << "the rest stays";
  std::vector<std::uint8_t> small(8, 0);
  burnStrokes(small, w, h, {{{1, 1}}});
  EXPECT_EQ(small, std::vector<std::uint8_t>(8, 0)) << "pixels that do not match the size are left alone";
}

}  // namespace
}  // namespace pemma
