#pragma once
// A small picture of four coloured bands side by side (red, green, yellow,
// blue), for documents that show a picture of their own.

#include <cstdint>
#include <vector>

#include <platform/window/png_io.hpp>

namespace tw_test {

inline platform::window::png_io::Image band_picture(std::uint32_t width, std::uint32_t height) {
  platform::window::png_io::Image picture{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &picture.rgba[(std::size_t(y) * width + x) * 4];
      const std::uint32_t band = x * 4 / width;
      p[0] = std::uint8_t(band == 0 ? 220 : band == 1 ? 40 : band == 2 ? 250 : 90);
      p[1] = std::uint8_t(band == 0 ? 80 : band == 1 ? 160 : band == 2 ? 200 : 90);
      p[2] = std::uint8_t(band == 0 ? 60 : band == 1 ? 90 : band == 2 ? 40 : 200);
      p[3] = 255;
    }
  return picture;
}

}  // namespace tw_test
