/*
 * Turns text art into premultiplied sprites and composes them in memory into the picture of a
 * whole floor plan. Blits and fills share one blending function, so shadows, walls and furniture
 * mix by the same rule. Baking paints floor tiles, then edges, then door sills, then furniture
 * sorted by depth, and finally cuts the picture into strips. Props point into the shared art set
 * instead of owning their sprites, so that set must outlive them.
 */
#include <tarnwick_app/office/office_pixels.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <tarnwick_app/office/office_art.hpp>

namespace tarnwick::office_pixels {
namespace {

namespace plan_ns = tarnwick_core::office_plan;

// Bad art cannot be recovered from at run time, so callers rely on this not returning and carry on
// without a check.
[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "tarnwick: office art: %s\n", message.c_str());
  std::abort();
}

/// The Unicode characters of a row (the art is ASCII; others count as one).
std::vector<std::string_view> characters(std::string_view row) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < row.size();) {
    const unsigned char c = static_cast<unsigned char>(row[i]);
    // The lead byte of a UTF-8 sequence gives its length. `substr` stops at the row's end, so a
    // cut-off last character yields a shorter view.
    const std::size_t n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    out.push_back(row.substr(i, n));
    i += n;
  }
  return out;
}

// Clear and opaque sources skip the arithmetic, which covers most art pixels with the same result.
inline Colour over(Colour src, Colour dst) {
  const unsigned a = alpha(src);
  if (a == 0) return dst;
  if (a == 255) return src;
  const unsigned inv = 255 - a;
  Colour out = 0;
  for (unsigned shift = 0; shift < 32; shift += 8) {
    const unsigned s = (src >> shift) & 0xff, d = (dst >> shift) & 0xff;
    // Adding 127 before the division rounds to nearest. Black at alpha 60 over a channel of 200
    // gives (200 * 195 + 127) / 255 = 153, and an opaque target stays at alpha 255. The cap stops
    // a sum above 255 from spilling into the next channel.
    out |= Colour(std::min(255u, s + (d * inv + 127) / 255)) << shift;
  }
  return out;
}

}  // namespace

Sprite Sprite::parse(std::span<const std::string_view> rows, Palette palette) {
  Sprite s;
  if (rows.empty()) return s;
  // The first row sets the width, counted in characters and not bytes; the other rows must match
  // it.
  s.width = characters(rows[0]).size();
  s.height = rows.size();
  s.pixels.reserve(s.width * s.height);
  for (std::size_t y = 0; y < rows.size(); ++y) {
    const auto chars = characters(rows[y]);
    if (chars.size() != s.width) fatal(fmt::format("row {} of {} is ragged", y, rows));
    for (std::string_view ch : chars) {
      if (ch == ".") {
        s.pixels.push_back(0);
        continue;
      }
      // A multi-byte character cannot match a palette key, so it ends the program like any unknown
      // one.
      auto found = std::find_if(palette.begin(), palette.end(),
                                [&](const auto& entry) { return ch.size() == 1 && entry.first == ch[0]; });
      if (found == palette.end()) fatal(fmt::format("unknown char '{}'", ch));
      s.pixels.push_back(found->second);
    }
  }
  return s;
}

Sprite Sprite::crop(const Sprite& s, std::size_t x, std::size_t y, std::size_t w, std::size_t h) {
  Sprite out = blank(w, h);
  for (std::size_t j = 0; j < h && y + j < s.height; ++j)
    for (std::size_t i = 0; i < w && x + i < s.width; ++i) out.pixels[j * w + i] = s.at(x + i, y + j);
  return out;
}

Sprite mirrored(const Sprite& s) {
  Sprite out = s;
  for (std::size_t y = 0; y < s.height; ++y)
    std::reverse(out.pixels.begin() + long(y * s.width), out.pixels.begin() + long((y + 1) * s.width));
  return out;
}

void blit(Sprite& target, const Sprite& source, int x, int y) {
  // These bounds are in source pixels. At x = -3 copying starts at source column 3; at x = 10 on a
  // 16-wide target it stops before column 6. Without overlap the ranges are empty and nothing is
  // drawn.
  const long x0 = std::max<long>(0, -long(x)), y0 = std::max<long>(0, -long(y));
  const long x1 = std::min<long>(long(source.width), long(target.width) - x);
  const long y1 = std::min<long>(long(source.height), long(target.height) - y);
  for (long j = y0; j < y1; ++j) {
    // Index from the row starts: a pointer to column x of a row would point
    // outside the row when x is negative.
    const Colour* src = source.pixels.data() + std::size_t(j) * source.width;
    Colour* dst = target.pixels.data() + std::size_t(j + y) * target.width;
    for (long i = x0; i < x1; ++i) dst[i + x] = over(src[i], dst[i + x]);
  }
}

