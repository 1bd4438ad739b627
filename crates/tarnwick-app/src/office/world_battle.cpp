// The battle world: a battlefield of tanks among trees, one tank per desk;
// working tanks drive down their lanes.

#include <tarnwick_app/office/office_world.hpp>

#include <cmath>

#include <tarnwick_app/office/office_iso.hpp>
#include <tarnwick_app/office/office_view/screen.hpp>

namespace tarnwick::office_world {

std::vector<std::pair<std::uint32_t, std::uint32_t>> battle_trees(const std::vector<WorldSlot>& slots) {
  const auto [C, R] = grid_size(slots);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (std::uint32_t i = 0; i < 3 * C; ++i)
    for (std::uint32_t j = 0; j < 3 * R; ++j) {
      // The hash depends on the tile alone, so a tree keeps its place between frames; about one
      // tile in ten passes.
      if (h01(j * 668265263u + i * 374761393u + 14331526u) <= 0.9f) continue;
      bool lane = false;
      // A desk in cell (0, 0) keeps tiles (1, 1), (2, 1) and (3, 1) free, the tank's own tile and
      // the two ahead of it. In the last column the third tile lies off the grid and matches
      // nothing.
      for (const auto& s : slots)
        if (j == 3u * s.cell.second + 1 && 3u * s.cell.first + 1 <= i && i <= 3u * s.cell.first + 3) lane = true;
      if (!lane) out.emplace_back(i, j);
    }
  return out;
}

std::vector<Hit> paint_battle(ImDrawList* draw, const ImRect& r, const std::vector<WorldSlot>& slots, double time) {
  const auto pal = office_view::palette();
  rect(draw, r.Min, r.Max, theme::rgb(0x11140d));
  const auto [C, R] = grid_size(slots);
  // Each cell is 3 x 3 tiles. As g is 28u, a tile is a diamond 28u wide and 14u high, which the
  // 14u and 7u offsets below fill.
  const Geometry geo = geometry(r, float(3 * C), float(3 * R), 1.1785714f, 1, 0.71428573f, 28);
  const float u = geo.u;
  const float n = float(3 * C), m = float(3 * R);
  // Whole numbers are tile centres, so the half steps reach the outer edges of the border tiles.
  const ImVec2 L = geo.at(-0.5f, m - 0.5f), B = geo.at(n - 0.5f, m - 0.5f), Q = geo.at(n - 0.5f, -0.5f),
               T = geo.at(-0.5f, -0.5f);
  quad(draw, L, B, ImVec2(B.x, B.y + 6 * u), ImVec2(L.x, L.y + 6 * u), theme::rgb(0x302e29));
  quad(draw, B, Q, ImVec2(Q.x, Q.y + 6 * u), ImVec2(B.x, B.y + 6 * u), theme::rgb(0x252420));
  quad(draw, T, Q, B, L, theme::rgb(0x4f5d3a));
  for (std::uint32_t i = 0; i < 3 * C; ++i)
    for (std::uint32_t j = 0; j < 3 * R; ++j) {
      const float v = h01(1921613488u + i * 374761393u + j * 668265263u);
      std::optional<theme::Rgba> colour;
      if (v > 0.82f) colour = theme::rgb(0x5f5b51);
      else if ((i + j) % 2 == 1) colour = theme::rgb(0x56653f);
      // Tiles without a colour let the large ground quad show through, which makes the other half
      // of the chequer.
      if (!colour) continue;
      const ImVec2 c = geo.at(float(i), float(j));
      quad(draw, ImVec2(c.x, c.y - 7 * u), ImVec2(c.x + 14 * u, c.y), ImVec2(c.x, c.y + 7 * u), ImVec2(c.x - 14 * u, c.y), *colour);
    }
  std::vector<tarnwick_core::office::Cell> cells;
  // Runs parallel to `cells`: a value of 0 or more is a slot index, -1 is a tree. Both lists must
  // grow together.
  std::vector<long> what;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    // The tank stands on the middle tile of its block: cell (2, 1) becomes tile (7, 4).
    cells.emplace_back(std::uint16_t(3 * slots[i].cell.first + 1), std::uint16_t(3 * slots[i].cell.second + 1));
    what.push_back(long(i));
  }
  for (auto [i, j] : battle_trees(slots)) {
    cells.emplace_back(std::uint16_t(i), std::uint16_t(j));
    what.push_back(-1);
  }
  std::vector<Hit> hits;
  // Trees and tanks share one depth order, so a near tree can cover a tank behind it and the other
  // way round.
  for (std::size_t k : office_iso::by_depth(cells)) {
    const ImVec2 c = geo.at(cells[k].first, cells[k].second);
    if (what[k] < 0) {
      box(draw, theme::rgb(0x2f3d24), theme::rgb(0x24301b), theme::rgb(0x1c2615), c.x, c.y - 2.5f * u, 5 * u, 2.5f * u, 4 * u);
      box(draw, theme::rgb(0x3b4c2c), theme::rgb(0x2f3d24), theme::rgb(0x24301b), c.x, c.y - 8.5f * u, 3 * u, 1.5f * u, 6 * u);
      continue;
    }
    const std::size_t i = std::size_t(what[k]);
    const WorldSlot& s = slots[i];
    const bool stopped = s.desk->stopped & 1;
    const std::uint8_t screen = s.desk->screen;
    float x = c.x, y = c.y;
    if (screen == office_view::CODE) {
      // The fraction climbs from 0 to 1 every two seconds, then the tank jumps back to its start.
      // At time 3 it is 0.5, a shift of 4u right and 2u down, along the slope of the tile columns.
      // The floor is taken in double, since a large time in float would lose the fraction.
      const float f = float(time / 2 - std::floor(time / 2));
      x += 8 * u * f, y += 4 * u * f;
    }
    // A working or finished tank, or one whose bubble asks for something, gets the lighter top.
    const bool lit = screen == office_view::CODE || screen == office_view::DONE ||
                     s.desk->bubble == office_view::Bubble::Permission || s.desk->bubble == office_view::Bubble::Question;
    const theme::Rgba top = faded(lit ? theme::rgb(0x7a7f62) : theme::rgb(0x55574a), stopped);
    const theme::Rgba left = faded(theme::rgb(0x575b45), stopped), right = faded(theme::rgb(0x474a38), stopped);
    box(draw, top, left, right, x, y, 10 * u, 5 * u, 5 * u);
    if (auto stripe = project_colour(s))
      quad(draw, ImVec2(x - 9 * u, y - 3.5f * u), ImVec2(x - u, y + 0.5f * u), ImVec2(x - u, y + 2.5f * u),
           ImVec2(x - 9 * u, y - 1.5f * u), faded(*stripe, stopped));
    box(draw, top, left, right, x, y - 5.5f * u, 5 * u, 2.5f * u, 4 * u);
    rect(draw, ImVec2(x + 4 * u, y - 9 * u), ImVec2(x + 13 * u, y - 7 * u), faded(theme::rgb(0x474a38), stopped));
    // Two zigzag marks of three strips each, placed beyond the end of the barrel at x + 13u.
    if (screen == office_view::CODE)
      for (ImVec2 P : {ImVec2(x + 16 * u, y + 5 * u), ImVec2(x + 22 * u, y + 8 * u)}) {
        rect(draw, P, ImVec2(P.x + 3 * u, P.y + u), pal.accent);
        rect(draw, ImVec2(P.x + 2 * u, P.y + u), ImVec2(P.x + 4 * u, P.y + 2 * u), pal.accent);
        rect(draw, ImVec2(P.x, P.y + 2 * u), ImVec2(P.x + 3 * u, P.y + 3 * u), pal.accent);
      }
    if (screen == office_view::DONE) {
      rect(draw, ImVec2(x - 12 * u, y - 17 * u), ImVec2(x - 11 * u, y - 3 * u), theme::rgb(0xd9d4c7));
      rect(draw, ImVec2(x - 11 * u, y - 17 * u), ImVec2(x - 3 * u, y - 12 * u), pal.green);
      rect(draw, ImVec2(x - 11 * u, y - 12 * u), ImVec2(x - 6 * u, y - 11 * u), pal.green);
    }
    if (screen == office_view::FAILED) office_iso::smoke(draw, x, y - 11 * u, u);
    // Built from the shifted x and y, so the clickable area drives along with the tank. The index
    // is the slot's, not the position in the depth order.
    hits.push_back({ImRect(ImVec2(x - 13 * u, y - 17 * u), ImVec2(x + 13 * u, y + 5 * u)), i});
  }
  return hits;
}

}  // namespace tarnwick::office_world
