// The city world: a night city of towers, one per desk, on blocks between
// roads, with low filler blocks, grass, two parked cars and a few stars.

#include <tarnwick_app/office/office_world.hpp>

#include <cmath>

#include <tarnwick_app/office/office_iso.hpp>
#include <tarnwick_app/office/office_view/screen.hpp>
#include <tarnwick_core/model/model.hpp>

namespace tarnwick::office_world {
namespace {

// Depends on the tile alone, so the ground pass and the filler pass agree on which tiles are
// grass; about two in five are.
bool grass(std::uint32_t i, std::uint32_t j) { return h01(3828895450u + i * 374761393u + j * 668265263u) > 0.6f; }

}  // namespace

std::vector<Hit> paint_city(ImDrawList* draw, const ImRect& r, const std::vector<WorldSlot>& slots, double time) {
  const auto pal = office_view::palette();
  const float p = r.GetHeight() / 184;
  rect(draw, r.Min, r.Max, theme::rgb(0x0b1024));
  for (std::uint32_t k = 0; k < 24; ++k) {
    // Fixed seeds keep each star at the same relative place in every frame; the y range holds them
    // in the top 40 / 184 of the scene.
    const float x = r.Min.x + h01(k * 374761393u + 2109475379u) * r.GetWidth();
    const float y = r.Min.y + h01(k * 374761393u + 2777740642u) * 40 * p;
    const float side = std::max(p, 1.0f);
    rect(draw, ImVec2(x, y), ImVec2(x + side, y + side), pal.text3);
  }
  const auto [C, R] = grid_size(slots);
  const Geometry geo = geometry(r, float(C), float(R), 1, 0.6666667f, 0.6875f, 96);
  const float u = geo.u;
  // A cell is two block tiles and one road tile, and the last road is left out. Two columns give 5
  // tiles: 0 and 1 block, 2 road, 3 and 4 block.
  const std::uint32_t ti = slots.empty() ? 2 : 3 * C - 1, tj = slots.empty() ? 2 : 3 * R - 1;
  // Three tiles make one cell step, so tile 3 falls exactly on cell 1. With g = 96u a tile is 32u
  // wide and 16u high.
  auto tile_point = [&](float i, float j) { return geo.at(i / 3, j / 3); };
  for (std::uint32_t i = 0; i < ti; ++i)
    for (std::uint32_t j = 0; j < tj; ++j) {
      const ImVec2 c = tile_point(float(i), float(j));
      const bool road = i % 3 == 2 || j % 3 == 2;
      const theme::Rgba colour = road ? theme::rgb(0x2a2a33) : grass(i, j) ? theme::rgb(0x2f4a2c) : theme::rgb(0x3a3a44);
      quad(draw, ImVec2(c.x, c.y - 8 * u), ImVec2(c.x + 16 * u, c.y), ImVec2(c.x, c.y + 8 * u), ImVec2(c.x - 16 * u, c.y), colour);
      // Lane marks go on the roads between columns, but not where a road between rows crosses
      // them.
      if (i % 3 == 2 && j % 3 != 2) rect(draw, ImVec2(c.x - u, c.y - u), ImVec2(c.x + 2 * u, c.y), pal.text3);
    }
  // The outer edges lie half a tile, a sixth of a cell, beyond the first and last tile centres.
  // The last row's tile is 3R - 2, so its edge is (3R - 1.5) / 3 = R - 0.5.
  const ImVec2 L = geo.at(-1.0f / 6, float(R) - 0.5f), B = geo.at(float(C) - 0.5f, float(R) - 0.5f),
               Q = geo.at(float(C) - 0.5f, -1.0f / 6);
  quad(draw, L, B, ImVec2(B.x, B.y + 6 * u), ImVec2(L.x, L.y + 6 * u), theme::rgb(0x1f1f26));
  quad(draw, B, Q, ImVec2(Q.x, Q.y + 6 * u), ImVec2(B.x, B.y + 6 * u), theme::rgb(0x17171d));
  auto car = [&](float i, float j) {
    const ImVec2 c = tile_point(i, j);
    box(draw, theme::rgb(0x8a8a94), theme::rgb(0x5c6370), theme::rgb(0x4a4f5c), c.x, c.y - u, 5 * u, 3 * u, 3 * u);
  };
  // A second column is needed, as a single one has no road at tile 2. The car is drawn before the
  // towers, so a tower that overlaps it covers it.
  if (!slots.empty() && 3 * C - 1 > 2) car(2, 0.3f * float(3 * R - 1));
  if (!slots.empty() && 3 * R - 1 > 2) car(0.7f * float(3 * C - 1), 2);
  // Towers and filler blocks in one depth order, desks first.
  std::vector<tarnwick_core::office::Cell> cells;
  std::vector<long> what;  // >= 0: a desk's slot; -1: a filler block
  for (std::size_t i = 0; i < slots.size(); ++i) {
    // The tower takes the first tile of its block, which is the same point as its cell in geo.at.
    cells.emplace_back(std::uint16_t(3 * slots[i].cell.first), std::uint16_t(3 * slots[i].cell.second));
    what.push_back(long(i));
  }
  if (!slots.empty())
    for (std::uint32_t i = 0; i < ti; ++i)
      for (std::uint32_t j = 0; j < tj; ++j) {
        // Fillers keep off the roads, off the tower's tile of each block (even in a cell without a
        // desk) and off the grass.
        if (i % 3 == 2 || j % 3 == 2 || (i % 3 == 0 && j % 3 == 0) || grass(i, j)) continue;
        if (h01(14331526u + i * 374761393u + j * 668265263u) <= 0.75f) continue;
        cells.emplace_back(std::uint16_t(i), std::uint16_t(j));
        what.push_back(-1);
      }
  std::vector<Hit> hits;
  for (std::size_t k : office_iso::by_depth(cells)) {
    if (what[k] < 0) {
      const ImVec2 c = tile_point(cells[k].first, cells[k].second);
      box(draw, theme::rgb(0x4a4f5c), theme::rgb(0x353b49), theme::rgb(0x2c3140), c.x, c.y - u, 10 * u, 5 * u, 8 * u);
      continue;
    }
    const std::size_t i = std::size_t(what[k]);
    const WorldSlot& s = slots[i];
    const bool stopped = s.desk->stopped & 1;
    // Height and windows derive from the session id, so a tower keeps its look when its desk moves
    // to another cell.
    const std::uint32_t H = session_hash(s.desk->session->id);
    const ImVec2 at = geo.at(s.cell.first, s.cell.second);
    const float x = at.x, y = at.y + 0.5f * u;
    // Between 26u and 52u; a hash of 0.5 gives 39u.
    const float h = (h01(H * 374761393u + 382889545u) * 26 + 26) * u;
    // The back corner of the roof, the highest point of the tower itself; mast, lamp and hit area
    // are measured from it.
    const float T = y - h - 6.5f * u;
    box(draw, faded(theme::rgb(0x5c6370), stopped), faded(theme::rgb(0x3a4150), stopped), faded(theme::rgb(0x2e3442), stopped),
        x, y, 13 * u, 6.5f * u, h);
    // The band covers the top 8 % of the left face, following its slant.
    if (auto band = project_colour(s))
      quad(draw, ImVec2(x - 13 * u, y - h), ImVec2(x, y + 6.5f * u - h), ImVec2(x, y + 6.5f * u - 0.92f * h),
           ImVec2(x - 13 * u, y - 0.92f * h), faded(*band, stopped));
    for (int f = 0; f < 5; ++f)
      for (int w = 0; w < 3; ++w) {
        const std::uint32_t seed = H * 374761393u + std::uint32_t(f) * 2004795789u + std::uint32_t(w) * 668265263u;
        const float a0 = 0.1f + 0.3f * float(w), a1 = 0.3f + 0.3f * float(w);
        // Measured down from the roof edge. The lowest floor spans 0.80h to 0.88h, so the windows
        // end above the ground.
        const float d0 = 0.16f * float(f + 1) * h, d1 = d0 + 0.08f * h;
        // Left face from its outer corner (x - 13u, y) to the front corner (x, y + 6.5u).
        auto left = [&](float t, float down) { return ImVec2(x - 13 * u + 13 * u * t, y - h + 6.5f * u * t + down); };
        quad(draw, left(a0, d0), left(a1, d0), left(a1, d1), left(a0, d1),
             faded(window_light(h01(seed - 946475218u), s.desk->screen, time), stopped));
        // Mirrors the left face: t = 0 is the outer corner (x + 13u), t = 1 the front corner. A
        // different seed offset below keeps the two faces from showing the same pattern.
        auto right = [&](float t, float down) { return ImVec2(x + 13 * u - 13 * u * t, y - h + 6.5f * u * t + down); };
        quad(draw, right(a0, d0), right(a1, d0), right(a1, d1), right(a0, d1),
             faded(window_light(h01(seed + 1921613488u), s.desk->screen, time), stopped));
      }
    if (s.desk->screen == office_view::DONE || s.desk->screen == office_view::FAILED) {
      rect(draw, ImVec2(x - u, T - 5 * u), ImVec2(x + u, T + u), faded(theme::rgb(0x8a8a94), stopped));
      // The lamp keeps its full colour on a stopped desk, while the mast under it is faded.
      rect(draw, ImVec2(x - 2 * u, T - 8 * u), ImVec2(x + 2 * u, T - 5 * u),
           s.desk->screen == office_view::DONE ? pal.green : pal.red);
      if (s.desk->screen == office_view::FAILED) office_iso::smoke(draw, x + 4 * u, T + 2 * u, u);
    }
    hits.push_back({ImRect(ImVec2(x - 13 * u, T - 8 * u), ImVec2(x + 13 * u, y + 6.5f * u)), i});
  }
  return hits;
}

}  // namespace tarnwick::office_world
