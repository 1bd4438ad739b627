/*
 * Turns a state row into a small sun picture in two stages. prims() looks up the row's style in
 * the current theme and lays the mark out as an ordered list of coloured shapes. That list is then
 * either sampled and blended into a PNG by raster() or sent to ImGui by paint(). Later shapes
 * cover earlier ones, so list order is part of the picture. A new shape kind needs a case in both
 * Prim::covers() and paint().
 */
#include <tarnwick_app/shell/sun_mark.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include <platform/window/png_io.hpp>

namespace tarnwick::sun_mark {
namespace {

constexpr float SQRT_HALF = 0.70710678f;
// Up, up-right, right, down-right, down, down-left, left, up-left (y down).
constexpr std::array<std::pair<float, float>, 8> DIRECTIONS = {{
    {0, -1}, {SQRT_HALF, -SQRT_HALF}, {1, 0}, {SQRT_HALF, SQRT_HALF},
    {0, 1}, {-SQRT_HALF, SQRT_HALF}, {-1, 0}, {-SQRT_HALF, -SQRT_HALF},
}};

// Holds a pointer to a theme field instead of a colour, so the constant table can still follow a
// theme change: row_style() reads the field afresh on each call.
struct RowLook {
  theme::Rgba theme::ThemeColors::*colour;
  Centre centre;
  Rays rays;
};
constexpr std::array<RowLook, ROW_COUNT> ROWS = {{
    {&theme::ThemeColors::accent, Centre::Disc, Rays::Turning},
    {&theme::ThemeColors::warning, Centre::Disc, Rays::All},
    {&theme::ThemeColors::success, Centre::Horizon, Rays::Upper},
    {&theme::ThemeColors::danger, Centre::Ring, Rays::All},
    {&theme::ThemeColors::success, Centre::Disc, Rays::None},
    {&theme::ThemeColors::text_muted, Centre::Crescent, Rays::None},
    {&theme::ThemeColors::text_faint, Centre::Ring, Rays::None},
    {&theme::ThemeColors::text_faint, Centre::Dot, Rays::None},
}};

// The turning mark's step: ⌊time / 0.15⌋ as a byte.
std::uint8_t turn_step(double time) {
  // NaN and values outside a byte are dealt with before the cast, which would be undefined for
  // them. A time of 0.5 gives 3.33 and so step 3.
  if (std::isnan(time)) return 0;
  double s = std::floor(time / 0.15);
  return s <= 0 ? 0 : s >= 255 ? 255 : std::uint8_t(s);
}

float distance_to_segment(float x, float y, const Prim& p) {
  float dx = p.bx - p.ax, dy = p.by - p.ay;
  float len2 = dx * dx + dy * dy;
  // t is the nearest point's position along the segment. Clamping it makes points beyond an end
  // measure to that end, which gives covers() round caps; a zero-length segment uses its first end
  // instead of dividing by zero.
  float t = len2 > 0 ? std::clamp(((x - p.ax) * dx + (y - p.ay) * dy) / len2, 0.0f, 1.0f) : 0.0f;
  return std::hypot(x - (p.ax + t * dx), y - (p.ay + t * dy));
}

Prim disc(float r, float x, float y) { return {Prim::Kind::Disc, r, 0, x, y, 0, 0}; }

}  // namespace

bool Prim::covers(float x, float y) const {
  float d = std::hypot(x - ax, y - ay);
  switch (kind) {
    case Kind::Disc: return d <= radius;
    case Kind::Ring: return std::abs(d - radius) <= width / 2;
    case Kind::Segment: return distance_to_segment(x, y, *this) <= width / 2;
    case Kind::UpperHalfDisc: return d <= radius && y <= ay;
  }
  return false;
}

Spec row_style(std::uint8_t row) {
  const RowLook& look = ROWS[std::min<std::size_t>(row, ROW_COUNT - 1)];
  return {theme::current().*look.colour, look.centre, look.rays};
}

PrimList prims(std::uint8_t row, theme::Rgba cut_out, float ox, float oy, float size, double time, float alpha) {
  Spec s = row_style(row);
  // The layout uses a 96-unit grid and u is the size of one unit. At size 16, u is 1/6, so strokes
  // are about 1.17 wide and R is 2.5; strokes never get thinner than 1.
  float u = size / 96;
  float cx = ox + 48 * u, cy = oy + 48 * u;
  theme::Rgba k = s.colour.times(alpha);
  float w = std::max(7 * u, 1.0f);
  float R = 15 * u;
  // Done before the rays are placed, so that they move down together with the half disc.
  if (s.centre == Centre::Horizon) cy += 10 * u;
  PrimList out;
  if (s.rays != Rays::None) {
    std::uint8_t step = turn_step(time);
    for (int i = 0; i < 8; ++i) {
      if (s.rays == Rays::Upper && i != 0 && i != 1 && i != 7) continue;
      auto [dx, dy] = DIRECTIONS[std::size_t(i)];
      theme::Rgba colour = k;
      // The ray at the current step is brightest and those behind it fade to 0.15. At step 3, ray
      // 3 gets 1, ray 2 about 0.88 and ray 4 0.15. Adding 8 before the second remainder is needed
      // because % keeps a negative sign.
      if (s.rays == Rays::Turning) colour = k.times(1 - float(((int(step) - i) % 8 + 8) % 8) * 0.85f / 7);
      out.push_back({{Prim::Kind::Segment, 0, w, cx + dx * 24 * u, cy + dy * 24 * u, cx + dx * 34 * u, cy + dy * 34 * u},
                     colour});
    }
  }
  switch (s.centre) {
    case Centre::Disc: out.push_back({disc(R, cx, cy), k}); break;
    case Centre::Horizon:
      out.push_back({{Prim::Kind::UpperHalfDisc, 1.2f * R, 0, cx, cy, 0, 0}, k});
      out.push_back({{Prim::Kind::Segment, 0, w, cx - 34 * u, cy + 10 * u, cx + 34 * u, cy + 10 * u}, k});
      break;
    // The radius is the stroke's middle line, so half the width is taken off to keep the outer
    // edge at R.
    case Centre::Ring: out.push_back({{Prim::Kind::Ring, R - w / 2, w, cx, cy, 0, 0}, k}); break;
    case Centre::Crescent: {
      float big = 1.6f * R;
      out.push_back({disc(big, cx, cy), k});
      // The crescent is what this second disc leaves uncovered at the lower left, so it must
      // follow the first and match the background behind the mark.
      out.push_back({disc(0.9f * big, cx + 0.8f * R, cy - 0.72f * R), cut_out});
      break;
    }
    case Centre::Dot: out.push_back({disc(0.6f * R, cx, cy), k}); break;
  }
  return out;
}

std::vector<std::uint8_t> raster(std::uint32_t n, const PrimList& list) {
  platform::window::png_io::Image image{n, n, std::vector<std::uint8_t>(std::size_t(n) * n * 4)};
  for (std::uint32_t py = 0; py < n; ++py) {
    for (std::uint32_t px = 0; px < n; ++px) {
      std::array<float, 4> sum{};
      for (int i = 0; i < 16; ++i) {
        float sx = float(px) + (float(i % 4) + 0.5f) / 4, sy = float(py) + (float(i / 4) + 0.5f) / 4;
        std::array<float, 4> c{};
        for (const auto& [prim, colour] : list) {
          if (!prim.covers(sx, sy)) continue;
          float keep = 1 - colour.a / 255.0f;
          // Source-over blending: the colours are premultiplied, so the new one is added whole and
          // only what lies beneath is reduced.
          c = {colour.r + c[0] * keep, colour.g + c[1] * keep, colour.b + c[2] * keep, colour.a + c[3] * keep};
        }
        for (int ch = 0; ch < 4; ++ch) sum[std::size_t(ch)] += c[std::size_t(ch)];
      }
      std::uint8_t* out = &image.rgba[(std::size_t(py) * n + px) * 4];
      float a = sum[3] / 16;
      if (a <= 0) continue;  // fully transparent black
      for (int ch = 0; ch < 3; ++ch) {
        // Divides the alpha back out, as the picture holds straight colour. A pixel half covered
        // by opaque white averages 127.5 in every channel and is stored as 255, 255, 255 with
        // alpha 128.
        out[ch] = std::uint8_t(std::clamp(std::lround(sum[std::size_t(ch)] / 16 / a * 255), 0L, 255L));
      }
      out[3] = std::uint8_t(std::clamp(std::lround(a), 0L, 255L));
    }
  }
  return platform::window::png_io::encode(image);
}

std::vector<std::uint8_t> badge_png(std::uint8_t row, std::uint32_t n, double time) {
  const theme::ThemeColors& c = theme::current();
  float N = float(n), h = N / 2;
  PrimList list;
  list.push_back({disc(h, h, h), c.border});
  // Covers all but a rim of the border disc: for n = 32 the radii are 16 and 15. The mark's
  // cut-out uses this same field colour, so a crescent blends into it.
  list.push_back({disc(h - N / 32, h, h), c.field});
  PrimList mark = prims(row, c.field, h - N / 3, h - N / 3, 2 * N / 3, time, 1);
  list.insert(list.end(), mark.begin(), mark.end());
  return raster(n, list);
}

void paint(ImDrawList* draw, std::uint8_t row, theme::Rgba cut_out, ImVec2 centre, double time, float alpha) {
  ImVec2 min(centre.x - 8, centre.y - 8), max(centre.x + 8, centre.y + 8);
  draw->PushClipRect(min, max, true);
  for (const auto& [p, colour] : prims(row, cut_out, min.x, min.y, 16, time, alpha)) {
    ImU32 col = colour.u32();
    switch (p.kind) {
      case Prim::Kind::Disc: draw->AddCircleFilled(ImVec2(p.ax, p.ay), p.radius, col, 24); break;
      case Prim::Kind::Ring: draw->AddCircle(ImVec2(p.ax, p.ay), p.radius, col, 24, p.width); break;
      case Prim::Kind::Segment:
        draw->AddLine(ImVec2(p.ax, p.ay), ImVec2(p.bx, p.by), col, p.width);
        // AddLine ends square, so a disc at each end reproduces the round caps that covers()
        // gives.
        draw->AddCircleFilled(ImVec2(p.ax, p.ay), p.width / 2, col, 8);
        draw->AddCircleFilled(ImVec2(p.bx, p.by), p.width / 2, col, 8);
        break;
      case Prim::Kind::UpperHalfDisc: {
        // Thirteen points make twelve steps of 15 degrees. With y down, sine is negative between π
        // and 2π, which puts the arc above the centre; closing the polygon draws the flat edge.
        std::array<ImVec2, 13> arc;
        for (std::size_t i = 0; i < arc.size(); ++i) {
          float a = std::numbers::pi_v<float> * (1 + float(i) / 12);  // left, over the top, to the right
          arc[i] = ImVec2(p.ax + std::cos(a) * p.radius, p.ay + std::sin(a) * p.radius);
        }
        draw->AddConvexPolyFilled(arc.data(), int(arc.size()), col);
        break;
      }
    }
  }
  draw->PopClipRect();
}

}  // namespace tarnwick::sun_mark
