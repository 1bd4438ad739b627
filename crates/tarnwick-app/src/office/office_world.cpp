/*
 * Draws the worlds other than the office for one frame and holds the helpers their painters share.
 * Desks are flattened into slots, the caller gives each slot a cell, and one painter draws them
 * and returns hit areas that name slots by index. Speech bubbles come last, in a second walk over
 * those hit areas. No state is kept between calls: variety comes from hashing fixed numbers and
 * session ids, and movement from the time passed in.
 */
#include <tarnwick_app/office/office_world.hpp>

#include <algorithm>
#include <cmath>

#include <tarnwick_app/office/office_art.hpp>
#include <tarnwick_app/office/office_iso.hpp>
#include <tarnwick_app/office/office_view/screen.hpp>
#include <tarnwick_app/workspace/sidebar/project_icons.hpp>
#include <tarnwick_core/project/project_color.hpp>
#include <tarnwick_core/store/store.hpp>

namespace tarnwick::office_world {

float h01(std::uint32_t s) {
  // Both shifted parts fit in 24 bits, so the quotient stays below 1 and a float holds it exactly.
  // Seed 1 gives 4977108 / 16777216, about 0.297.
  const std::uint32_t h = (s ^ (s >> 13)) * 1274126177u;
  return float((h >> 8) ^ (h >> 24)) / 16777216.0f;
}

std::uint32_t session_hash(std::string_view id) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : id) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

std::vector<WorldSlot> slots(const tarnwick_core::store::Store& store, const std::vector<office_view::Room>& rooms) {
  const auto colours = tarnwick_core::project_color::resolve_colors(store.state.projects);
  std::vector<WorldSlot> out;
  for (const auto& room : rooms) {
    auto c = colours.find(room.project->id);
    // A project missing from the map leaves the index empty, and the painters then draw no colour
    // band.
    const std::optional<std::uint8_t> index = c == colours.end() ? std::nullopt : std::optional(std::uint8_t(c->second));
    // The slot points into `rooms`, so that vector must stay alive and unchanged while the slots
    // are used.
    for (const auto& desk : room.desks) out.push_back({&desk, {0, 0}, index});
  }
  return out;
}

Geometry geometry(const ImRect& r, float n, float m, float a, float b, float c, float detail) {
  const float k = n + m - 2;
  Geometry geo;
  // The tighter of height and width decides the size. With 2 x 2 cells, a = 1 and b = 0.667, a
  // scene 400 wide and 200 high gives min(180 / 1.5, 360 / 1.667) = 120; detail 96 then makes u
  // 1.25.
  geo.g = std::clamp(std::min(0.9f * r.GetHeight() / (k / 4 + a), 0.9f * r.GetWidth() / (k / 2 + b)), 0.0f, 160.0f);
  geo.u = geo.g / detail;
  const ImVec2 centre = r.GetCenter();
  // Cells spread unevenly around the apex when n and m differ. For n = 3, m = 1 they reach from 0
  // to g on the right, so the apex moves left by g / 2.
  geo.apex_x = centre.x - (n - m) / 4 * geo.g;
  geo.apex_y = centre.y - (k / 4 + a) * geo.g / 2 + c * geo.g;
  return geo;
}

std::pair<std::uint32_t, std::uint32_t> grid_size(const std::vector<WorldSlot>& slots) {
  if (slots.empty()) return {1, 1};
  std::uint32_t c = 0, r = 0;
  for (const auto& s : slots) c = std::max<std::uint32_t>(c, s.cell.first), r = std::max<std::uint32_t>(r, s.cell.second);
  return {c + 1, r + 1};
}

theme::Rgba window_light(float v, std::uint8_t screen, double t) {
  const auto p = office_view::palette();
  constexpr theme::Rgba DARK = theme::rgb(0x1a1c22);
  switch (screen) {
    case office_view::ON: return v > 0.5f ? theme::rgb(0xc9ced6) : DARK;
    case office_view::CODE: {
      // The hash shifts each window's phase. With v = 0.5, k is 3 at t = 0, 5 (dark) from t =
      // 0.75, and 6 (lit again) from t = 1.25.
      const long k = long(std::floor(double(v) * 7 + 2 * t));
      return v > 0.25f && ((k % 5) + 5) % 5 != 0 ? p.accent : theme::rgb(0x0c1633);
    }
    case office_view::DONE: return v > 0.4f ? theme::rgb(0xdce7ff) : DARK;
    case office_view::FAILED: return v > 0.55f ? p.red : DARK;
    default: return DARK;
  }
}

