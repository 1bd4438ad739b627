// The one-pass PNG writer of screenshots (Huffman coding and the Sub filter),
// read back by libpng's simplified reader and by ImageMagick when installed.

#include <platform/window/png_io.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

using platform::window::png_io::Image;
namespace png_io = platform::window::png_io;

Image noisy(std::uint32_t w, std::uint32_t h) {
  Image im{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  // The fixed seed yields the same bytes on each run, so a failing picture can be reproduced.
  std::mt19937 rng(3);
  // Every fourth byte is alpha and steps down from 255 to 249 by pixel index, then starts again:
  // pixel 8 gets 255 - 8 % 7 = 254. Colour bytes are random.
  for (std::size_t i = 0; i < im.rgba.size(); ++i) im.rgba[i] = std::uint8_t(i % 4 == 3 ? 255 - i / 4 % 7 : rng() % 256);
  return im;
}

TEST(FastPng, ReadsBackPixelForPixelAtEveryLevelAndSize) {
  // One pixel, a row, a column, noise that does not compress, flat colour
  // that does, and a wide picture.
  std::vector<Image> pictures = {noisy(1, 1), noisy(37, 1), noisy(1, 23), noisy(300, 200), noisy(1568, 8)};
  pictures.push_back(Image{64, 64, std::vector<std::uint8_t>(64 * 64 * 4, 200)});
  for (const Image& im : pictures)
    for (int level : {0, 1, 9}) {
      auto png = png_io::encode(im, level);
      // Stops the test here on failure, since the next line dereferences the result.
      ASSERT_TRUE(png) << png.error();
      auto back = png_io::decode(*png);
      ASSERT_TRUE(back) << im.width << "x" << im.height << " level " << level << ": " << back.error();
      EXPECT_EQ(*back, im) << im.width << "x" << im.height << " level " << level;
    }
}

TEST(FastPng, ImageMagickSeesAnEightBitRgbaPicture) {
  // FAIL returns from the test, so a missing tool counts as a failure, not a skip.
  if (std::system("command -v identify >/dev/null 2>&1") != 0) FAIL() << "identify is missing (scripts/deps installs imagemagick)";
  auto png = png_io::encode(noisy(120, 45), 1);
  ASSERT_TRUE(png);
  const auto path = std::filesystem::temp_directory_path() / ("fast-png-" + std::to_string(::getpid()) + ".png");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before identify opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
  // Error output is merged in, so a complaint from identify shows up in the failed comparison.
  const std::string cmd = "identify -format '%w %h %z %[channels]' '" + path.string() + "' 2>&1";
  std::string said;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) said += buf;
    ::pclose(p);
  }
  std::filesystem::remove(path);
  EXPECT_EQ(said, "120 45 8 srgba") << said;
}

TEST(FastPng, RefusesAPictureItsPixelsDoNotFill) {
  EXPECT_FALSE(png_io::encode(Image{0, 0, {}}, 1));
  // 4 x 4 pixels need 64 bytes, and only 10 are given.
  EXPECT_FALSE(png_io::encode(Image{4, 4, std::vector<std::uint8_t>(10)}, 1));
}

}  // namespace
