#pragma once
// The dominant colour of a logo picture, used to tint a project's building
// in the office view: the most common colourful 3-bit-per-channel bucket,
// averaged. Greys, near-whites, near-blacks and transparent pixels do not count.

#include <cstdint>
#include <optional>
#include <span>

namespace tarnwick_core::logo_color {

/// An 8-bit RGB colour.
struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const Rgb&) const = default;
};

/// Pixels with alpha below this are skipped.
inline constexpr std::uint8_t MIN_ALPHA = 128;
/// Pixels whose largest minus smallest channel is below this are skipped.
inline constexpr std::uint8_t MIN_CHROMA = 48;

/// `rgba` holds decoded pixels as R, G, B, A bytes (a trailing partial pixel
/// is ignored). The average colour of the fullest bucket (ties: the highest
/// bucket index), or nothing when no pixel qualified.
std::optional<Rgb> dominant_color(std::span<const std::uint8_t> rgba);

}  // namespace tarnwick_core::logo_color
