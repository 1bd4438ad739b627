#pragma once
// Colours written as text ("#22C55E"): every "#" at either end dropped, the
// rest read as one base-16 number (an optional "+", or "-" before zero),
// its low 24 bits red, green and blue, always opaque. Three digits are not
// expanded and an alpha byte is not read: "#FFF" is 0x000FFF.

#include <optional>
#include <string_view>

namespace pemma {

struct RgbColor {
  float red = 0, green = 0, blue = 0;  ///< 0 to 1
  bool operator==(const RgbColor&) const = default;
};

/// The colour, or none when the text cannot be read (the mascot's canvas:
/// none means no tint).
std::optional<RgbColor> cgColorFromHex(std::string_view text);

/// The colour, or opaque black when the text cannot be read (every view).
RgbColor colorFromHex(std::string_view text);

}  // namespace pemma
