#include <tarnwick_app/office/office_people.hpp>

#include <array>
#include <optional>
#include <string_view>

namespace tarnwick::office_people {
namespace {

using Rows = std::array<std::string_view, 14>;

// Front heads, 16 pixels wide, by hair style: short, long to the shoulders,
// short with a top knot. "." is clear; the letters are the people palette's.
constexpr std::array<Rows, 3> FRONT_HEADS = {{
    {"................", ".....OOOOOO.....", "....OHHHHHhO....", "...OHHLLHHHHO...", "...OHhhhhhhhO...",
     "...OHHSHHShhO...", "...OHSsSSsShO...", "...OHSESSEShO...", "...OSSSSSSSsO...", "...OSSSssSSsO...",
     "....OssssssO....", ".....OOOOOO.....", "................", "................"},
    {"................", ".....OOOOOO.....", "....OHHHHHhO....", "...OHHLLHHHHO...", "..OHHhhhhhhhhO..",
     "..OHHHSHHShhhO..", "..OHHSsSSsShhO..", "..OHHSESSEShhO..", "..OHHSSSSSSshO..", "..OHhSSssSSshO..",
     "..OHhOssssOhhO..", "..OHhhOOOOhhhO..", "..OhhO....OhhO..", "...OO......OO..."},
    {"......OHHO......", ".....OOLHOO.....", "....OHHHHHhO....", "...OHHLLHHHHO...", "...OHhhhhhhhO...",
     "...OHHSHHShhO...", "...OHSsSSsShO...", "...OHSESSEShO...", "...OSSSSSSSsO...", "...OSSSssSSsO...",
     "....OssssssO....", ".....OOOOOO.....", "................", "................"},
}};

constexpr std::uint32_t HEAD_LEFT = 2;  // the face's column 0 in the head

// Hair highlight, hair, hair shadow by hair; skin and skin shade by skin.
constexpr std::array<std::array<std::uint32_t, 3>, 5> HAIR = {{{0x4a3a2c, 0x2b2118, 0x1c150f},
                                                              {0x7e5733, 0x5a3a1e, 0x402815},
                                                              {0x9a9aa4, 0x7a7a84, 0x5c5c66},
                                                              {0xb4483a, 0x8d2f23, 0x6a2019},
                                                              {0xf4f4f8, 0xd8d8de, 0xa9a9b4}}};
constexpr std::array<std::array<std::uint32_t, 2>, 4> SKIN = {
    {{0xf1c9a5, 0xd6a784}, {0xd9a066, 0xba8350}, {0xa8704a, 0x8a5837}, {0x7a4a2b, 0x5e361e}}};

/// The colour of a palette letter in a face; none for a clear pixel.
std::optional<std::uint32_t> colour(char c, tarnwick_core::office::Look look) {
  const auto& hair = HAIR[look.hair % 5];
  const auto& skin = SKIN[look.skin % 4];
  switch (c) {
    case 'L': return hair[0];
    case 'H': return hair[1];
    case 'h': return hair[2];
    case 'S': return skin[0];
    case 's': return skin[1];
    case 'T': return 0x1a1420;
    case 't': return 0x140f18;
    case 'P': return 0x3b4252;
    case 'p': return 0x2a2f3c;
    case 'K': return 0x2b2420;
    case 'E': return 0x221a22;
    case 'O': return 0x1a1420;
    default: return std::nullopt;
  }
}

}  // namespace

auto face(tarnwick_core::office::Look look) -> platform::window::png_io::Image {
  platform::window::png_io::Image image{FACE_WIDTH, FACE_HEIGHT,
                                        std::vector<std::uint8_t>(std::size_t(FACE_WIDTH) * FACE_HEIGHT * 4)};
  const Rows& head = FRONT_HEADS[look.style % 3];
  for (std::uint32_t y = 0; y < FACE_HEIGHT; ++y)
    for (std::uint32_t x = 0; x < FACE_WIDTH; ++x) {
      auto rgb = colour(head[y][HEAD_LEFT + x], look);
      if (!rgb) continue;
      std::uint8_t* px = &image.rgba[(std::size_t(y) * FACE_WIDTH + x) * 4];
      px[0] = std::uint8_t(*rgb >> 16);
      px[1] = std::uint8_t(*rgb >> 8);
      px[2] = std::uint8_t(*rgb);
      px[3] = 255;
    }
  return image;
}

}  // namespace tarnwick::office_people
