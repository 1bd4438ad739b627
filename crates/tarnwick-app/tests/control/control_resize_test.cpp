// The screenshot's resampling, on small pictures whose right answer is known
// without the filter's arithmetic: flat colours stay flat, stripes average
// out, nothing leaves the range of its input, and the same size is a copy.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include <tarnwick_app/control/capture.hpp>

namespace {

using platform::window::png_io::Image;
using tarnwick::control::capture::resize;

Image picture(std::uint32_t w, std::uint32_t h, auto pixel) {
  Image im{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto [r, g, b, a] = pixel(x, y);
      std::uint8_t* p = &im.rgba[(std::size_t(y) * w + x) * 4];
      p[0] = r, p[1] = g, p[2] = b, p[3] = a;
    }
  return im;
}

struct Px {
  std::uint8_t r, g, b, a;
};

TEST(ControlResize, FlatColoursStayFlatAtEverySize) {
  // Values whose weighted sums land near a half: a rounding that strays by
  // one shows here.
  for (const Px c : {Px{0, 0, 0, 255}, Px{255, 255, 255, 255}, Px{1, 127, 128, 255}, Px{37, 200, 254, 0}}) {
    const Image in = picture(1600, 40, [&](auto, auto) { return c; });
    for (const auto& [w, h] : {std::pair{1568u, 39u}, {800u, 20u}, {3u, 1u}, {1599u, 40u}}) {
      const Image out = resize(in, w, h);
      ASSERT_EQ(out.rgba.size(), std::size_t(w) * h * 4);
      for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
        ASSERT_EQ(out.rgba[i], c.r) << w << "x" << h << " at " << i / 4;
        ASSERT_EQ(out.rgba[i + 1], c.g);
        ASSERT_EQ(out.rgba[i + 2], c.b);
        ASSERT_EQ(out.rgba[i + 3], c.a);
      }
    }
  }
}

TEST(ControlResize, StripesHalvedAverageOutAndStayInRange) {
  // One-pixel black and white columns, halved: every pixel away from the
  // edges sees as much of each, so it is mid grey.
  const Image in = picture(64, 8, [](std::uint32_t x, auto) {
    const std::uint8_t v = x % 2 ? 255 : 0;
    return Px{v, v, v, 255};
  });
  const Image out = resize(in, 32, 4);
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 2; x < 30; ++x) {
      const std::uint8_t v = out.rgba[(std::size_t(y) * 32 + x) * 4];
      EXPECT_NEAR(v, 128, 1) << x << "," << y;
    }
  // A ramp scaled down keeps its order and its ends' range.
  const Image ramp = picture(256, 1, [](std::uint32_t x, auto) { return Px{std::uint8_t(x), 0, 0, 255}; });
  const Image small = resize(ramp, 100, 1);
  for (std::uint32_t x = 1; x < 100; ++x) EXPECT_LE(small.rgba[(x - 1) * 4], small.rgba[x * 4]) << x;
}

TEST(ControlResize, TheSameSizeIsACopy) {
  const Image in = picture(5, 3, [](std::uint32_t x, std::uint32_t y) {
    return Px{std::uint8_t(x * 50), std::uint8_t(y * 80), std::uint8_t(x ^ y), std::uint8_t(255 - x)};
  });
  EXPECT_EQ(resize(in, 5, 3).rgba, in.rgba);
}

}  // namespace
