/*
 * Turns desk counts into a tile grid: room_of sizes the rooms, plan packs them into rows, and the
 * place_ helpers paint tile kinds and collect desks, furniture and spots. The grid starts as
 * NOTHING, and what stays unpainted ends up solid, which is how the outer edges and the walls
 * between rooms arise. Decor is blocked once the pieces are all listed, and the free lounge tiles
 * are taken last because they depend on both the solid map and the spots. path and walkable read
 * the finished plan without changing it.
 */
#include <tarnwick_core/office/office_plan.hpp>

#include <algorithm>
#include <array>
#include <deque>

namespace tarnwick_core::office_plan {
namespace {

// Indexed by DecorKind, so the order must follow that enum: entry 11, {3, 1}, belongs to COUNTER.
constexpr std::array<Footprint, DECOR_KINDS> FOOTPRINTS = {{{2, 2}, {1, 1}, {1, 1}, {2, 1}, {1, 1}, {1, 1}, {2, 1},
                                                             {2, 1}, {1, 2}, {1, 2}, {2, 2}, {3, 1}, {1, 1}, {1, 1}}};
/// The wall piece of room i (by i mod 3) and its width.
constexpr std::array<std::uint8_t, 3> WALL_PIECES = {WALL_CLOCK, PAINTING, WINDOW};

/// Desk counts above this are planned as this many: a room stays within
/// the 16-bit grid whatever a caller passes.
constexpr std::uint64_t MOST_DESKS = 4096;

// Clamps instead of wrapping: -5 becomes 0 and 70000 becomes 65535.
std::uint16_t u16(long v) { return std::uint16_t(std::clamp<long>(v, 0, 0xffff)); }

/// The grid under construction.
struct Grid {
  FloorPlan& p;
  // Both ends are inclusive here, while block takes a size. Tiles off the grid are skipped, so a
  // plan whose size was clamped to 16 bits still writes inside its arrays.
  void fill(long x0, long x1, long y0, long y1, std::uint8_t kind) {
    for (long y = y0; y <= y1; ++y)
      for (long x = x0; x <= x1; ++x)
        if (x >= 0 && y >= 0 && x < p.width && y < p.height) p.tiles[std::size_t(y) * p.width + std::size_t(x)] = kind;
  }
  void block(long x0, long y0, long w, long h) {
    for (long y = y0; y < y0 + h; ++y)
      for (long x = x0; x < x0 + w; ++x)
        if (x >= 0 && y >= 0 && x < p.width && y < p.height) p.solid[std::size_t(y) * p.width + std::size_t(x)] = true;
  }
};

struct Room {
  std::uint64_t desks = 0;
  long columns = 1, width = 7, depth = 9;
};

// Up to three desks stand side by side and further ones start new rows, rounded up. Five desks
// give 3 columns and (5 + 3 - 1) / 3 = 2 rows, so 15 x 13 tiles; no desks give the size of one, 7
// x 9.
Room room_of(std::uint64_t n) {
  n = std::min(n, MOST_DESKS);
  Room r;
  r.desks = n;
  r.columns = n == 0 ? 1 : long(std::min<std::uint64_t>(n, 3));
  const long rows = long((std::max<std::uint64_t>(n, 1) + std::uint64_t(r.columns) - 1) / std::uint64_t(r.columns));
  r.width = 4 * r.columns + 3;
  r.depth = 4 * rows + 5;
  return r;
}

// The depth passed in is that of the deepest room in the row, so a shallower room gets extra floor
// and its door still meets the corridor below. The first and last columns, and the bottom row
// beside the door, stay unpainted and so become walls.
void place_room(Grid& g, RoomPlan& out, const Room& r, std::size_t index, long x, long y, long depth) {
  const long c = r.columns, w = r.width;
  g.fill(x + 1, x + 4 * c + 1, y + 1, y + 2, BACK_WALL);
  g.fill(x + 1, x + 4 * c + 1, y + 3, y + depth - 2, ROOM_FLOOR);
  g.fill(x + 2 * c, x + 2 * c + 1, y + depth - 1, y + depth - 1, ROOM_FLOOR);
  out.door = {u16(x + 2 * c), u16(y + depth - 1)};
  for (std::uint64_t k = 0; k < r.desks; ++k) {
    // Cells are 4 x 4 but only the upper-left 3 x 2 is blocked, which leaves the seat and the
    // aisles walkable. With 3 columns, k = 4 is column 1, row 1: cell (x+6, y+8), seat (x+7,
    // y+10).
    const long ox = x + 2 + 4 * long(k % std::uint64_t(c)), oy = y + 4 + 4 * long(k / std::uint64_t(c));
    out.desks.push_back({{u16(ox), u16(oy), 4, 4}, {u16(ox + 1), u16(oy + 2)}});
    g.block(ox, oy, 3, 2);
  }
  out.decor.push_back({u16(x + 1), u16(y + 1), BOOKSHELF});
  const std::uint8_t piece = WALL_PIECES[index % 3];
  const long cw = FOOTPRINTS[piece].w;
  // The piece starts right of the badge, which covers x+4 and x+5. A 7-wide room has space for
  // neither piece nor plant; an 11-wide one fits a clock and a plant, but a WINDOW, being 2 wide,
  // pushes the plant to x+10, past the last column x+9.
  const bool placed = x + cw + 6 <= x + w - 2;
  if (placed) out.decor.push_back({u16(x + 7), u16(y + 1), piece});
  const long p = placed ? x + cw + 8 : x + 7;
  if (p <= x + w - 2) out.decor.push_back({u16(p), u16(y + 1), PLANT});
  out.rect = {u16(x), u16(y), u16(w), u16(depth)};
  out.badge = {u16(x + 4), u16(y + 1), 2, 2};
}

void place_lounge(Grid& g, FloorPlan& p, long t, bool no_rooms) {
  const long W = p.width;
  if (no_rooms) g.fill(1, W - 2, 1, 2, BACK_WALL);
  g.fill(1, W - 2, t, t + 4, CORRIDOR);
  g.fill(1, W - 2, t + 5, t + 6, KITCHEN);
  // Sofa groups are 8 tiles wide, with at least one, centred by the margin. A width of 18 gives
  // one group at margin 4; 27 gives two at margin 5.
  const long groups = std::max<long>(std::max<long>(W - 8, 0) / 8, 1);
  const long margin = (W - 1 - 8 * groups) / 2;
  for (long gi = 0; gi < groups; ++gi) {
    const long x0 = margin + 8 * gi;
    p.decor.push_back({u16(x0 + 3), u16(t + 2), CABINET});
    p.decor.push_back({u16(x0 + 3), u16(t), SOFA_FRONT});
    p.decor.push_back({u16(x0 + 1), u16(t + 2), SOFA_LEFT});
    p.decor.push_back({u16(x0 + 6), u16(t + 2), SOFA_RIGHT});
    p.decor.push_back({u16(x0 + 3), u16(t + 4), SOFA_BACK});
    const float fx = float(x0), ft = float(t);
    // The drawn position lies on the sofa, which is solid, so each seat also names a walkable tile
    // next to it where the path ends.
    p.spots.push_back({fx + 3.5f, ft, {u16(x0 + 3), u16(t + 1)}, 0, 0, true});
    p.spots.push_back({fx + 1, ft + 2.5f, {u16(x0 + 2), u16(t + 2)}, 3, 0, true});
    p.spots.push_back({fx + 6, ft + 2.5f, {u16(x0 + 5), u16(t + 2)}, 2, 0, true});
    p.spots.push_back({fx + 3.5f, ft + 4, {u16(x0 + 2), u16(t + 4)}, 1, 0, true});
  }
  p.decor.push_back({u16(W - 6), u16(t + 6), COOLER});
  p.decor.push_back({u16(W - 5), u16(t + 6), COUNTER});
  p.decor.push_back({1, u16(t + 6), BIN});
  for (long kx : {W - 6, W - 4}) p.spots.push_back({float(kx), float(t + 5), {u16(kx), u16(t + 5)}, 0, 1, false});
  const std::array<std::array<long, 4>, 4> trees = {
      {{1, t, 2, 2}, {1, t + 4, 2, 2}, {W - 2, t, W - 3, 3}, {W - 2, t + 4, W - 3, 3}}};
  for (const auto& [tx, ty, sx, facing] : trees) {
    p.decor.push_back({u16(tx), u16(ty), TREE});
    p.spots.push_back({float(sx), float(ty), {u16(sx), u16(ty)}, std::uint8_t(facing), 2, false});
  }
}

void block_decor(Grid& g, const Decor& d) {
  const Footprint f = FOOTPRINTS[d.kind];
  g.block(d.x, d.y, f.w, f.h);
  // A tree also blocks the tile above its footprint, so nobody walks through its upper part.
  if (d.kind == TREE && d.y > 0) g.block(d.x, d.y - 1, 1, 1);
}

}  // namespace

Footprint footprint(std::uint8_t kind) { return kind < DECOR_KINDS ? FOOTPRINTS[kind] : Footprint{}; }

std::pair<std::uint16_t, std::uint16_t> room_size(std::uint64_t desks) {
  const Room r = room_of(desks);
  return {u16(r.width), u16(r.depth)};
}

FloorPlan plan(std::span<const std::uint64_t> desk_counts, std::uint16_t width) {
  std::vector<Room> rooms;
  for (std::uint64_t n : desk_counts) rooms.push_back(room_of(n));
  // Rows: a room joins the current row while the row stays within the budget.
  const long budget = width < 3 ? 0 : long(width) - 3;
  std::vector<std::vector<std::size_t>> rows;
  long row_width = 0;
  for (std::size_t i = 0; i < rooms.size(); ++i) {
    // A room wider than the whole budget still gets a row of its own, so the plan can come out
    // wider than asked. With width 18 the budget is 15: a 15-wide room fills a row and a following
    // 7-wide one opens the next.
    if (rows.empty() || row_width + rooms[i].width > budget) {
      rows.emplace_back();
      row_width = 0;
    }
    rows.back().push_back(i);
    row_width += rooms[i].width;
  }
  std::vector<long> row_widths, row_depths;
  long widest = 0, t = 0;
  for (const auto& row : rows) {
    long w = 0, d = 0;
    for (std::size_t i : row) {
      w += rooms[i].width;
      d = std::max(d, rooms[i].depth);
    }
    row_widths.push_back(w);
    row_depths.push_back(d);
    widest = std::max(widest, w);
    t += d + 2;
  }
  if (rooms.empty()) t = 3;
  FloorPlan p;
  p.width = u16(std::max<long>(widest + 3, 18));
  p.height = u16(t + 8);
  p.tiles.assign(std::size_t(p.width) * p.height, NOTHING);
  p.solid.assign(p.tiles.size(), false);
  p.rooms.resize(rooms.size());
  Grid g{p};
  const long W = p.width;
  long y = 0;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const long D = row_depths[k];
    long x = 0;
    for (std::size_t i : rows[k]) {
      place_room(g, p.rooms[i], rooms[i], i, x, y, D);
      x += rooms[i].width;
    }
    const long f = row_widths[k];
    // Later rows keep two columns at the right for the passage painted below, which links the
    // corridor above with the one under the row. The first row has no corridor above it and can
    // use that space too.
    const long rem = std::max<long>((k == 0 ? W - 1 : W - 3) - f, 0);
    if (rem >= 2) {
      g.fill(f, f + rem - 1, y + 1, y + 2, BACK_WALL);
      g.fill(f, f + rem - 1, y + 3, y + D - 1, CORRIDOR);
      p.decor.push_back({u16(f), u16(y + 3), TREE});
    }
    if (k > 0) g.fill(W - 3, W - 2, y, y + D - 1, CORRIDOR);
    g.fill(1, W - 2, y + D, y + D + 1, CORRIDOR);
    y += D + 2;
  }
  place_lounge(g, p, t, rooms.empty());
  for (const auto& room : p.rooms)
    for (const Decor& d : room.decor) block_decor(g, d);
  for (const Decor& d : p.decor) block_decor(g, d);
  // This must come before walkable is called, which would otherwise offer wall tiles as places to
  // stroll to.
  for (std::size_t i = 0; i < p.tiles.size(); ++i)
    if (p.tiles[i] == NOTHING || p.tiles[i] == BACK_WALL) p.solid[i] = true;
  p.lounge = {1, u16(t), u16(W - 2), 7};
  p.free = p.walkable(p.lounge);
  return p;
}

