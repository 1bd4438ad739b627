/*
 * Turns a palette's colour texts into drawing colours and looks terminal colours up in the result.
 * All text parsing happens once, in TerminalTheme::from_palette; get_color then only indexes the
 * finished arrays. A malformed palette text ends the process through parse_color, so a text that
 * may be wrong has to go through try_parse_color first.
 */
#include <term_view/theme.hpp>

#include <cstdio>
#include <cstdlib>

namespace term_view::theme {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads two characters without a bounds check; the caller has to know that at + 1 is inside the
// text. "a0" gives 10 * 16 + 0 = 160.
std::optional<uint8_t> hex_pair(std::string_view text, size_t at) {
  int hi = hex_digit(text[at]), lo = hex_digit(text[at + 1]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return uint8_t(hi * 16 + lo);
}

constexpr uint8_t CUBE_LEVELS[6] = {0, 95, 135, 175, 215, 255};

}  // namespace

// The length check comes first because the fixed offsets 1, 3, 5 and 7 below rely on it.
std::optional<Rgba> try_parse_color(std::string_view text) {
  if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return std::nullopt;
  auto r = hex_pair(text, 1), g = hex_pair(text, 3), b = hex_pair(text, 5);
  if (!r || !g || !b) return std::nullopt;
  if (text.size() == 7) return Rgba{*r, *g, *b, 255};
  auto a = hex_pair(text, 7);
  if (!a) return std::nullopt;
  if (*a == 0) return Rgba{0, 0, 0, 0};
  if (*a == 255) return Rgba{*r, *g, *b, 255};
  // For "#ff000080" red becomes (255 * 128 * 2 + 255) / 510 = 128. The two shortcuts above return
  // what this formula would give for alpha 0 and 255.
  auto mul = [&](uint8_t c) { return uint8_t((uint32_t(c) * *a * 2 + 255) / 510); };  // nearest, halves up
  return Rgba{mul(*r), mul(*g), mul(*b), *a};
}

Rgba parse_color(std::string_view text) {
  auto color = try_parse_color(text);
  if (!color) {
    // The length is passed along because a string_view need not end in a null byte.
    std::fprintf(stderr, "invalid color %.*s\n", int(text.size()), text.data());
    std::abort();
  }
  return *color;
}

TerminalTheme TerminalTheme::from_palette(const ColorPalette& p) {
  TerminalTheme t;
  for (int r = 0; r < 6; ++r) {
    for (int g = 0; g < 6; ++g) {
      for (int b = 0; b < 6; ++b) {
        // Red 1, green 2, blue 3 lands at 16 + 36 + 12 + 3 = 67 and holds 95, 135, 175.
        t.palette_table[size_t(16 + 36 * r + 6 * g + b)] = Rgba{CUBE_LEVELS[r], CUBE_LEVELS[g], CUBE_LEVELS[b], 255};
      }
    }
  }
  for (int k = 0; k < 24; ++k) {
    // Runs from 8 to 238, so it fits in eight bits.
    uint8_t v = uint8_t(8 + 10 * k);
    t.palette_table[size_t(232 + k)] = Rgba{v, v, v, 255};
  }
  // The order here is the colour index: black is 0, bright_black is 8.
  const std::string* standard[16] = {&p.black, &p.red, &p.green, &p.yellow, &p.blue, &p.magenta, &p.cyan, &p.white,
                                     &p.bright_black, &p.bright_red, &p.bright_green, &p.bright_yellow,
                                     &p.bright_blue, &p.bright_magenta, &p.bright_cyan, &p.bright_white};
  for (size_t i = 0; i < 16; ++i) t.palette_table[i] = parse_color(*standard[i]);
  const std::string* dim[8] = {&p.dim_black, &p.dim_red, &p.dim_green, &p.dim_yellow,
                               &p.dim_blue, &p.dim_magenta, &p.dim_cyan, &p.dim_white};
  for (size_t i = 0; i < 8; ++i) t.dim_colors[i] = parse_color(*dim[i]);
  t.foreground = parse_color(p.foreground);
  t.background = parse_color(p.background);
  // Falls back to the foreground, which therefore has to be parsed before it.
  t.bright_foreground = p.bright_foreground ? parse_color(*p.bright_foreground) : t.foreground;
  t.dim_foreground = parse_color(p.dim_foreground);
  return t;
}

Rgba TerminalTheme::get_color(grid::TermColor color) const {
  using grid::ColorKind;
  using grid::NamedColor;
  switch (color.kind()) {
    case ColorKind::Rgb: return Rgba{color.r(), color.g(), color.b(), 255};
    case ColorKind::Indexed: return palette_table[color.index()];
    case ColorKind::Named: break;
  }
  // For a named colour the index holds the NamedColor value; values below 16 are also positions in
  // the palette table.
  auto named = NamedColor(color.index());
  uint8_t n = uint8_t(named);
  if (n < 16) return palette_table[n];
  if (named >= NamedColor::DimBlack && named <= NamedColor::DimWhite) {
    return dim_colors[size_t(n - uint8_t(NamedColor::DimBlack))];
  }
  switch (named) {
    case NamedColor::Foreground: return foreground;
    case NamedColor::BrightForeground: return bright_foreground;
    case NamedColor::DimForeground: return dim_foreground;
    case NamedColor::Background:
    case NamedColor::Cursor:
    default: return background;
  }
}

}  // namespace term_view::theme