void fill(Sprite& target, int x, int y, int w, int h, Colour c) {
  // Clamping both ends clips the rectangle; one that lies wholly outside the target runs no
  // iteration.
  for (int j = std::max(0, y); j < std::min<int>(y + h, int(target.height)); ++j)
    for (int i = std::max(0, x); i < std::min<int>(x + w, int(target.width)); ++i) {
      Colour& d = target.pixels[std::size_t(j) * target.width + std::size_t(i)];
      d = over(c, d);
    }
}

Colour dimmed(Colour c) {
  const unsigned r = red(c), g = green(c), b = blue(c);
  const unsigned m = (r + g + b) / 3;
  // The factor is about 0.3, so white becomes (510 * 19662) >> 16 = 153. A premultiplied channel
  // is at most alpha, so the result is at most about 0.6 of alpha and the colour stays validly
  // premultiplied.
  auto dim = [m](unsigned v) { return std::uint8_t(((v + m) * 19662) >> 16); };
  return rgba(dim(r), dim(g), dim(b), alpha(c));
}

Sprite dimmed(const Sprite& s) {
  Sprite out = s;
  for (Colour& c : out.pixels) c = dimmed(c);
  return out;
}

Prop decor_prop(const plan_ns::Decor& d) {
  const Sprite& s = office_art::ART_SPRITES->props[d.kind];
  const int f = plan_ns::footprint(d.kind).h;
  // Art taller than its footprint rises over the tiles behind: y = 2, one row deep and 24 pixels
  // high gives a top at 48 - 24 = 24. The sorting key uses the footprint's last row, where the
  // item stands.
  return {&s, d.x * 16, (d.y + f) * 16 - int(s.height), {std::uint16_t(d.y + f - 1), d.x, 0}};
}

