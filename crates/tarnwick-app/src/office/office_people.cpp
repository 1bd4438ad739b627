/*
 * Composes each picture of an office person from text-art parts coloured by a per-look palette. A
 * fixed table says which legs, body, arm, head view and furniture a pose uses; the sheet builder
 * parses those parts and blends them back to front, then derives the mirrored poses from finished
 * ones. The face takes the same front head and palette route, but is cropped and unpacked to bytes
 * for use as an image.
 */
#include <tarnwick_app/office/office_people.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include <tarnwick_app/office/office_art.hpp>

namespace tarnwick::office_people {
namespace {

using office_pixels::blit;
using office_pixels::Colour;
using office_pixels::hex;
using office_pixels::Sprite;

#include "people_rows.inc"

using Rows = std::span<const std::string_view>;

// Hair highlight, hair, hair shadow by hair; skin and skin shade by skin.
constexpr std::array<std::array<std::uint32_t, 3>, 5> HAIR = {{{0x4a3a2c, 0x2b2118, 0x1c150f},
                                                              {0x7e5733, 0x5a3a1e, 0x402815},
                                                              {0x9a9aa4, 0x7a7a84, 0x5c5c66},
                                                              {0xb4483a, 0x8d2f23, 0x6a2019},
                                                              {0xf4f4f8, 0xd8d8de, 0xa9a9b4}}};
constexpr std::array<std::array<std::uint32_t, 2>, 4> SKIN = {
    {{0xf1c9a5, 0xd6a784}, {0xd9a066, 0xba8350}, {0xa8704a, 0x8a5837}, {0x7a4a2b, 0x5e361e}}};

// The head tables are indexed by style, so the three views of one style must stay at the same
// index.
constexpr std::array<Rows, 3> FRONT = {HEAD_FRONT_0, HEAD_FRONT_1, HEAD_FRONT_2};
constexpr std::array<Rows, 3> BACK = {HEAD_BACK_0, HEAD_BACK_1, HEAD_BACK_2};
constexpr std::array<Rows, 3> SIDE = {HEAD_SIDE_0, HEAD_SIDE_1, HEAD_SIDE_2};

using Palette = std::array<std::pair<char, Colour>, 12>;

// The modulo keeps any look number inside the tables: hair 7 picks row 2, skin 5 picks row 1. A
// part that uses a letter not listed here ends the program in `Sprite::parse`.
Palette people_palette(tarnwick_core::office::Look look, Colour shirt, Colour shade) {
  const auto& hair = HAIR[look.hair % 5];
  const auto& skin = SKIN[look.skin % 4];
  return {{{'L', hex(hair[0])}, {'H', hex(hair[1])}, {'h', hex(hair[2])}, {'S', hex(skin[0])}, {'s', hex(skin[1])},
           {'T', shirt}, {'t', shade}, {'P', hex(0x3b4252)}, {'p', hex(0x2a2f3c)}, {'K', hex(0x2b2420)},
           {'E', hex(0x221a22)}, {'O', hex(0x1a1420)}}};
}

enum class View : std::uint8_t { Front, Back, Side };
enum class Overlay : std::uint8_t { None, Chair, Sofa };

/// One pose: its parts and where they go.
struct Pose {
  // `pose_table` fills these fields by position, so adding or reordering one shifts the values in
  // its entries.
  Rows legs;  ///< empty: no legs
  int legs_row = 16;
  Rows body;
  int body_x = 0, body_y = 11;
  Rows arm;   ///< empty: no raised arm
  View view = View::Front;
  int head_x = 0, head_y = 0;
  Overlay overlay = Overlay::None;
};

// Steps 1 and 3 share the standing part, so a cycle of four steps needs three pictures.
std::array<Rows, 4> walk_legs() { return {LEGS_WALK_0, LEGS_STAND, LEGS_WALK_2, LEGS_STAND}; }
std::array<Rows, 4> walk_bodies() { return {BODY_WALK_0, BODY_STAND, BODY_WALK_2, BODY_STAND}; }
std::array<Rows, 4> side_legs() { return {LEGS_SIDE_0, LEGS_SIDE_1, LEGS_SIDE_0, LEGS_SIDE_1}; }
std::array<Rows, 4> side_bodies() { return {BODY_SIDE_0, BODY_SIDE, BODY_SIDE_2, BODY_SIDE}; }

/// The table of poses 0 to 29; the mirrored ones (12-15, 19, 29) are left
/// empty and made last.
std::array<std::optional<Pose>, POSES> pose_table() {
  std::array<std::optional<Pose>, POSES> t;
  for (int step = 0; step < 4; ++step) {
    // On odd steps body and head move up one pixel, the body from row 11 to 10, while the legs
    // stay at row 16. This gives the walk its bob.
    const int lift = step % 2 ? -1 : 0;
    t[std::size_t(step)] = Pose{walk_legs()[std::size_t(step)], 16, walk_bodies()[std::size_t(step)], 0, 11 + lift, {},
                                View::Front, 0, lift};
    t[std::size_t(4 + step)] = Pose{walk_legs()[std::size_t(step)], 16, walk_bodies()[std::size_t(step)], 0, 11 + lift,
                                    {}, View::Back, 0, lift};
    t[std::size_t(8 + step)] = Pose{side_legs()[std::size_t(step)], 16, side_bodies()[std::size_t(step)], 0, 11 + lift,
                                    {}, View::Side, 0, lift};
  }
  t[16] = Pose{LEGS_STAND, 16, BODY_STAND, 0, 11, {}, View::Front};
  t[17] = Pose{LEGS_STAND, 16, BODY_STAND, 0, 11, {}, View::Back};
  t[18] = Pose{LEGS_SIDE_STAND, 16, BODY_SIDE, 0, 11, {}, View::Side};
  // Seated poses seen from behind have no legs; the chair or sofa drawn last covers that part.
  t[20] = Pose{{}, 16, BODY_STAND, 0, 11, {}, View::Back, 0, 0, Overlay::Chair};
  t[21] = Pose{{}, 16, BODY_LEFT_OUT, 0, 11, {}, View::Back, 0, 0, Overlay::Chair};
  t[22] = Pose{{}, 16, BODY_RIGHT_OUT, 0, 11, {}, View::Back, 0, 1, Overlay::Chair};
  t[23] = Pose{LEGS_SIT, 17, BODY_SIT, 0, 13, {}, View::Front, 0, 3};
  t[24] = Pose{LEGS_STAND, 16, BODY_WAVE, 0, 11, ARM_UP, View::Front};
  t[25] = Pose{LEGS_STAND, 16, BODY_WAVE, 0, 11, ARM_TILT, View::Front};
  t[26] = Pose{LEGS_SIT, 17, BODY_SIT, 0, 13, {}, View::Front, 0, 2};
  t[27] = Pose{{}, 16, BODY_STAND, 0, 11, {}, View::Back, 0, 0, Overlay::Sofa};
  t[28] = Pose{LEGS_SIT_SIDE, 17, BODY_SIT_SIDE, -2, 13, {}, View::Side, -2, 2};
  return t;
}

}  // namespace

Colour shirt_shade(Colour shirt) {
  // A channel of 255 gives 191.25 and so 191; 2 gives 1.5 and so 2. The clamp bounds are long
  // because `std::lround` returns long.
  auto shade = [](std::uint8_t v) { return std::uint8_t(std::clamp(std::lround(v * 0.75), 0l, 255l)); };
  return office_pixels::rgba(shade(office_pixels::red(shirt)), shade(office_pixels::green(shirt)),
                             shade(office_pixels::blue(shirt)), 255);
}

Sheet sheet(tarnwick_core::office::Look look, Colour shirt) {
  const Palette colours = people_palette(look, shirt, shirt_shade(shirt));
  auto part = [&](Rows rows) { return Sprite::parse(rows, colours); };
  const auto& art = *office_art::ART_SPRITES;
  // The crop drops the chair's top 5 rows. Drawn at row 18 of a 24-row pose, only 6 rows of it can
  // show; `blit` clips the rest.
  const Sprite chair = Sprite::crop(art.chair, 0, 5, 16, art.chair.height - 5);
  const Sprite& back_sofa = art.props[tarnwick_core::office_plan::SOFA_BACK];
  // A 16-pixel piece from column 8 of the wider sofa art, so it lines up with the width of one
  // pose.
  const Sprite sofa = Sprite::crop(back_sofa, 8, 3, 16, back_sofa.height - 3);
  const std::size_t style = look.style % 3;
  Sheet out;
  const auto table = pose_table();
  for (std::size_t i = 0; i < POSES; ++i) {
    Sprite pose = Sprite::blank(POSE_WIDTH, POSE_HEIGHT);
    if (const auto& p = table[i]) {
      // Later parts cover earlier ones: the head goes over body and raised arm, and the furniture
      // over everything. Reordering these calls changes what is hidden.
      if (!p->legs.empty()) blit(pose, part(p->legs), 0, p->legs_row);
      blit(pose, part(p->body), p->body_x, p->body_y);
      if (!p->arm.empty()) blit(pose, part(p->arm), 0, 0);
      const Rows head = p->view == View::Front ? FRONT[style] : p->view == View::Back ? BACK[style] : SIDE[style];
      blit(pose, part(head), p->head_x, p->head_y);
      if (p->overlay == Overlay::Chair) blit(pose, chair, 0, 18);
      if (p->overlay == Overlay::Sofa) blit(pose, sofa, 0, 11);
    }
    out[i] = std::move(pose);
  }
  // This must follow the loop, which leaves blank sprites in the mirrored slots and finishes their
  // sources: pose 13 is made from pose 9.
  for (std::size_t i = 0; i < 4; ++i) out[12 + i] = office_pixels::mirrored(out[8 + i]);
  out[19] = office_pixels::mirrored(out[18]);
  out[29] = office_pixels::mirrored(out[28]);
  return out;
}

Sprite face_sprite(tarnwick_core::office::Look look) {
  // A face has no shirt colour to work with, so the two shirt letters get fixed dark colours and
  // the result depends on the look alone.
  const Palette colours = people_palette(look, hex(0x1a1420), hex(0x140f18));
  return Sprite::crop(Sprite::parse(FRONT[look.style % 3], colours), 2, 0, FACE_WIDTH, FACE_HEIGHT);
}

auto face(tarnwick_core::office::Look look) -> platform::window::png_io::Image {
  const Sprite s = face_sprite(look);
  platform::window::png_io::Image image{FACE_WIDTH, FACE_HEIGHT, std::vector<std::uint8_t>(s.pixels.size() * 4)};
  // Red sits in the lowest byte, so shifting by 0, 8, 16 and 24 yields R, G, B, A on any byte
  // order. The 168 pixels become 672 bytes.
  for (std::size_t i = 0; i < s.pixels.size(); ++i)
    for (std::size_t c = 0; c < 4; ++c) image.rgba[i * 4 + c] = std::uint8_t(s.pixels[i] >> (8 * c));
  return image;
}

}  // namespace tarnwick::office_people
