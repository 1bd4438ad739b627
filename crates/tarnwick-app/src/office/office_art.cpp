/*
 * Turns rows of characters into the office's sprites, through palettes that map a character to a
 * colour, and keeps the finished set in one static object that art() hands out. build() parses
 * most sprites with the shared PALETTE, while screens and bubbles bring colours of their own.
 * Pictures and colours are matched by position alone, so the row lists, the colour tables and the
 * enum values have to keep the same order.
 */
#include <tarnwick_app/office/office_art.hpp>

#include <string_view>

namespace tarnwick::office_art {
namespace {

using office_pixels::Colour;
using office_pixels::hex;
using office_pixels::rgba;

#include "art_rows.inc"

// '#', '=' and '*' are left out on purpose of this table: bubble_sprite() supplies the first and
// screen_palette() all three, with colours that depend on the picture.
constexpr std::array<std::pair<char, Colour>, 70> PALETTE = {{
    {'w', hex(0x8a5a3a)}, {'l', hex(0x6e4428)}, {'h', hex(0x9e6c47)}, {'g', hex(0x7c4f32)}, {'c', hex(0x4a6a94)},
    {'v', hex(0x5878a2)}, {'x', hex(0x405e85)}, {'Q', hex(0xd9d9d9)}, {'q', hex(0xbfbfc4)}, {'Z', hex(0x2a2a2e)},
    {'z', hex(0x36363c)}, {'n', hex(0x141a28)}, {'N', hex(0x1b2234)}, {'r', hex(0x34405e)}, {'F', hex(0x2a3550)},
    {'f', hex(0x313d5b)}, {'d', hex(0x222b43)}, {'R', hex(0x3e4b6e)}, {'B', hex(0x253049)}, {'b', hex(0x1a2235)},
    {'T', hex(0xc8a26b)}, {'t', hex(0xb48e58)}, {'L', hex(0xddbb88)}, {'D', hex(0x9a7446)}, {'e', hex(0x84603a)},
    {'G', hex(0x664a2c)}, {'o', hex(0x3a2716)}, {'W', hex(0xf2efe6)}, {'P', hex(0xc6c2b6)}, {'K', hex(0x3a3a44)},
    {'k', hex(0x5c5c68)}, {'M', hex(0x2e2e36)}, {'m', hex(0x4a4a56)}, {'u', hex(0x17171c)}, {'C', hex(0x6fa36b)},
    {'J', hex(0x8cc086)}, {'j', hex(0x568552)}, {'y', hex(0x3c6639)}, {'i', hex(0x9aa0aa)}, {'I', hex(0xc9ced6)},
    {'S', hex(0x8e2f4f)}, {'s', hex(0x75253f)}, {'A', hex(0xa84768)}, {'a', hex(0x5a1b31)}, {'1', hex(0xc0392b)},
    {'2', hex(0x2e86c1)}, {'3', hex(0x8a8a94)}, {'4', hex(0x27ae60)}, {'5', hex(0x8e44ad)}, {'6', hex(0xe8e2d0)},
    {'E', hex(0x4e9a4a)}, {'H', hex(0x2f6b34)}, {'U', hex(0x7cc26e)}, {'Y', hex(0x1c3a20)}, {'p', hex(0xb5603a)},
    {'X', hex(0x8a4428)}, {'V', hex(0xd4835a)}, {'7', hex(0x8fc1de)}, {'8', hex(0x5e8c4a)}, {'9', hex(0xf4f4f5)},
    {'0', hex(0x3d6b8c)}, {'<', hex(0xa1a1aa)}, {'>', hex(0xfafafa)}, {'~', hex(0x71717a)}, {'+', rgba(0x28, 0x28, 0x28, 50)},
    {'-', hex(0x4a4a55)}, {'_', hex(0x6a6a76)}, {'O', hex(0x1a1420)}, {':', rgba(0, 0, 0, 70)}, {';', rgba(0, 0, 0, 35)},
}};

/// Background, glyph and fill of each screen picture.
constexpr std::array<std::array<std::uint32_t, 3>, 7> SCREEN_COLOURS = {{
    {0x0e1014, 0x262a33, 0x262a33}, {0x1a1c22, 0x50566a, 0x50566a}, {0x15171d, 0xa1a1aa, 0xfafafa},
    {0x2563eb, 0xdce7ff, 0xdce7ff}, {0x0c1633, 0x2563eb, 0x2563eb}, {0x16a34a, 0xe8fff0, 0xe8fff0},
    {0xdc2626, 0xfff0f0, 0xfff0f0},
}};

/// The glyph of each bubble kind, drawn into the shared outline.
constexpr std::array<std::span<const std::string_view>, 4> BUBBLE_ROWS = {
    BUBBLE_PERMISSION, BUBBLE_QUESTION, BUBBLE_ERROR, BUBBLE_DEBATE};
// The '#' colour of each bubble, in the order of BUBBLE_ROWS; the numeric value of the bubble kind
// indexes both.
constexpr std::array<std::uint32_t, 4> BUBBLE_GLYPHS = {0xd97706, 0x2563eb, 0xdc2626, 0x71717a};

Sprite parsed(std::span<const std::string_view> rows) { return Sprite::parse(rows, PALETTE); }

Art build() {
  Art a;
  a.wood_floor = {parsed(WOOD_0), parsed(WOOD_1)};
  a.carpet = {parsed(CARPET_0), parsed(CARPET_1)};
  a.tile_floor = parsed(TILE_FLOOR);
  a.outside = parsed(OUTSIDE);
  a.wall = {parsed(WALL_UPPER), parsed(WALL_LOWER)};
  a.desk = parsed(DESK);
  a.chair = parsed(CHAIR);
  a.monitor = parsed(MONITOR);
  a.lamp = {parsed(LAMP_OFF), parsed(LAMP_ON)};
  // Position i takes its colours from screen_palette(i), so this list and SCREEN_COLOURS must keep
  // one order. A still picture repeats its rows in both frames; only index 4 has two different
  // ones.
  const std::array<std::array<std::span<const std::string_view>, 2>, 7> screens = {{
      {SCREEN_OFF, SCREEN_OFF}, {SCREEN_QUESTION, SCREEN_QUESTION}, {SCREEN_RESUMABLE, SCREEN_RESUMABLE},
      {SCREEN_ON, SCREEN_ON}, {SCREEN_CODE_0, SCREEN_CODE_1}, {SCREEN_CHECK, SCREEN_CHECK}, {SCREEN_CROSS, SCREEN_CROSS},
  }};
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const auto colours = screen_palette(i);
    for (std::size_t f = 0; f < 2; ++f) a.screens[i][f] = Sprite::parse(screens[i][f], colours);
  }
  for (std::size_t b = 0; b < 4; ++b) a.bubbles[b] = bubble_sprite(tarnwick_core::office::Bubble(b));
  const std::array<std::span<const std::string_view>, 14> props = {
      BOOKSHELF, WALL_CLOCK, PAINTING, WINDOW, PLANT, TREE, SOFA_FRONT, SOFA_BACK, SOFA_SIDE, SOFA_SIDE,
      CABINET, COUNTER, COOLER, BIN};
  for (std::size_t k = 0; k < props.size(); ++k) a.props[k] = parsed(props[k]);
  // The loop filled slot 9 with the same side view as slot 8. It is replaced by the mirror image
  // here, so this line has to follow the loop.
  a.props[9] = office_pixels::mirrored(a.props[8]);
  return a;
}

}  // namespace

const Art& art() {
  static const Art built = build();
  return built;
}

office_pixels::Palette palette() { return PALETTE; }

// The index is not checked and must be below 7. Index 3, for example, gives the background
// 0x2563eb and 0xdce7ff for both glyph and fill; only index 2 has a fill that differs from its
// glyph.
std::array<std::pair<char, Colour>, 3> screen_palette(std::size_t index) {
  const auto& c = SCREEN_COLOURS[index];
  return {{{'=', hex(c[0])}, {'#', hex(c[1])}, {'*', hex(c[2])}}};
}

// Builds a palette of 71 entries, '#' plus the 70 shared ones, so that one set of rows can mix the
// common colours with the kind's own. The kind's value must be 0 to 3, as neither table checks it.
Sprite bubble_sprite(tarnwick_core::office::Bubble kind) {
  const std::size_t i = std::size_t(kind);
  std::vector<std::pair<char, Colour>> colours;
  colours.reserve(PALETTE.size() + 1);
  colours.emplace_back('#', hex(BUBBLE_GLYPHS[i]));
  colours.insert(colours.end(), PALETTE.begin(), PALETTE.end());
  return Sprite::parse(BUBBLE_ROWS[i], colours);
}

}  // namespace tarnwick::office_art
