// The orbital world: a space station of modules joined by tubes under a
// starry sky, a planet in the corner.

#include <tarnwick_app/office/office_world.hpp>

#include <cmath>

#include <tarnwick_app/office/office_iso.hpp>
#include <tarnwick_app/office/office_view/screen.hpp>
#include <tarnwick_core/model/model.hpp>

namespace tarnwick::office_world {

std::vector<Hit> paint_orbital(ImDrawList* draw, const ImRect& r, const std::vector<WorldSlot>& slots, double time) {
  const auto pal = office_view::palette();
  const float p = r.GetHeight() / 184;
  rect(draw, r.Min, r.Max, theme::rgb(0x05060b));
  // The seeds are fixed, so the sky stands still; each fifth star is brighter.
  for (std::uint32_t k = 0; k < 90; ++k) {
    const float x = r.Min.x + h01(k * 374761393u + 2297337270u) * r.GetWidth();
    const float y = r.Min.y + h01(k * 374761393u + 2965602533u) * r.GetHeight();
    // Stars scale with the scene but never get smaller than one pixel.
    const float side = std::max(p, 1.0f);
    rect(draw, ImVec2(x, y), ImVec2(x + side, y + side), k % 5 == 0 ? theme::rgb(0xe4e4e7) : pal.text3);
  }
  // The planet: a quarter ellipse, its darker face leaving a rim along the bottom.
  std::vector<ImVec2> a{ImVec2(r.Max.x, r.Max.y - 40 * p)}, b;
  // The arc runs from the bottom right corner (k = 0) to a point 64p left and 40p up (k = 12).
  // Together with the centre already in `a` it closes a convex shape, as the fill needs.
  for (int k = 0; k <= 12; ++k) {
    const float ang = float(k) / 12 * float(M_PI) / 2;
    a.emplace_back(r.Max.x - 64 * p * std::sin(ang), r.Max.y - 40 * p + 40 * p * std::cos(ang));
  }
  // Cutting the copy off 3p above the bottom lets the lighter shape, drawn first, show as the rim.
  for (ImVec2 v : a) b.emplace_back(v.x, std::min(v.y, r.Max.y - 3 * p));
  draw->AddConvexPolyFilled(a.data(), int(a.size()), theme::rgb(0x4c3f5e).u32());
  draw->AddConvexPolyFilled(b.data(), int(b.size()), theme::rgb(0x2c2438).u32());

  const auto [C, R] = grid_size(slots);
  const Geometry geo = geometry(r, float(C), float(R), 0.60294117f, 0.47058824f, 0.45588234f, 68);
  const float u = geo.u;
  // Tubes and modules both take their position from here, so the tubes end at the modules' base
  // centres.
  auto centre = [&](const WorldSlot& s) {
    const ImVec2 at = geo.at(s.cell.first, s.cell.second);
    return ImVec2(at.x, at.y + 2 * u);
  };
  // Tubes between neighbouring modules of one project.
  for (std::size_t i = 0; i < slots.size(); ++i)
    for (std::size_t j = i + 1; j < slots.size(); ++j) {
      const auto &a1 = slots[i], &b1 = slots[j];
      if (a1.desk->session->project_id != b1.desk->session->project_id) continue;
      const int dc = std::abs(int(a1.cell.first) - int(b1.cell.first)), dr = std::abs(int(a1.cell.second) - int(b1.cell.second));
      // Only cells that share a side are joined: (0, 0) and (1, 0) give 1, the diagonal (0, 0) and
      // (1, 1) gives 2 and is passed over.
      if (dc + dr != 1) continue;
      const ImVec2 p0 = centre(a1), p1 = centre(b1);
      // Drawn before the modules, which then cover the tube's ends.
      draw->AddLine(p0, p1, theme::rgb(0x565d6b).u32(), 2 * u);
      // Seven joints at even sixths, both ends included; k = 3 is the middle.
      for (int k = 0; k <= 6; ++k) {
        const float f = float(k) / 6;
        const ImVec2 m(p0.x + (p1.x - p0.x) * f, p0.y + (p1.y - p0.y) * f);
        rect(draw, ImVec2(m.x - u, m.y - u), ImVec2(m.x + u, m.y + u), theme::rgb(0x8a909c));
      }
    }
  std::vector<tarnwick_core::office::Cell> cells;
  // One cell per slot in the same order, so an index from by_depth is also the slot index.
  for (const auto& s : slots) cells.push_back(s.cell);
  std::vector<Hit> hits;
  for (std::size_t i : office_iso::by_depth(cells)) {
    const WorldSlot& s = slots[i];
    const bool stopped = s.desk->stopped & 1;
    const ImVec2 c = centre(s);
    const float x = c.x, y = c.y;
    // Unsigned arithmetic wraps by rule, so the seed is the same on each frame and the windows do
    // not flicker by themselves.
    const std::uint32_t s0 = session_hash(s.desk->session->id) * 374761393u;
    box(draw, faded(theme::rgb(0xc9ced6), stopped), faded(theme::rgb(0x8a909c), stopped), faded(theme::rgb(0x6b7280), stopped),
        x, y, 16 * u, 8 * u, 18 * u);
    // The left face is 18u high; the band starts 1.44u below its top edge and is 3.24u deep,
    // parallel to that edge.
    if (auto band = project_colour(s))
      quad(draw, ImVec2(x - 16 * u, y - 16.56f * u), ImVec2(x, y - 8.56f * u), ImVec2(x, y - 5.32f * u),
           ImVec2(x - 16 * u, y - 13.32f * u), faded(*band, stopped));
    for (int w = 0; w < 3; ++w) {
      // Windows sit on the right face, counted from the front corner outwards; the last spans 0.72
      // to 0.92 of the face's width.
      const float f = 0.12f + 0.3f * float(w), g = f + 0.2f;
      const theme::Rgba light = faded(window_light(h01(s0 + std::uint32_t(w) * 668265263u - 946475218u), s.desk->screen, time), stopped);
      quad(draw, ImVec2(x + 16 * u * f, y - 2.8f * u - 8 * u * f), ImVec2(x + 16 * u * g, y - 2.8f * u - 8 * u * g),
           ImVec2(x + 16 * u * g, y + 3.5f * u - 8 * u * g), ImVec2(x + 16 * u * f, y + 3.5f * u - 8 * u * f), light);
    }
    // The mast's foot is at y - 26u, the back corner of the roof: 18u of height plus 8u of half
    // depth.
    rect(draw, ImVec2(x - u, y - 30 * u), ImVec2(x + u, y - 26 * u), faded(theme::rgb(0x8a909c), stopped));
    if (s.desk->screen == office_view::DONE || s.desk->screen == office_view::FAILED)
      rect(draw, ImVec2(x - 2 * u, y - 33 * u), ImVec2(x + 2 * u, y - 30 * u),
           s.desk->screen == office_view::DONE ? pal.green : pal.red);
    if (s.desk->screen == office_view::FAILED) office_iso::smoke(draw, x + 10 * u, y - 26 * u, u);
    // Reaches up to the lamp's top even when no lamp is drawn, so the clickable area keeps its
    // size when the screen changes.
    hits.push_back({ImRect(ImVec2(x - 16 * u, y - 33 * u), ImVec2(x + 16 * u, y + 8 * u)), i});
  }
  return hits;
}

}  // namespace tarnwick::office_world