std::vector<Tile> FloorPlan::walkable(TileRect rect) const {
  std::vector<Tile> out;
  for (long y = rect.y; y < long(rect.y) + rect.h; ++y)
    for (long x = rect.x; x < long(rect.x) + rect.w; ++x) {
      const Tile tile{u16(x), u16(y)};
      // The bounds are tested first because is_solid indexes without a check.
      if (x >= width || y >= height || is_solid(tile)) continue;
      if (std::any_of(spots.begin(), spots.end(), [&](const Spot& s) { return s.tile == tile; })) continue;
      out.push_back(tile);
    }
  return out;
}

// Breadth-first search with a parent per tile; the neighbour order (up,
// down, left, right) decides between equally short walks.
std::optional<std::vector<Tile>> FloorPlan::path(Tile from, Tile to) const {
  if (from == to) return std::vector<Tile>{};
  // Only the goal has to be walkable; a walk may start on a solid tile.
  if (!inside(from) || !inside(to) || is_solid(to)) return std::nullopt;
  constexpr std::size_t NONE = SIZE_MAX;
  std::vector<std::size_t> parent(tiles.size(), NONE);
  const std::size_t start = index(from), goal = index(to);
  // Being its own parent marks the start as visited, so the search never enters it again.
  parent[start] = start;
  std::deque<std::size_t> queue{start};
  bool found = false;
  while (!queue.empty()) {
    const std::size_t at = queue.front();
    queue.pop_front();
    if (at == goal) {
      found = true;
      break;
    }
    const long x = long(at % width), y = long(at / width);
    const std::array<std::array<long, 2>, 4> next = {{{x, y - 1}, {x, y + 1}, {x - 1, y}, {x + 1, y}}};
    for (const auto& [nx, ny] : next) {
      if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
      const std::size_t n = std::size_t(ny) * width + std::size_t(nx);
      if (parent[n] != NONE || solid[n]) continue;
      // Setting the parent when a tile is queued, not when it is taken out, queues it once and
      // keeps the first, shortest way to it.
      parent[n] = at;
      queue.push_back(n);
    }
  }
  if (!found) return std::nullopt;
  std::vector<Tile> walk;
  for (std::size_t at = goal; at != start; at = parent[at]) walk.push_back({u16(long(at % width)), u16(long(at / width))});
  std::reverse(walk.begin(), walk.end());
  return walk;
}

}  // namespace tarnwick_core::office_plan
