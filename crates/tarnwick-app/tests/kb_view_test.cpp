// The graph view without pixels: the canvas maths (fit, zoom about a point,
// hover, label budget, focus), the node search and relations, focusing a
// node, the content states, the usage rows and the sidebar badge texts; and
// the canvas in headless frames (click selects, empty canvas clears).

#include <tarnwick_app/kb_view/kb_view.hpp>
#include <tarnwick_app/kb_view_panel/kb_view_panel.hpp>
#include <tarnwick_app/workspace/sidebar/header.hpp>

#include <cmath>

#include <gtest/gtest.h>

#include <tarnwick_core/lang/lang.hpp>

#include "imgui_headless.hpp"

namespace {

namespace kv = tarnwick::kb_view;
namespace kp = tarnwick::kb_view_panel;
namespace kw = tarnwick::kb_worker;
namespace graph = tarnwick_kb::graph;

// The path is built from n.label, because name has been moved from by then. The line stays unset,
// so place() gives the bare path until a test sets one.
graph::Node node(std::string name, std::uint32_t degree, std::uint32_t community = 0) {
  graph::Node n;
  n.label = std::move(name);
  n.path = "src/" + n.label;
  n.degree = degree;
  n.community = community;
  n.kind.tag = graph::NodeKind::Tag::Symbol;
  return n;
}

TEST(KbCanvas, FitAndZoom) {
  kv::KbViewState s;
  std::vector<std::pair<float, float>> none;
  // With no points there is no extent to divide by: fit still marks the state as fitted and falls
  // back to zoom 1 with no pan.
  kv::fit(s, none, ImVec2(800, 600));
  EXPECT_TRUE(s.fitted);
  EXPECT_EQ(s.zoom, 1.0f);
  EXPECT_EQ(s.pan.x, 0.0f);
  // A single point has extent 0, raised to 1, so 600 / 1 is cut to 40 and 90 % of that is 36. The
  // pan is minus zoom times the centre: -36 * 5 = -180 and 36 * 3 = 108.
  std::vector<std::pair<float, float>> one{{5, -3}};
  kv::fit(s, one, ImVec2(800, 600));
  EXPECT_FLOAT_EQ(s.zoom, 36.0f) << "extents clamp to 1; zoom clamps to 40 then takes 90 %";
  EXPECT_FLOAT_EQ(s.pan.x, -36.0f * 5);
  EXPECT_FLOAT_EQ(s.pan.y, 36.0f * 3);
  // Even 800 / 2e6 = 0.0004 lies far below the lower zoom limit, so the result is 90 % of 0.005.
  // The NaN coordinate must not reach the zoom, as a NaN would fail both comparisons.
  std::vector<std::pair<float, float>> huge{{-1e6f, 0}, {1e6f, NAN}, {0, 1}};
  kv::fit(s, huge, ImVec2(800, 600));
  EXPECT_FLOAT_EQ(s.zoom, 0.0045f);
  EXPECT_FLOAT_EQ(s.fit_zoom, 0.0045f);
  // The layout point under the pointer stays put; the zoom clamps.
  kv::KbViewState z;
  z.zoom = 2;
  z.pan = ImVec2(10, 20);
  ImVec2 at(100, -50);
  // The layout point is ((100 - 10) / 2, (-50 - 20) / 2) = (45, -35). At zoom 3 it stays under the
  // pointer only if the pan moves to (-35, 55).
  const float px = (at.x - z.pan.x) / z.zoom, py = (at.y - z.pan.y) / z.zoom;
  kv::zoom_about(z, 1.5f, at);
  EXPECT_FLOAT_EQ(z.zoom, 3.0f);
  EXPECT_NEAR((at.x - z.pan.x) / z.zoom, px, 1e-4);
  EXPECT_NEAR((at.y - z.pan.y) / z.zoom, py, 1e-4);
  // 39 * 1.25 would be 48.75, above the upper limit of 40.
  z.zoom = 39;
  kv::zoom_about(z, 1.25f, at);
  EXPECT_EQ(z.zoom, 40.0f);
}

TEST(KbCanvas, RadiusBudgetHoverAndFocus) {
  // The radius grows as 2 plus the square root of the degree: 49 gives 2 + 7 = 9, while 100 would
  // give 12 and is capped at 10.
  EXPECT_EQ(kv::marker_radius(0), 2.0f);
  EXPECT_EQ(kv::marker_radius(49), 9.0f);
  EXPECT_EQ(kv::marker_radius(100), 10.0f);
  // The budget follows 12 times the square of zoom over fit zoom: a ratio of 2 gives 48, and 4.09
  // gives about 200.7, which comes out as 200. A ratio of 0.5 would give 3 and is raised to 12.
  EXPECT_EQ(kv::label_budget(1, 1), 12u);
  EXPECT_EQ(kv::label_budget(2, 1), 48u);
  EXPECT_EQ(kv::label_budget(4.09f, 1), 200u);
  EXPECT_EQ(kv::label_budget(0.5f, 1), 12u);
  // Community 11 keeps its own bucket, while 15 falls into the shared OTHERS bucket, which the
  // focus test below relies on.
  EXPECT_EQ(kv::bucket(11), 11u);
  EXPECT_EQ(kv::bucket(15), kv::OTHERS);

  graph::Graph g;
  g.nodes = {node("a", 49), node("b", 0), node("c", 0), node("hidden", 0, 20)};
  g.edges = {{0, 1, graph::EdgeKind::Uses}, {2, 0, graph::EdgeKind::Defines}};
  // Both lists run parallel to g.nodes. The nodes b and c share one spot to force a tie, and the
  // last node is marked invisible.
  std::vector<ImVec2> screen{{0, 0}, {100, 0}, {100, 0}, {200, 0}};
  std::vector<std::uint8_t> visible{1, 1, 1, 0};
  EXPECT_EQ(kv::hovered_node(g, screen, visible, ImVec2(12, 0)), 0u) << "hit radius 9 + 3";
  EXPECT_EQ(kv::hovered_node(g, screen, visible, ImVec2(12.9f, 0)), std::nullopt);
  EXPECT_EQ(kv::hovered_node(g, screen, visible, ImVec2(101, 0)), 1u) << "equal distance: smaller index";
  EXPECT_EQ(kv::hovered_node(g, screen, visible, ImVec2(200, 0)), std::nullopt) << "a hidden node is never hovered";

  // The set holds the node itself and the far end of edges in both directions: 1 through {0, 1}
  // and 2 through {2, 0}.
  EXPECT_EQ(kv::neighbourhood(g.edges, 0), (std::set<std::size_t>{0, 1, 2}));
  kv::KbViewState s;
  // No set at all means nothing is faded, while an empty set means that every node is. Callers
  // must keep the two apart.
  EXPECT_EQ(kv::focus_set(s, g, {}), std::nullopt);
  s.query = "   ";
  EXPECT_EQ(kv::focus_set(s, g, {}), std::nullopt) << "a blank query fades nothing";
  s.query = "zz";
  EXPECT_EQ(kv::focus_set(s, g, {}), std::set<std::size_t>{}) << "no hit: everything faded";
  // The query "zz" is still set and the hits name node 2, yet the result is node 1 with its
  // neighbour 0.
  s.selected = 1;
  std::vector<std::size_t> hits{2};
  EXPECT_EQ(kv::focus_set(s, g, hits), (std::set<std::size_t>{0, 1})) << "the selection wins over the search";
}

TEST(KbPanel, SearchOrderAndRelations) {
  std::vector<graph::Node> nodes{node("Xparse", 50), node("parse_b", 2), node("parse_a", 9), node("Élan", 1),
                                 node("other", 3)};
  // The query is trimmed and compared without case. Labels that start with it come first, by
  // falling degree (9 before 2), so Xparse comes last despite its degree of 50.
  EXPECT_EQ(kp::search(nodes, "  PARSE ", SIZE_MAX), (std::vector<std::size_t>{2, 1, 0}));
  // The limit cuts the ranked list, not the scan: the one result is the best match, index 2,
  // although index 0 matches earlier in the list.
  EXPECT_EQ(kp::search(nodes, "parse", 1), std::vector<std::size_t>{2});
  EXPECT_EQ(kp::search(nodes, "élan", 5), std::vector<std::size_t>{3}) << "Unicode lower case";
  EXPECT_TRUE(kp::search(nodes, "  ", 5).empty());

  graph::Graph g;
  g.nodes = {node("file", 3), node("f", 1), node("g", 5), node("user", 1)};
  g.nodes[0].kind.tag = graph::NodeKind::Tag::File;
  g.edges = {{0, 1, graph::EdgeKind::Defines}, {0, 2, graph::EdgeKind::Defines}, {3, 1, graph::EdgeKind::Uses},
             {1, 2, graph::EdgeKind::Mentions}};
  auto file = kp::relations(g, 0);
  // The entries are ordered by degree, 5 before 1, and not by the order of the edges. The degrees
  // are set by hand and need not match the edge count.
  EXPECT_EQ(file.defines, (std::vector<std::size_t>{2, 1}));
  auto f = kp::relations(g, 1);
  EXPECT_EQ(f.defined_in, std::vector<std::size_t>{0});
  EXPECT_EQ(f.used_by, std::vector<std::size_t>{3});
  EXPECT_TRUE(f.uses.empty()) << "document and concept links are not relations";
  EXPECT_EQ(kp::place(g.nodes[0]), "src/file");
  g.nodes[1].line = 7;
  EXPECT_EQ(kp::place(g.nodes[1]), "src/f:7");
}

TEST(KbPanel, FocusSelectsShowsZoomsAndCentres) {
  kw::ViewData d;
  d.graph.nodes = {node("a", 1, 15)};
  d.positions = {{2, -1}};
  kv::KbViewState s;
  s.fit_zoom = 2;
  s.zoom = 1;
  // Community 15 belongs to OTHERS, so focusing the node must show that bucket again, or the
  // selection would stay invisible. Bucket 3 has nothing to do with it and stays hidden.
  s.hidden = {kv::OTHERS, 3};
  kp::focus(s, d, 0);
  EXPECT_EQ(s.selected, 0u);
  EXPECT_EQ(s.hidden, std::set<std::uint32_t>{3});
  // The target is three times the fit zoom, 3 * 2 = 6, and the pan of -6 * 2 and -6 * -1 puts the
  // node in the centre. With a fit zoom of 14 the target of 42 is cut to 40.
  EXPECT_EQ(s.zoom, 6.0f);
  EXPECT_EQ(s.pan.x, -12.0f);
  EXPECT_EQ(s.pan.y, 6.0f);
  s.fit_zoom = 14;
  kp::focus(s, d, 0);
  EXPECT_EQ(s.zoom, 40.0f);
}

TEST(KbFrame, ContentStatesAndUsageRows) {
  tarnwick_core::lang::OverrideGuard english(tarnwick_core::lang::Lang::En);
  auto data = std::make_shared<const kw::ViewData>();
  // The outer optional is empty while no answer has come; once filled, it holds either the data or
  // an error text.
  const std::optional<kw::ViewResult> loading;
  const std::optional<kw::ViewResult> with_data{kw::ViewResult{data}};
  const std::optional<kw::ViewResult> failed{kw::ViewResult{std::unexpected(std::string("This project has no map yet."))}};
  const kw::KbStatus building = kw::Building{}, ready = kw::Ready{}, broken = kw::BuildFailed{"git failed"};
  const std::string unavailable = "The map cannot be shown. Press «Update» to build it.\n";
  struct Case {
    const std::optional<kw::ViewResult>* view;
    const kw::KbStatus* status;
    std::optional<std::string> text;
  };
  // Data wins even during a build, so the old map stays on screen. Without data a running build
  // comes first, then the error of a failed build, which replaces the view's own error. A null
  // status reads like Ready.
  const Case cases[] = {
      {&with_data, &building, std::nullopt},
      {&failed, &building, "Building the map…"},
      {&failed, &ready, unavailable + "This project has no map yet."},
      {&failed, nullptr, unavailable + "This project has no map yet."},
      {&failed, &broken, unavailable + "git failed"},
      {&loading, &building, "Building the map…"},
      {&loading, &ready, "Loading…"},
      {&loading, nullptr, "Loading…"},
      {&loading, &broken, unavailable + "git failed"},
  };
  for (const auto& c : cases) {
    kv::FrameInput in;
    in.view = c.view;
    in.status = c.status;
    EXPECT_EQ(kv::content_text(in), c.text);
  }
  // Rows go by falling count, and equal counts by name, so a comes before b.
  std::map<std::string, std::uint64_t> uses{{"b", 2}, {"a", 2}, {"c", 5}};
  EXPECT_EQ(kv::usage_rows(uses), (std::vector<std::pair<std::string, std::uint64_t>>{{"c", 5}, {"a", 2}, {"b", 2}}));
}

TEST(KbBadge, Texts) {
  namespace sb = tarnwick::sidebar;
  {
    // The guard lives only in this block, so the English override has ended before the Spanish one
    // begins.
    tarnwick_core::lang::OverrideGuard english(tarnwick_core::lang::Lang::En);
    // Only a count of exactly 1 takes the singular; 0 takes the plural. The last field of Ready
    // adds the note about the file limit.
    EXPECT_EQ(sb::kb_badge(kw::Ready{1, 1, {}, false})->text, "Map ready · 1 symbol");
    EXPECT_EQ(sb::kb_badge(kw::Ready{1, 0, {}, false})->text, "Map ready · 0 symbols");
    EXPECT_EQ(sb::kb_badge(kw::Ready{1, 1234567, {}, true})->text, "Map ready · 1,234,567 symbols · only the first 200,000 files");
    EXPECT_EQ(sb::kb_badge(kw::Building{})->text, "Building the map…");
    EXPECT_EQ(sb::kb_badge(kw::BuildFailed{"boom"})->kind, sb::KbBadge::Kind::Failed);
  }
  tarnwick_core::lang::OverrideGuard spanish(tarnwick_core::lang::Lang::Es);
  EXPECT_EQ(sb::kb_badge(kw::Ready{1, 1234567, {}, true})->text, "Mapa listo · 1.234.567 símbolos · solo los primeros 200.000 archivos");
}

// The canvas in frames: a click on a node selects it, on empty canvas clears it.
TEST(KbCanvas, ClicksSelectAndClear) {
  tw_test::HeadlessImGui imgui;
  kw::ViewData d;
  d.graph.nodes = {node("a", 4), node("b", 4)};
  d.graph.edges = {{0, 1, graph::EdgeKind::Uses}};
  d.positions = {{-10, 0}, {10, 0}};
  kv::KbViewState s;
  // Position and size are set in each frame and the window has no decoration, so the centre worked
  // out below holds for all frames.
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, 600));
    ImGui::Begin("canvas", nullptr, ImGuiWindowFlags_NoDecoration);
    kv::canvas_ui(d, s, {});
    ImGui::End();
  };
  ImGuiIO& io = ImGui::GetIO();
  // The first frame fits the view. The zoom and pan that place node b on screen can be read only
  // after it.
  imgui.frame(0.016f, draw);
  ASSERT_TRUE(s.fitted);
  // The window's content starts at its padding; the canvas centre follows from the fit.
  const ImVec2 pad = ImGui::GetStyle().WindowPadding;
  const ImVec2 centre(pad.x + (800 - 2 * pad.x) / 2, pad.y + (600 - 2 * pad.y) / 2);
  const ImVec2 b(centre.x + s.pan.x + s.zoom * 10, centre.y + s.pan.y);
  // Move, press and release each get a frame of their own, because ImGui finds clicks by comparing
  // the button between frames.
  auto click = [&](ImVec2 at) {
    io.MousePos = at;
    imgui.frame(0.016f, draw);
    io.MouseDown[0] = true;
    imgui.frame(0.016f, draw);
    io.MouseDown[0] = false;
    imgui.frame(0.016f, draw);
  };
  click(b);
  EXPECT_EQ(s.selected, 1u);
  // Both nodes lie on the horizontal middle line with a hit radius of 4 + 3, so a point 200 pixels
  // below it is empty canvas.
  click(ImVec2(centre.x, centre.y + 200));
  EXPECT_EQ(s.selected, std::nullopt);
}

}  // namespace
