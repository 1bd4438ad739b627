// The graph canvas: the layout drawn at centre + pan + zoom × position,
// panned by dragging, zoomed about the pointer, nodes hovered and selected,
// edges and nodes faded outside the focus, labels within their budget, and
// the hint, legend and zoom boxes over it.

#include <tarnwick_app/kb_view/kb_view.hpp>

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

#include <platform/lang.hpp>
#include <platform/text.hpp>
#include <platform/window/wake.hpp>
#include <tarnwick_app/kb_view_panel/kb_view_panel.hpp>

namespace tarnwick::kb_view {

namespace graph = tarnwick_kb::graph;
using platform::lang::tr;

namespace {

// Colours as 0xRRGGBB, indexed by community bucket. Its length is also the limit in
// community_colour, so adding a colour here gives one more bucket its own.
constexpr std::array<std::uint32_t, 12> PALETTE = {0x60a5fa, 0x34d399, 0xa78bfa, 0xf472b6, 0x22d3ee, 0xa3e635,
                                                   0xfda4af, 0x7dd3fc, 0x5eead4, 0xe879f9, 0xa5b4fc, 0x86efac};
// Used both to measure and to draw text on the canvas. The two must agree, or labels would outgrow
// the boxes that keep them apart.
constexpr float LABEL_POINTS = 11.0f;

// FLT_MAX and 0 turn off the width limit and wrapping, so the result is the size of the text on
// its own lines. The end pointer is passed because a view need not be NUL-terminated.
auto text_size(ImFont* font, float size, std::string_view text) -> ImVec2 {
  return font->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size());
}

// Paints a panel and lays an ImGui item over the same area. It moves the layout cursor to do so,
// and the caller has to place the cursor again before drawing anything else.
void overlay_box(ImRect box, const char* name) {
  const theme::ThemeColors& c = theme::current();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(box.Min, box.Max, c.surface.u32(), 4);
  // The half-pixel inset keeps the border line within the filled box.
  draw->AddRect(ImVec2(box.Min.x + 0.5f, box.Min.y + 0.5f), ImVec2(box.Max.x - 0.5f, box.Max.y - 0.5f), c.border.u32(), 4);
  ImGui::SetCursorScreenPos(box.Min);
  // ImGui does not accept an invisible button of zero size, so each side is at least 1.
  ImGui::InvisibleButton(name, ImVec2(std::max(box.GetWidth(), 1.0f), std::max(box.GetHeight(), 1.0f)));
}

// Shared by legend_rect, which measures the rows, and canvas_ui, which draws them, so the box
// always fits the wording of the current language. canvas_ui picks the symbol by row number, so
// the order here matters.
std::array<std::string_view, 3> legend_rows() {
  return {tr("Symbol", "Símbolo"), tr("File", "Archivo"),
          tr("Size: connections · color: community", "Tamaño: conexiones · color: comunidad")};
}

// The legend's box at the canvas's lower left corner, and the zoom box at its lower right.
ImRect legend_rect(ImFont* font, const ImRect& canvas) {
  // The box must hold the longest row. Its extra width of 34 is the 26 before the text, where the
  // symbol stands, plus a right margin of 8.
  float widest = 0;
  for (auto r : legend_rows()) widest = std::max(widest, text_size(font, LABEL_POINTS, r).x);
  return ImRect(ImVec2(canvas.Min.x + 10, canvas.Max.y - 10 - 58), ImVec2(canvas.Min.x + 10 + widest + 34, canvas.Max.y - 10));
}
// The size follows from the buttons that canvas_ui puts in it: 4 + 28 + 4 + 28 + 4 + 40 + 4 = 112
// wide and 4 + 24 + 4 = 32 high. A change to a button's size or gap must be made here too.
ImRect zoom_rect(const ImRect& canvas) {
  return ImRect(ImVec2(canvas.Max.x - 10 - 112, canvas.Max.y - 10 - 32), ImVec2(canvas.Max.x - 10, canvas.Max.y - 10));
}

// The bands along the canvas's top (the hint) and bottom (the legend and the
// zoom box) that a fitted graph leaves free, so no node starts under them.
constexpr float TOP_BAND = 30.0f, BOTTOM_BAND = 78.0f;

// The fit of the graph into the canvas between its bands.
void fit_between_bands(KbViewState& state, std::span<const std::pair<float, float>> positions, ImVec2 size) {
  // Fits to the reduced height, then moves the graph up, since on_screen centres on the whole
  // canvas. For a height of 600 the bands leave 492, from 30 to 522, whose middle is 276: 24 above
  // 300, which is (30 - 78) / 2. A canvas no taller than both bands together is fitted to a height
  // of 1 and not moved.
  fit(state, positions, ImVec2(size.x, std::max(size.y - TOP_BAND - BOTTOM_BAND, 1.0f)));
  if (size.y > TOP_BAND + BOTTOM_BAND) state.pan.y += (TOP_BAND - BOTTOM_BAND) / 2;
}

// Boxes of the node markers, bucketed in a grid of square cells, for the
// labels' search for a free place.
class MarkerGrid {
 public:
  // The extra column and row cover the part of a cell left over at the far edge: a width of 100
  // gives 100 / 32 = 3 whole cells and so 4 columns.
  explicit MarkerGrid(ImRect area) : area_(area) {
    cols_ = std::max(1, int(area.GetWidth() / CELL) + 1);
    rows_ = std::max(1, int(area.GetHeight() / CELL) + 1);
    cells_.resize(std::size_t(cols_ * rows_));
  }
  // The box is stored once, and its index goes into each cell it touches, so a large box is found
  // from any of them.
  void add(ImRect box) {
    boxes_.push_back(box);
    const Span s = span(box);
    for (int y = s.y0; y <= s.y1; ++y)
      for (int x = s.x0; x <= s.x1; ++x) cells_[std::size_t(y * cols_ + x)].push_back(boxes_.size() - 1);
  }
  // Looks only at boxes in the cells that `box` touches, which keeps label placement cheap with
  // many nodes. A box listed in several cells may be tested more than once, without changing the
  // answer.
  bool hits(ImRect box) const {
    const Span s = span(box);
    for (int y = s.y0; y <= s.y1; ++y)
      for (int x = s.x0; x <= s.x1; ++x)
        for (std::size_t i : cells_[std::size_t(y * cols_ + x)])
          if (boxes_[i].Overlaps(box)) return true;
    return false;
  }

