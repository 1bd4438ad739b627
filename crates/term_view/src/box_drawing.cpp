#include <term_view/box_drawing.hpp>

#include <algorithm>
#include <cmath>

namespace term_view::box_drawing {
namespace {

// The four arms of each box-drawing character, two bits each: up, right,
// down, left from the low bits; 0 none, 1 light, 2 heavy, 3 double. Dashed
// lines are drawn whole, arcs as corners; 0 is a diagonal, left to the font.
constexpr uint8_t ARMS[128] = {
    0x44, 0x88, 0x11, 0x22, 0x44, 0x88, 0x11, 0x22, 0x44, 0x88, 0x11, 0x22, 0x14, 0x18, 0x24, 0x28,
    0x50, 0x90, 0x60, 0xa0, 0x05, 0x09, 0x06, 0x0a, 0x41, 0x81, 0x42, 0x82, 0x15, 0x19, 0x16, 0x25,
    0x26, 0x1a, 0x29, 0x2a, 0x51, 0x91, 0x52, 0x61, 0x62, 0x92, 0xa1, 0xa2, 0x54, 0x94, 0x58, 0x98,
    0x64, 0xa4, 0x68, 0xa8, 0x45, 0x85, 0x49, 0x89, 0x46, 0x86, 0x4a, 0x8a, 0x55, 0x95, 0x59, 0x99,
    0x56, 0x65, 0x66, 0x96, 0x5a, 0xa5, 0x69, 0x9a, 0xa9, 0xa6, 0x6a, 0xaa, 0x44, 0x88, 0x11, 0x22,
    0xcc, 0x33, 0x1c, 0x34, 0x3c, 0xd0, 0x70, 0xf0, 0x0d, 0x07, 0x0f, 0xc1, 0x43, 0xc3, 0x1d, 0x37,
    0x3f, 0xd1, 0x73, 0xf3, 0xdc, 0x74, 0xfc, 0xcd, 0x47, 0xcf, 0xdd, 0x77, 0xff, 0x14, 0x50, 0x41,
    0x05, 0x00, 0x00, 0x00, 0x40, 0x01, 0x04, 0x10, 0x80, 0x02, 0x08, 0x20, 0x48, 0x21, 0x84, 0x12,
};

enum Arm { Up, Right, Down, Left };

int weight(uint8_t arms, Arm a) { return (arms >> (2 * a)) & 3; }

// Lines by the cell's width: light one unit, heavy two, double two light
// lines a unit apart; at least one pixel.
void lines(uint8_t arms, float x, float y, float w, float h, std::vector<Piece>& out) {
  const float unit = std::max(1.0f, std::round(w / 8.0f));
  const float cx = std::round(x + w * 0.5f - unit * 0.5f) + unit * 0.5f;  // on the pixel grid, unit wide
  const float cy = std::round(y + h * 0.5f - unit * 0.5f) + unit * 0.5f;
  auto half = [&](int wt) { return wt == 2 ? unit : wt == 3 ? unit * 1.5f : wt == 1 ? unit * 0.5f : 0.0f; };
  // How far an arm reaches past the centre: to the outer edge of the widest
  // arm across it, so corners and crossings close.
  const float across_v = std::max(half(weight(arms, Left)), half(weight(arms, Right)));
  const float across_h = std::max(half(weight(arms, Up)), half(weight(arms, Down)));
  auto bar = [&](Arm a, float offset, float thickness) {
    const float t = thickness * 0.5f;
    switch (a) {
      case Up: out.push_back({cx + offset - t, y, cx + offset + t, cy + across_v}); break;
      case Down: out.push_back({cx + offset - t, cy - across_v, cx + offset + t, y + h}); break;
      case Left: out.push_back({x, cy + offset - t, cx + across_h, cy + offset + t}); break;
      case Right: out.push_back({cx - across_h, cy + offset - t, x + w, cy + offset + t}); break;
    }
  };
  for (Arm a : {Up, Right, Down, Left}) {
    const int wt = weight(arms, a);
    if (wt == 1) bar(a, 0, unit);
    else if (wt == 2) bar(a, 0, unit * 2);
    else if (wt == 3) {
      bar(a, -unit, unit);
      bar(a, unit, unit);
    }
  }
}

void blocks(uint32_t c, float x, float y, float w, float h, std::vector<Piece>& out) {
  const float mx = std::round(x + w * 0.5f), my = std::round(y + h * 0.5f);
  if (c == 0x2580) return out.push_back({x, y, x + w, my});
  if (c >= 0x2581 && c <= 0x2588) return out.push_back({x, y + std::round(h * float(0x2588 - c) / 8.0f), x + w, y + h});
  if (c >= 0x2589 && c <= 0x258f) return out.push_back({x, y, x + std::round(w * float(0x2590 - c) / 8.0f), y + h});
  if (c == 0x2590) return out.push_back({mx, y, x + w, y + h});
  if (c >= 0x2591 && c <= 0x2593) return out.push_back({x, y, x + w, y + h, float(c - 0x2590) * 0.25f});
  if (c == 0x2594) return out.push_back({x, y, x + w, y + std::round(h / 8.0f)});
  if (c == 0x2595) return out.push_back({x + w - std::round(w / 8.0f), y, x + w, y + h});
  // The quadrants, four bits each: upper left, upper right, lower left, lower right.
  constexpr uint8_t QUADRANTS[10] = {0b0100, 0b1000, 0b0001, 0b1101, 0b1001, 0b0111, 0b1011, 0b0010, 0b0110, 0b1110};
  const uint8_t q = QUADRANTS[c - 0x2596];
  if (q & 1) out.push_back({x, y, mx, my});
  if (q & 2) out.push_back({mx, y, x + w, my});
  if (q & 4) out.push_back({x, my, mx, y + h});
  if (q & 8) out.push_back({mx, my, x + w, y + h});
}

}  // namespace

bool pieces(uint32_t c, float x, float y, float w, float h, std::vector<Piece>& out) {
  if (c >= 0x2500 && c < 0x2580) {
    const uint8_t arms = ARMS[c - 0x2500];
    if (arms == 0) return false;
    lines(arms, x, y, w, h, out);
    return true;
  }
  if (c >= 0x2580 && c <= 0x259f) {
    blocks(c, x, y, w, h, out);
    return true;
  }
  return false;
}

}  // namespace term_view::box_drawing
