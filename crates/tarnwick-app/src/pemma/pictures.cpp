/*
 * Builds the feed's PNG pictures: a face is looked up, brought to the picture size by `enlarged`
 * and encoded, while a mark is rastered at that size directly and skips the enlarging.
 */
#include <tarnwick_app/pemma/pictures.hpp>

#include <algorithm>

#include <tarnwick_app/office/office_people.hpp>
#include <tarnwick_app/shell/sun_mark.hpp>

namespace tarnwick::pemma {

namespace png_io = platform::window::png_io;

auto enlarged(const png_io::Image& source) -> png_io::Image {
  png_io::Image out{PICTURE_SIZE, PICTURE_SIZE, std::vector<std::uint8_t>(std::size_t(PICTURE_SIZE) * PICTURE_SIZE * 4)};
  std::uint32_t longest = std::max(source.width, source.height);
  // An empty source gives the clear square and would otherwise divide by zero below.
  if (longest == 0) return out;
  // A 20 x 24 source gets 64 / 24 = 2, so 40 x 48 at left 12, top 8. A source longer than 64 gets
  // factor 1 and is cropped at the right and bottom.
  std::uint32_t factor = std::max<std::uint32_t>(PICTURE_SIZE / longest, 1);
  std::uint32_t width = std::min(source.width * factor, PICTURE_SIZE);
  std::uint32_t height = std::min(source.height * factor, PICTURE_SIZE);
  std::uint32_t left = (PICTURE_SIZE - width) / 2, top = (PICTURE_SIZE - height) / 2;
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* in = source.at(x / factor, y / factor);
      std::uint8_t* px = &out.rgba[(std::size_t(top + y) * PICTURE_SIZE + left + x) * 4];
      std::uint8_t alpha = in[3];
      // Colour 64 at alpha 128 becomes 127.5 + 0.5 = 128.
      for (int c = 0; c < 3; ++c)
        px[c] = alpha == 0 || alpha == 255 ? in[c]
                                            : std::uint8_t(std::min(double(in[c]) * 255.0 / alpha + 0.5, 255.0));
      px[3] = alpha;
    }
  return out;
}

auto face_png(tarnwick_core::office::Look look) -> std::vector<std::uint8_t> {
  return png_io::encode(enlarged(office_people::face(look)));
}

auto mark_png(tarnwick_core::notch_link::Mark mark) -> std::vector<std::uint8_t> {
  // Mark rows are in the marks' own order.
  auto row = std::uint8_t(mark);
  return sun_mark::raster(PICTURE_SIZE, sun_mark::prims(row, theme::Rgba{0, 0, 0, 255}, 0, 0, float(PICTURE_SIZE), 0.0, 1.0f));
}

}  // namespace tarnwick::pemma