 private:
  static constexpr float CELL = 32.0f;
  struct Span {
    int x0, x1, y0, y1;
  };
  // The cells `box` touches (those at the area's edge for a box beyond it).
  Span span(ImRect box) const {
    // The clamp keeps the index valid for boxes outside the area. add and hits both come through
    // here, and clamping keeps the order of coordinates, so two boxes that overlap always share at
    // least one cell.
    auto col = [&](float x) { return std::clamp(int((x - area_.Min.x) / CELL), 0, cols_ - 1); };
    auto row = [&](float y) { return std::clamp(int((y - area_.Min.y) / CELL), 0, rows_ - 1); };
    return {col(box.Min.x), col(box.Max.x), row(box.Min.y), row(box.Max.y)};
  }
  ImRect area_;
  int cols_ = 1, rows_ = 1;
  std::vector<ImRect> boxes_;
  std::vector<std::vector<std::size_t>> cells_;
};

}  // namespace

// Pan is in screen pixels from the canvas centre and is not scaled by zoom. With centre (400,
// 300), pan (10, 0) and zoom 2, the position (50, -20) lands at (510, 260).
auto on_screen(const KbViewState& state, const CanvasPlace& canvas, std::pair<float, float> position) -> ImVec2 {
  const ImVec2 centre((canvas.min.x + canvas.max.x) / 2, (canvas.min.y + canvas.max.y) / 2);
  return ImVec2(centre.x + state.pan.x + state.zoom * position.first, centre.y + state.pan.y + state.zoom * position.second);
}

// Buckets 0 to 11 have a colour of their own; 12 and above share the theme's faint text colour.
auto community_colour(std::uint32_t b) -> theme::Rgba {
  if (b < PALETTE.size()) return theme::rgb(PALETTE[b]);
  return theme::current().text_faint;
}

// Grows with the square root, so well-connected nodes stand out without covering the rest: degree
// 0 gives 2, degree 9 gives 5, and from degree 64 on the radius stays at 10.
auto marker_radius(std::uint32_t degree) -> float { return std::min(2.0f + std::sqrt(float(degree)), 10.0f); }