std::optional<theme::Rgba> project_colour(const WorldSlot& slot) {
  if (!slot.colour) return std::nullopt;
  return sidebar::display_color(tarnwick_core::project_color::ProjectColor(*slot.colour % 8), office_view::palette().grey_projects);
}

theme::Rgba faded(theme::Rgba c, bool stopped) {
  if (!stopped) return c;
  // Adding 0.5 makes the truncating cast round: 255 becomes 115.25, then 115.
  auto f = [](std::uint8_t v) { return std::uint8_t(std::clamp(float(v) * 0.45f + 0.5f, 0.0f, 255.0f)); };
  return {f(c.r), f(c.g), f(c.b), f(c.a)};
}

void quad(ImDrawList* draw, ImVec2 a, ImVec2 b, ImVec2 c, ImVec2 d, theme::Rgba colour) {
  const ImVec2 pts[4] = {a, b, c, d};
  draw->AddConvexPolyFilled(pts, 4, colour.u32());
}

void rect(ImDrawList* draw, ImVec2 a, ImVec2 b, theme::Rgba colour) { draw->AddRectFilled(a, b, colour.u32()); }

void box(ImDrawList* draw, theme::Rgba top, theme::Rgba left, theme::Rgba right, float cx, float cy, float hw, float hh,
         float h) {
  office_iso::iso_box(draw, {top.u32(), left.u32(), right.u32()}, cx, cy, hw, hh, h);
}

void bubble(ImDrawList* draw, const ImRect& anchor, bool blink, std::optional<office_view::Bubble> kind, double time,
            float scale) {
  if (!kind) return;
  if (blink && std::int64_t(std::floor(2 * time)) % 2 != 0) return;
  const auto& s = office_art::ART_SPRITES->bubbles[std::size_t(*kind)];
  const float x = (anchor.Min.x + anchor.Max.x) / 2 + 8 + 2;
  const float y = anchor.Min.y - 2 - float(s.height) * scale;
  for (std::size_t row = 0; row < s.height; ++row)
    for (std::size_t col = 0; col < s.width;) {
      const auto c = s.at(col, row);
      // Equal neighbours in a row are joined into one rectangle, which keeps the draw list short.
      std::size_t end = col + 1;
      while (end < s.width && s.at(end, row) == c) ++end;
      if (office_pixels::alpha(c) != 0) {
        const theme::Rgba rgba{office_pixels::red(c), office_pixels::green(c), office_pixels::blue(c), office_pixels::alpha(c)};
        draw->AddRectFilled(ImVec2(x + float(col) * scale, y + float(row) * scale),
                            ImVec2(x + float(end) * scale, y + float(row + 1) * scale), rgba.u32());
      }
      col = end;
    }
}

std::vector<Hit> paint(office_view::World world, ImDrawList* draw, const ImRect& r, const std::vector<WorldSlot>& slots,
                       double time) {
  std::vector<Hit> hits;
  float detail = 1;
  switch (world) {
    case office_view::World::Orbital: hits = paint_orbital(draw, r, slots, time); break;
    case office_view::World::City: hits = paint_city(draw, r, slots, time); break;
    case office_view::World::Battle: hits = paint_battle(draw, r, slots, time); break;
    case office_view::World::Office: return hits;
  }
  const auto [C, R] = grid_size(slots);
  // These numbers must match the painter's own geometry call, or the bubbles scale differently
  // from the figures.
  if (world == office_view::World::Orbital) detail = geometry(r, float(C), float(R), 0.60294117f, 0.47058824f, 0.45588234f, 68).u;
  if (world == office_view::World::City) detail = geometry(r, float(C), float(R), 1, 0.6666667f, 0.6875f, 96).u;
  if (world == office_view::World::Battle)
    detail = geometry(r, float(3 * C), float(3 * R), 1.1785714f, 1, 0.71428573f, 28).u;
  const float scale = std::clamp(detail, 1.0f, 2.0f);
  // Drawn after the whole world, so no nearer figure can cover a bubble.
  for (const Hit& h : hits) {
    const auto& desk = *slots[h.slot].desk;
    bubble(draw, h.rect, desk.needs_you != 0, desk.bubble, time, scale);
  }
  return hits;
}

}  // namespace tarnwick::office_world
