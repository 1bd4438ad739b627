#pragma once
// The office's one art set: floors, walls, desk furniture, monitors, lamps,
// screen pictures, speech bubbles and the decor props, parsed from their
// art rows on first use and then shared read-only by every thread.

#include <array>

#include <tarnwick_app/office/office_pixels.hpp>
#include <tarnwick_core/office/office.hpp>

namespace tarnwick::office_art {

using office_pixels::Sprite;

struct Art {
  std::array<Sprite, 2> wood_floor;   ///< 16 x 16, laid in a checkerboard
  std::array<Sprite, 2> carpet;       ///< 16 x 16
  Sprite tile_floor;                  ///< 16 x 16 kitchen tiles
  Sprite outside;                     ///< 16 x 16 dark ground
  std::array<Sprite, 2> wall;         ///< [0] upper half, [1] lower half
  Sprite desk;                        ///< 48 x 32
  Sprite chair;                       ///< 16 x 16
  Sprite monitor;                     ///< 24 x 20; screen area columns 3-20, rows 2-13
  std::array<Sprite, 2> lamp;         ///< 12 x 16: [0] off, [1] on
  std::array<std::array<Sprite, 2>, 7> screens;  ///< 16 x 10, two frames each
  std::array<Sprite, 4> bubbles;      ///< 13 x 14, by `Bubble`
  std::array<Sprite, 14> props;       ///< by decor kind
};

/// The art set, built by its first reader (concurrent first readers wait).
const Art& art();

/// `ART_SPRITES->desk`: the art set as a global that builds itself on first use.
struct ArtSprites {
  const Art& operator*() const { return art(); }
  const Art* operator->() const { return &art(); }
};
inline constexpr ArtSprites ART_SPRITES{};

/// The shared palette (70 entries), in its order.
office_pixels::Palette palette();

/// The bubble of one kind: the shared outline with the kind's "#" colour.
Sprite bubble_sprite(tarnwick_core::office::Bubble kind);

/// The screen pictures' own palettes ("=" background, "#" glyph, "*" fill).
std::array<std::pair<char, office_pixels::Colour>, 3> screen_palette(std::size_t index);

}  // namespace tarnwick::office_art