void fit(KbViewState& state, std::span<const std::pair<float, float>> positions, ImVec2 size) {
  // Set before anything else, even for an empty graph, so canvas_ui does not fit again on each
  // frame and undo the user's panning.
  state.fitted = true;
  // Starting from reversed infinities, an axis without a single usable value ends with lo above
  // hi, which the test below catches. NaN coordinates are skipped for each axis separately.
  float lo_x = INFINITY, hi_x = -INFINITY, lo_y = INFINITY, hi_y = -INFINITY;
  for (const auto& [x, y] : positions) {
    if (!std::isnan(x)) lo_x = std::min(lo_x, x), hi_x = std::max(hi_x, x);
    if (!std::isnan(y)) lo_y = std::min(lo_y, y), hi_y = std::max(hi_y, y);
  }
  if (positions.empty() || lo_x > hi_x || lo_y > hi_y) {
    state.pan = ImVec2(0, 0);
    state.zoom = state.fit_zoom = 1.0f;
    return;
  }
  // A single node, or nodes in one line, have an extent of 0; the minimum of 1 keeps the divisions
  // below finite.
  float ex = std::max(hi_x - lo_x, 1.0f), ey = std::max(hi_y - lo_y, 1.0f);
  // The tighter side decides, so the whole graph fits, and the factor 0.9 leaves a margin around
  // it.
  float zoom = std::clamp(std::min(size.x / ex, size.y / ey), MIN_ZOOM, MAX_ZOOM) * 0.9f;
  // Puts the middle of the graph at the canvas centre. With x from 100 to 300 and zoom 2, pan.x is
  // -400, and the middle, 200, lands at 2 * 200 - 400 = 0 from the centre.
  state.pan = ImVec2(-zoom * (lo_x + hi_x) / 2, -zoom * (lo_y + hi_y) / 2);
  // fit_zoom remembers the scale of the whole view; label_budget measures later zooming against
  // it.
  state.zoom = state.fit_zoom = zoom;
}

// `at` is measured from the canvas centre, not from the screen's corner. The graph point under it
// stays in place: with pan 0, zoom 1, factor 2 and at.x 100, pan.x becomes 100 - 2 * 100 = -100,
// and the point is still at 2 * 100 - 100 = 100.
void zoom_about(KbViewState& state, float factor, ImVec2 at) {
  float zoom = std::clamp(state.zoom * factor, MIN_ZOOM, MAX_ZOOM);
  // Needs the old pan and zoom, so it has to come before both are overwritten. As the clamped zoom
  // is used for the new pan, a wheel turn at the limit does not shift the view.
  ImVec2 point((at.x - state.pan.x) / state.zoom, (at.y - state.pan.y) / state.zoom);
  state.pan = ImVec2(at.x - zoom * point.x, at.y - zoom * point.y);
  state.zoom = zoom;
}

// Follows edges in both directions and includes the node itself. The set absorbs double edges and
// self-loops. Each call scans the whole edge list.
auto neighbourhood(const std::vector<graph::Edge>& edges, std::size_t node) -> std::set<std::size_t> {
  std::set<std::size_t> out{node};
  for (const auto& e : edges) {
    if (e.from == node) out.insert(e.to);
    if (e.to == node) out.insert(e.from);
  }
  return out;
}

// Grows with the square of the zoom, as the area that each node gets does. At the fitted zoom the
// budget is 12, at twice that 48, at five times the 300 is cut to 200, and zoomed out it never
// falls below 12.
auto label_budget(float zoom, float fit_zoom) -> std::size_t {
  double ratio = double(zoom) / double(fit_zoom);
  double n = std::round(12.0 * ratio * ratio);
  return std::size_t(std::clamp(n, 12.0, 200.0));
}

// Picks the nearest visible node whose marker, widened by 3 pixels to make small ones easier to
// hit, lies under the pointer. `screen` and `visible` must have an entry for each node of g, in
// the same order. At equal distance the lower index wins.
auto hovered_node(const graph::Graph& g, std::span<const ImVec2> screen, std::span<const std::uint8_t> visible,
                  ImVec2 pointer) -> std::optional<std::size_t> {
  std::optional<std::size_t> best;
  float best_d = INFINITY;
  for (std::size_t i = 0; i < g.nodes.size(); ++i) {
    if (!visible[i]) continue;
    float dx = screen[i].x - pointer.x, dy = screen[i].y - pointer.y;
    float d = std::sqrt(dx * dx + dy * dy);
    if (d <= marker_radius(g.nodes[i].degree) + 3.0f && d < best_d) {
      best = i;
      best_d = d;
    }
  }
  return best;
}

