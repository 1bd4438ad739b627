#pragma once
// Terminal colours: a palette of colour texts, the drawing-colour table built
// from it once (256 colours, the dim colours, foreground and background), and
// the lookup from a cell's terminal colour to a drawing colour.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <term_view/grid.hpp>

namespace term_view::theme {

/// A drawing colour: 8-bit red, green, blue and alpha, alpha premultiplied.
struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  /// Packed for ImGui's draw list (ABGR in memory order).
  uint32_t packed() const { return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16) | (uint32_t(a) << 24); }
  bool operator==(const Rgba&) const = default;
};

/// A theme's colours as "#rrggbb" or "#rrggbbaa" texts.
struct ColorPalette {
  std::string foreground = "#d8d8d8", background = "#181818", dim_foreground = "#828482";
  std::string black = "#181818", red = "#ac4242", green = "#90a959", yellow = "#f4bf75";
  std::string blue = "#6a9fb5", magenta = "#aa759f", cyan = "#75b5aa", white = "#d8d8d8";
  std::string bright_black = "#6b6b6b", bright_red = "#c55555", bright_green = "#aac474", bright_yellow = "#feca88";
  std::string bright_blue = "#82b8c8", bright_magenta = "#c28cb8", bright_cyan = "#93d3c3", bright_white = "#f8f8f8";
  std::string dim_black = "#0f0f0f", dim_red = "#712b2b", dim_green = "#5f6f3a", dim_yellow = "#a17e4d";
  std::string dim_blue = "#456877", dim_magenta = "#704d68", dim_cyan = "#4d7770", dim_white = "#8e8e8e";
  std::optional<std::string> bright_foreground;
  /// The default palette (the member initializers above).
  static ColorPalette default_palette() { return ColorPalette{}; }
  bool operator==(const ColorPalette&) const = default;
};

/// Parses "#rrggbb" (opaque) or "#rrggbbaa" (premultiplied). Anything else is
/// a programming error: the program stops with "invalid color <text>".
Rgba parse_color(std::string_view text);

/// Like parse_color, but answers nothing for a malformed text.
std::optional<Rgba> try_parse_color(std::string_view text);

/// Ready drawing colours of one palette; plain values, cheap to copy.
struct TerminalTheme {
  std::array<Rgba, 256> palette_table{};
  std::array<Rgba, 8> dim_colors{};
  Rgba foreground, background, dim_foreground, bright_foreground;

  /// Builds the table: xterm cube and grey ramp for 16-255, the palette for the rest.
  static TerminalTheme from_palette(const ColorPalette& palette);
  /// The drawing colour of a terminal colour (the cursor colour is the background).
  Rgba get_color(grid::TermColor color) const;
  bool operator==(const TerminalTheme&) const = default;
};

}  // namespace term_view::theme