namespace {

// Depends on the numeric order of the kinds: whatever lies between these two constants counts as
// floor.
bool floor_kind(std::uint8_t k) { return k >= plan_ns::ROOM_FLOOR && k <= plan_ns::KITCHEN; }

void floor_pass(Sprite& pic, const plan_ns::FloorPlan& p) {
  const office_art::Art& art = *office_art::ART_SPRITES;
  for (std::uint16_t r = 0; r < p.height; ++r)
    for (std::uint16_t c = 0; c < p.width; ++c) {
      const std::uint8_t k = p.kind({c, r});
      const Sprite* s = &art.outside;
      // A wall tile directly below another uses the second wall picture, so only the top tile of a
      // wall gets the first. Wood and carpet alternate like a chessboard by the parity of column
      // and row; an unlisted kind keeps the outside tile.
      if (k == plan_ns::BACK_WALL) s = &art.wall[r > 0 && p.kind({c, std::uint16_t(r - 1)}) == plan_ns::BACK_WALL ? 1 : 0];
      else if (k == plan_ns::ROOM_FLOOR) s = &art.wood_floor[(c ^ r) % 2];
      else if (k == plan_ns::CORRIDOR) s = &art.carpet[(c ^ r) % 2];
      else if (k == plan_ns::KITCHEN) s = &art.tile_floor;
      blit(pic, *s, c * 16, r * 16);
    }
}

void edge_pass(Sprite& pic, const plan_ns::FloorPlan& p) {
  constexpr Colour EDGE = hex(0x34405e);
  // Outside the plan this yields -1, which is why it returns int and not the tile's byte.
  auto kind = [&](int c, int r) -> int {
    if (c < 0 || r < 0 || c >= p.width || r >= p.height) return -1;
    return p.kind({std::uint16_t(c), std::uint16_t(r)});
  };
  for (int r = 0; r < p.height; ++r)
    for (int c = 0; c < p.width; ++c) {
      const int k = kind(c, r), x = c * 16, y = r * 16;
      if (floor_kind(std::uint8_t(k))) {
        // Without the clamp, -1 would turn into 255 in the cast. The shadow under whatever is not
        // floor is two fills, darker for 3 pixels and fainter for the next 2.
        if (r == 0 || !floor_kind(std::uint8_t(std::max(kind(c, r - 1), 0)))) {
          fill(pic, x, y, 16, 3, rgba(0, 0, 0, 60));
          fill(pic, x, y + 3, 16, 2, rgba(0, 0, 0, 28));
        }
        if (c == 0 || kind(c - 1, r) == plan_ns::NOTHING) fill(pic, x, y, 3, 16, rgba(0, 0, 0, 45));
        if (c == p.width - 1 || kind(c + 1, r) == plan_ns::NOTHING) fill(pic, x + 14, y, 2, 16, rgba(0, 0, 0, 25));
      } else if (k == plan_ns::NOTHING) {
        // An empty tile above a floor tile shows a wall front in its lowest 5 pixels. The fills
        // are opaque, so the darker foot line at row 15 must come after the body.
        const int below = kind(c, r + 1);
        if (below >= 0 && floor_kind(std::uint8_t(below))) {
          fill(pic, x, y + 11, 16, 5, hex(0x222b43));
          fill(pic, x, y + 15, 16, 1, hex(0x1a2134));
          fill(pic, x, y + 10, 16, 1, EDGE);
        }
        const int left = kind(c - 1, r), right = kind(c + 1, r), up = kind(c, r - 1);
        // The test above zero leaves out neighbours beyond the plan, which read as -1, as well as
        // kind 0.
        if (left > 0) fill(pic, x, y, 1, 16, EDGE);
        if (right > 0) fill(pic, x + 15, y, 1, 16, EDGE);
        if (up > 0) fill(pic, x, y, 16, 1, EDGE);
      }
    }
}

void door_pass(Sprite& pic, const plan_ns::FloorPlan& p) {
  for (const auto& room : p.rooms)
    for (int dx = 0; dx < 2; ++dx) {
      // A door spans two tiles. Its sill takes the last 4 pixel rows: a body, a light line painted
      // over the body's top row, and a dark line at the bottom.
      const int x = (room.door.x + dx) * 16, y = room.door.y * 16;
      fill(pic, x, y + 12, 16, 3, hex(0x9aa0aa));
      fill(pic, x, y + 12, 16, 1, hex(0xc9ced6));
      fill(pic, x, y + 15, 16, 1, hex(0x4a4a56));
    }
}

std::vector<Prop> props_of(const plan_ns::FloorPlan& p) {
  const office_art::Art& art = *office_art::ART_SPRITES;
  std::vector<Prop> props;
  for (const auto& d : p.decor) props.push_back(decor_prop(d));
  for (const auto& room : p.rooms) {
    for (const auto& d : room.decor) props.push_back(decor_prop(d));
    for (const auto& desk : room.desks) {
      const std::uint16_t c = desk.area.x, r = desk.area.y;
      const int x0 = c * 16, y0 = r * 16;
      // The desk art ends at the bottom of its second tile row, so its parts sort by that row. The
      // third key stacks them: desk 0, monitor 1, screen 2, lamp 3.
      const auto row = std::uint16_t(r + 1);
      props.push_back({&art.desk, x0, (r + 2) * 16 - int(art.desk.height), {row, c, 0}});
      props.push_back({&art.monitor, x0 + 12, y0 - 8, {row, c, 1}});
      props.push_back({&art.screens[0][0], x0 + 16, y0 - 5, {row, c, 2}});
      props.push_back({&art.lamp[0], x0 + 1, y0 - 4, {row, c, 3}});
      props.push_back({&art.chair, desk.seat.x * 16, (desk.seat.y + 1) * 16 - int(art.chair.height),
                       {desk.seat.y, desk.seat.x, 0}});
    }
  }
  // Props further down the plan come later and cover those behind. With equal keys, plan decor
  // stays before room decor and desks.
  std::stable_sort(props.begin(), props.end(), [](const Prop& a, const Prop& b) { return a.key < b.key; });
  return props;
}

}  // namespace

std::vector<Band> bake(const plan_ns::FloorPlan& p) {
  std::vector<Band> bands;
  if (p.height == 0 || p.width == 0) return bands;
  Sprite pic = Sprite::blank(std::size_t(p.width) * 16, std::size_t(p.height) * 16);
  floor_pass(pic, p);
  edge_pass(pic, p);
  door_pass(pic, p);
  for (const Prop& prop : props_of(p)) blit(pic, *prop.sprite, prop.x, prop.y);
  // A plan of 70 rows gives bands starting at 0, 32 and 64 with 32, 32 and 6 rows.
  for (std::uint16_t first = 0; first < p.height; first = std::uint16_t(first + 32)) {
    const auto rows = std::uint16_t(std::min<int>(32, p.height - first));
    bands.push_back({Sprite::crop(pic, 0, std::size_t(first) * 16, pic.width, std::size_t(rows) * 16), first, rows});
    // Leaving here keeps the 16-bit counter from wrapping: at height 65535 the last band starts at
    // 65504, and adding 32 would give 0 and loop forever.
    if (p.height - first <= 32) break;
  }
  return bands;
}

}  // namespace tarnwick::office_pixels