// A selection takes precedence over a search. A query without hits returns an empty set, which
// differs from nullopt: the first fades the whole graph, the second fades nothing.
auto focus_set(const KbViewState& state, const graph::Graph& g, std::span<const std::size_t> hits)
    -> std::optional<std::set<std::size_t>> {
  if (state.selected) return neighbourhood(g.edges, *state.selected);
  if (!platform::text::trim(state.query).empty()) return std::set<std::size_t>(hits.begin(), hits.end());
  return std::nullopt;
}

// Symbols are circles, files and documents rounded squares, and every other kind a diamond.
// `solid` matters only for the diamond, which is filled or drawn as a dashed outline.
void draw_shape(ImDrawList* draw, const graph::NodeKind& kind, bool solid, ImU32 colour, ImVec2 c, float r) {
  using Tag = graph::NodeKind::Tag;
  if (kind.tag == Tag::Symbol) {
    draw->AddCircleFilled(c, r, colour);
  } else if (kind.tag == Tag::File || kind.tag == Tag::Doc) {
    float rounding = std::clamp(std::round(0.4f * r), 0.0f, 255.0f);
    draw->AddRectFilled(ImVec2(c.x - r, c.y - r), ImVec2(c.x + r, c.y + r), colour, rounding);
  } else {
    // The fifth point repeats the first, so the dashed loop below can draw four sides as pairs of
    // neighbours. The fill takes only the first four.
    ImVec2 pts[5] = {{c.x, c.y - r}, {c.x + r, c.y}, {c.x, c.y + r}, {c.x - r, c.y}, {c.x, c.y - r}};
    if (solid) {
      draw->AddConvexPolyFilled(pts, 4, colour);
      return;
    }
    // A dashed outline: dash and gap both max(0.5 r, 2) along the closed path.
    float dash = std::max(0.5f * r, 2.0f);
    // The pen state and the rest of the current dash carry over from side to side, so the pattern
    // runs on around the corners. With r = 10 a dash is 5 and a side about 14.14: dash, gap, a
    // dash of 4.14 up to the corner, then its last 0.86 on the next side.
    bool on = true;
    float left = dash;
    for (int s = 0; s < 4; ++s) {
      ImVec2 a = pts[s], b = pts[s + 1];
      float len = std::hypot(b.x - a.x, b.y - a.y), at = 0;
      while (at < len) {
        // Stops at the end of the dash or at the corner, whichever comes first, so no line cuts
        // across a corner.
        float step = std::min(left, len - at);
        ImVec2 p0(a.x + (b.x - a.x) * at / len, a.y + (b.y - a.y) * at / len);
        ImVec2 p1(a.x + (b.x - a.x) * (at + step) / len, a.y + (b.y - a.y) * (at + step) / len);
        if (on) draw->AddLine(p0, p1, colour, 1.5f);
        at += step;
        left -= step;
        if (left <= 0) {
          on = !on;
          left = dash;
        }
      }
    }
  }
}

