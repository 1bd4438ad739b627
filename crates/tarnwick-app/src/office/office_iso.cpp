/*
 * Computes the paint order, corner points and squares for simple shapes in the office's isometric
 * scenes. Sorting yields indices and leaves the cells alone, while the drawing calls append filled
 * shapes to the caller's draw list, where later ones cover earlier ones.
 */
#include <tarnwick_app/office/office_iso.hpp>

#include <algorithm>
#include <numeric>

namespace tarnwick::office_iso {

// Cells (2,0), (0,1), (1,1) have sums 2, 1, 2 and give the order 1, 0, 2: ties keep their input
// order.
std::vector<std::size_t> by_depth(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& cells) {
  std::vector<std::size_t> order(cells.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return unsigned(cells[a].first) + cells[a].second < unsigned(cells[b].first) + cells[b].second;
  });
  return order;
}

// Screen y grows downwards, so height is subtracted. With centre (0, 0), hw 2, hh 1 and h 3, the
// top diamond spans y -4 to -2.
std::array<std::array<ImVec2, 4>, 3> iso_box_faces(float cx, float cy, float hw, float hh, float h) {
  return {{{ImVec2(cx - hw, cy), ImVec2(cx, cy + hh), ImVec2(cx, cy + hh - h), ImVec2(cx - hw, cy - h)},
           {ImVec2(cx, cy + hh), ImVec2(cx + hw, cy), ImVec2(cx + hw, cy - h), ImVec2(cx, cy + hh - h)},
           {ImVec2(cx, cy - h - hh), ImVec2(cx + hw, cy - h), ImVec2(cx, cy - h + hh), ImVec2(cx - hw, cy - h)}}};
}

void iso_box(ImDrawList* draw, const std::array<ImU32, 3>& colours, float cx, float cy, float hw, float hh, float h) {
  auto faces = iso_box_faces(cx, cy, hw, hh, h);
  // The faces run left, right, top but the colours top, left, right, hence the shifted indices.
  draw->AddConvexPolyFilled(faces[0].data(), 4, colours[1]);
  draw->AddConvexPolyFilled(faces[1].data(), 4, colours[2]);
  draw->AddConvexPolyFilled(faces[2].data(), 4, colours[0]);
}

void smoke(ImDrawList* draw, float x, float y, float u) {
  // Premultiplied (96, 96, 102, 204) and (154, 27, 27, 178) as straight colours.
  const ImU32 grey = IM_COL32(120, 120, 128, 204), red = IM_COL32(221, 39, 39, 178);
  // Each square is 4u wide and starts 4u above the last, so they touch: with u = 2 and y = 100 the
  // tops are 100, 92, 84 and 76.
  const std::array<std::pair<ImVec2, ImU32>, 4> squares = {{{ImVec2(x - 2 * u, y), grey},
                                                            {ImVec2(x - 0.20458364f * u, y - 4 * u), red},
                                                            {ImVec2(x - 4.876773f * u, y - 8 * u), grey},
                                                            {ImVec2(x + 0.8139999f * u, y - 12 * u), red}}};
  for (const auto& [at, colour] : squares) draw->AddRectFilled(at, ImVec2(at.x + 4 * u, at.y + 4 * u), colour);
}

}  // namespace tarnwick::office_iso
