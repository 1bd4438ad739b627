#pragma once
// The office's software pictures: sprites parsed from art text, cropped and
// blended with one integer premultiplied rule, and the floor of a plan baked
// once into picture bands (floors, walls, shadows, doors, furniture).

#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <tarnwick_core/office/office_plan.hpp>

namespace tarnwick::office_pixels {

/// A premultiplied colour in the toolkit's byte order: red in the lowest
/// byte, then green, blue, alpha. 0 is fully clear.
using Colour = std::uint32_t;

constexpr Colour rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  return Colour(r) | Colour(g) << 8 | Colour(b) << 16 | Colour(a) << 24;
}
/// An opaque colour from 0xRRGGBB.
constexpr Colour hex(std::uint32_t rgb) { return rgba(std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb)); }
constexpr std::uint8_t red(Colour c) { return std::uint8_t(c); }
constexpr std::uint8_t green(Colour c) { return std::uint8_t(c >> 8); }
constexpr std::uint8_t blue(Colour c) { return std::uint8_t(c >> 16); }
constexpr std::uint8_t alpha(Colour c) { return std::uint8_t(c >> 24); }

/// A palette: the first entry of a character wins.
using Palette = std::span<const std::pair<char, Colour>>;

/// A rectangular picture, `width` x `height` colours row by row.
struct Sprite {
  std::vector<Colour> pixels;
  std::size_t width = 0;
  std::size_t height = 0;
  bool operator==(const Sprite&) const = default;

  /// A sprite from art rows: "." is clear, any other character its palette
  /// colour. A ragged row or an unknown character is a programming error
  /// and ends the program ("row {} of {:?} is ragged", "unknown char {:?}").
  static Sprite parse(std::span<const std::string_view> rows, Palette palette);
  /// `w` x `h` from column `x`, row `y`; clear where the source has no pixel.
  static Sprite crop(const Sprite& s, std::size_t x, std::size_t y, std::size_t w, std::size_t h);
  /// A clear sprite of that size.
  static Sprite blank(std::size_t w, std::size_t h) { return {std::vector<Colour>(w * h, 0), w, h}; }
  Colour at(std::size_t x, std::size_t y) const { return pixels[y * width + x]; }
};

/// The sprite with every row reversed left to right.
Sprite mirrored(const Sprite& s);

/// `source` drawn onto `target` with its top-left at (x, y), clipped:
/// premultiplied source-over, rounded to nearest, on whole bytes.
void blit(Sprite& target, const Sprite& source, int x, int y);
/// A solid rectangle blended the same way.
void fill(Sprite& target, int x, int y, int w, int h, Colour c);

/// Desaturated and darkened: each colour channel becomes
/// ((channel + mean) * 19662) >> 16; alpha stays.
Colour dimmed(Colour c);
Sprite dimmed(const Sprite& s);

/// One sprite of the art set placed on the baked floor.
struct Prop {
  const Sprite* sprite = nullptr;
  int x = 0, y = 0;  ///< top-left, plan pixels
  std::tuple<std::uint16_t, std::uint16_t, std::uint8_t> key;  ///< (row, column, layer): drawing order
};

/// A decor item standing on the bottom edge of its footprint.
Prop decor_prop(const tarnwick_core::office_plan::Decor& d);

/// A horizontal strip of the baked floor: plan width x 16 wide.
struct Band {
  Sprite sprite;
  std::uint16_t first_row = 0;  ///< the tile row at its top
  std::uint16_t rows = 0;       ///< 1 to 32
};

/// The plan's floor baked into bands of at most 32 tile rows, top to bottom.
std::vector<Band> bake(const tarnwick_core::office_plan::FloorPlan& plan);

}  // namespace tarnwick::office_pixels