// Draws one frame and handles its input. Pan and zoom are settled before the screen positions are
// computed, and the click before the focus, so the graph drawn already reflects this frame's drag,
// wheel or selection. data.positions must have an entry for each node, and state.selected must be
// an index into this graph.
void canvas_ui(const kb_worker::ViewData& data, KbViewState& state, std::span<const std::size_t> hits) {
  const graph::Graph& g = data.graph;
  const theme::ThemeColors& c = theme::current();
  ImGuiIO& io = ImGui::GetIO();
  // 1. The area and its background.
  ImVec2 size = ImGui::GetContentRegionAvail();
  size = ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f));
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImRect rect(min, ImVec2(min.x + size.x, min.y + size.y));
  ImGui::InvisibleButton("kb_canvas", size, ImGuiButtonFlags_MouseButtonLeft);
  // IsItemHovered, IsItemDeactivated and IsItemActive all ask about the last item submitted. No
  // other widget may come between the canvas button and the drag test below.
  const bool hovered_area = ImGui::IsItemHovered();
  // A click is a press released without dragging; a drag pans instead.
  const bool released_click =
      ImGui::IsItemDeactivated() && io.MouseDragMaxDistanceSqr[0] < io.MouseDragThreshold * io.MouseDragThreshold;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(rect.Min, rect.Max, c.panel.u32());
  // Keeps edges, nodes and labels from spilling over the canvas's edge; it is popped before the
  // legend and the zoom box are drawn.
  draw->PushClipRect(rect.Min, rect.Max, true);
  const ImVec2 centre = rect.GetCenter();
  // on_screen takes the canvas centre from these bounds, so they must be current before any node
  // is placed.
  state.placed.min = rect.Min;
  state.placed.max = rect.Max;
  ImFont* font = ImGui::GetFont();

  // 2. Fit.
  if (!state.fitted) fit_between_bands(state, data.positions, size);
  // 3. Drag pans.
  if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f)) {
    // Pan is in pixels, so the mouse movement is added as it is, whatever the zoom. The threshold
    // of 0 makes the graph follow from the first pixel, so a slightly shaky click also moves it a
    // little and still counts as a click.
    state.pan.x += io.MouseDelta.x;
    state.pan.y += io.MouseDelta.y;
  }
  // 4. Wheel zoom (Ctrl+wheel reaches ImGui's own scaling as wheel too).
  if (hovered_area && io.MouseWheel != 0) {
    // An exponential makes steps cancel out: one notch forward multiplies the zoom by about 1.27,
    // one back by about 0.79, and both together give the old value unless a limit was reached.
    float factor = std::exp(0.002f * io.MouseWheel * 120.0f);
    if (std::fabs(factor - 1.0f) > FLT_EPSILON)
      zoom_about(state, factor, ImVec2(io.MousePos.x - centre.x, io.MousePos.y - centre.y));
  }

  // 5. Visibility and screen positions.
  const std::size_t n = g.nodes.size();
  // Bytes and not bool, because hovered_node takes a span and vector<bool> has no plain array
  // behind it.
  std::vector<std::uint8_t> visible(n);
  std::vector<ImVec2> screen(n);
  // Hidden nodes get a position too, so both vectors can be indexed by node number. Hiding works
  // by bucket, the same value that chooses the colour.
  for (std::size_t i = 0; i < n; ++i) {
    visible[i] = !state.hidden.contains(bucket(g.nodes[i].community));
    screen[i] = on_screen(state, state.placed, data.positions[i]);
  }
  // 6. Hover, 7. click.
  std::optional<std::size_t> hover;
  if (hovered_area) hover = hovered_node(g, screen, visible, io.MousePos);
  // A click on empty canvas finds no hovered node and so clears the selection.
  if (released_click) state.selected = hover;

  // 8. Focus, 9. edges.
  auto focus = focus_set(state, g, hits);
  const ImU32 edge_plain = c.border.u32(), edge_faded = c.border.times(0.4f).u32(), edge_focus = c.text_muted.u32();
  for (const auto& e : g.edges) {
    // An edge needs both ends visible. Under a focus it is emphasised only if both ends belong to
    // it, which includes edges between two neighbours of the selected node.
    if (!visible[e.from] || !visible[e.to]) continue;
    if (!focus) draw->AddLine(screen[e.from], screen[e.to], edge_plain, 0.5f);
    else if (focus->contains(e.from) && focus->contains(e.to)) draw->AddLine(screen[e.from], screen[e.to], edge_focus, 1.0f);
    else draw->AddLine(screen[e.from], screen[e.to], edge_faded, 0.5f);
  }
  // 10. Nodes.
  const ImRect grown(ImVec2(rect.Min.x - 12, rect.Min.y - 12), ImVec2(rect.Max.x + 12, rect.Max.y + 12));
  // The margin of 12 is more than the largest marker radius of 10, so a node whose centre is just
  // outside still shows the part that reaches into the canvas.
  for (std::size_t i = 0; i < n; ++i) {
    if (!visible[i] || !grown.Contains(screen[i])) continue;
    const auto& node = g.nodes[i];
    theme::Rgba colour = community_colour(bucket(node.community));
    if (focus && !focus->contains(i)) colour = colour.times(0.2f);
    draw_shape(draw, node.kind, node.verified, colour.u32(), screen[i], marker_radius(node.degree));
  }
  // 11. Labels: strong (hovered, selected and 30 neighbours), then weak within the budget.
  auto inside = [&](std::size_t i) { return visible[i] && rect.Contains(screen[i]); };
  // The order here is the order in which labels claim space: the hovered node, the selected one,
  // then its neighbours as by_degree ranks them. add_strong keeps a node from being listed twice.
  std::vector<std::size_t> strong;
  auto add_strong = [&](std::size_t i) {
    if (std::find(strong.begin(), strong.end(), i) == strong.end()) strong.push_back(i);
  };
  if (hover) add_strong(*hover);
  if (state.selected) {
    add_strong(*state.selected);
    auto around = neighbourhood(g.edges, *state.selected);
    around.erase(*state.selected);
    // Neighbours outside the view are left out before the cut to 30, so they do not use up places
    // that visible ones could have.
    std::vector<std::size_t> near;
    for (std::size_t i : around)
      if (inside(i)) near.push_back(i);
    kb_view_panel::by_degree(g.nodes, near);
    if (near.size() > 30) near.resize(30);
    for (std::size_t i : near) add_strong(i);
  }
  // The hovered or selected node may have its centre outside the canvas, or belong to a hidden
  // community; it is dropped only now, since it was added without that test.
  std::erase_if(strong, [&](std::size_t i) { return !inside(i); });
  std::vector<std::size_t> weak;
  for (std::size_t i = 0; i < n; ++i)
    if (inside(i) && std::find(strong.begin(), strong.end(), i) == strong.end()) weak.push_back(i);
  kb_view_panel::by_degree(g.nodes, weak);
  // A label takes the first free place of four around its node (right,
  // left, above, below): inside the canvas, off every marker, every other
  // label and the boxes over the canvas. A label with no free place is left out.
  const std::string_view hint = tr("Drag to move · scroll to zoom · click a node",
                                   "Arrastra para mover · desplaza para acercar · haz clic en un nodo");
  const ImVec2 hint_at(rect.Min.x + 10, rect.Min.y + 10);
  const ImRect legend = legend_rect(font, rect), zoom_box = zoom_rect(rect);
  state.placed.legend_min = legend.Min;
  state.placed.legend_max = legend.Max;
  MarkerGrid taken(grown);
  // Same test as the loop that draws the nodes, so exactly the drawn markers block labels.
  // Markers, hint, legend and zoom box all have to be in the grid before the first label looks for
  // a place.
  for (std::size_t i = 0; i < n; ++i) {
    if (!visible[i] || !grown.Contains(screen[i])) continue;
    const float r = marker_radius(g.nodes[i].degree);
    taken.add(ImRect(ImVec2(screen[i].x - r, screen[i].y - r), ImVec2(screen[i].x + r, screen[i].y + r)));
  }
  const ImVec2 hint_size = text_size(font, LABEL_POINTS, hint);
  taken.add(ImRect(hint_at, ImVec2(hint_at.x + hint_size.x, hint_at.y + hint_size.y)));
  taken.add(legend);
  taken.add(zoom_box);
  // Returns whether the label found a place, which the weak labels count on.
  auto label = [&](std::size_t i, ImU32 colour) -> bool {
    const auto& node = g.nodes[i];
    const ImVec2 ts = text_size(font, LABEL_POINTS, node.label);
    const float r = marker_radius(node.degree) + 3, x = screen[i].x, y = screen[i].y;
    const ImVec2 places[4] = {{x + r, y - ts.y / 2}, {x - r - ts.x, y - ts.y / 2}, {x - ts.x / 2, y - r - ts.y},
                              {x - ts.x / 2, y + r}};
    for (const ImVec2& at : places) {
      const ImRect box(at, ImVec2(at.x + ts.x, at.y + ts.y));
      if (!rect.Contains(box) || taken.hits(box)) continue;
      // A placed label becomes an obstacle itself, so those that come later avoid it.
      taken.add(box);
      draw->AddText(font, LABEL_POINTS, box.Min, colour, node.label.data(), node.label.data() + node.label.size());
      return true;
    }
    return false;
  };
  // Strong labels choose first and do not count towards the budget.
  for (std::size_t i : strong) label(i, c.text.u32());
  // The weak ones, by degree, until the budget is placed.
  const std::size_t budget = label_budget(state.zoom, state.fit_zoom);
  std::size_t placed = 0;
  // The bool adds 1 only for a label that was placed. One without a free place costs nothing, and
  // the next node in line gets its turn.
  for (std::size_t k = 0; k < weak.size() && placed < budget; ++k) placed += label(weak[k], c.text_muted.u32());
  // 12. The hovered node's tooltip.
  if (hover) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::BeginTooltip();
    ImGui::TextColored(c.text.vec4(), "%s", g.nodes[*hover].label.c_str());
    ImGui::TextColored(c.text_muted.vec4(), "%s", kb_view_panel::place(g.nodes[*hover]).c_str());
    ImGui::EndTooltip();
  }
  // 13. The hint.
  draw->AddText(font, LABEL_POINTS, hint_at, c.text_faint.u32(), hint.data(), hint.data() + hint.size());
  draw->PopClipRect();

  // 14. The legend.
  const auto rows = legend_rows();
  overlay_box(legend, "kb_legend");
  const ImU32 secondary = c.text_muted.u32();
  for (int k = 0; k < 3; ++k) {
    // The rows' centres lie 13, 29 and 45 below the top, which leaves 13 under the last one in the
    // box's height of 58.
    float line = legend.Min.y + 13 + 16.0f * float(k);
    float x = legend.Min.x + 14;
    if (k == 0) draw->AddCircleFilled(ImVec2(x, line), 4, secondary);
    else if (k == 1) draw_shape(draw, graph::NodeKind{graph::NodeKind::Tag::File}, true, secondary, ImVec2(x, line), 4);
    else {
      draw->AddCircleFilled(ImVec2(x - 3, line), 2, secondary);
      draw->AddCircleFilled(ImVec2(x + 3, line), 4, secondary);
    }
    ImVec2 ts = text_size(font, LABEL_POINTS, rows[k]);
    draw->AddText(font, LABEL_POINTS, ImVec2(legend.Min.x + 26, line - ts.y / 2), secondary, rows[k].data(),
                  rows[k].data() + rows[k].size());
  }
  // 15. The zoom box.
  const ImRect zbox = zoom_box;
  overlay_box(zbox, "kb_zoom");
  const ImVec2 after = ImGui::GetCursorScreenPos();
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6);
  ImGui::PushStyleColor(ImGuiCol_Text, c.text.vec4());
  struct Button {
    const char* id;
    std::string label;
    float width;
  };
  const Button buttons[3] = {{"kb_zoom_out", "\u2212", 28}, {"kb_zoom_in", "+", 28},
                             {"kb_fit", std::string(tr("Fit", "Ajustar")), 40}};
  // Each button is followed by a gap of 4, the same spacing that zoom_rect's width is made of.
  float x = zbox.Min.x + 4;
  for (int b = 0; b < 3; ++b) {
    ImGui::SetCursorScreenPos(ImVec2(x, zbox.Min.y + 4));
    ImGui::PushID(buttons[b].id);
    if (ImGui::Button(buttons[b].label.c_str(), ImVec2(buttons[b].width, 24))) {
      if (b == 2) fit_between_bands(state, data.positions, size);
      else {
        // The two factors are reciprocal, 0.8 * 1.25 = 1, so a step out and a step in return to
        // the same zoom within the limits.
        float factor = b == 0 ? 0.8f : 1.25f;
        float zoom = std::clamp(state.zoom * factor, MIN_ZOOM, MAX_ZOOM);
        // Scaling the pan with the zoom keeps the canvas centre fixed, as zoom_about would with a
        // point at (0, 0). It divides by the old zoom, so state.zoom is written after it.
        state.pan = ImVec2(state.pan.x * zoom / state.zoom, state.pan.y * zoom / state.zoom);
        state.zoom = zoom;
      }
      // The change shows from the next frame on: ask for it now.
      platform::window::wake::request();
    }
    ImGui::PopID();
    x += buttons[b].width + 4;
  }
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  ImGui::SetCursorScreenPos(after);
  // The boxes moved the cursor about the canvas, so it is put at the canvas's lower left corner,
  // where the layout goes on. The empty Dummy submits an item there, as ImGui expects after a
  // cursor move that may extend the window's content.
  ImGui::SetCursorScreenPos(ImVec2(rect.Min.x, rect.Max.y));
  ImGui::Dummy(ImVec2(0, 0));
}

}  // namespace tarnwick::kb_view
