// One frame of the knowledge-base graph canvas with 1500 nodes and their
// edges, fitted, the pointer over a node, beside a bare ImGui frame that adds
// the same 1500 circles and segments to a draw list. Goal: the canvas at most
// 2.0 x the bare frame (CPU time of the frame, no renderer).

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cmath>
#include <string>

#include <tarnwick_app/kb_view/kb_view.hpp>

#include "../../../platform/tests/support/imgui_headless.hpp"

namespace {

using namespace tarnwick;
namespace graph = tarnwick_kb::graph;

constexpr std::size_t NODES = 1500;

// 1500 nodes on a spiral in 12 communities and more, each but the first
// linked to an earlier one: 1499 edges, as many segments as the bare frame.
kb_worker::ViewData data() {
  kb_worker::ViewData d;
  for (std::size_t i = 0; i < NODES; ++i) {
    graph::Node n;
    n.label = "symbol_" + std::to_string(i);
    n.path = "src/module_" + std::to_string(i % 97) + ".rs";
    n.line = std::uint32_t(i % 400 + 1);
    n.community = std::uint32_t(i % 15);
    n.kind.tag = i % 5 == 0 ? graph::NodeKind::Tag::File : graph::NodeKind::Tag::Symbol;
    d.graph.nodes.push_back(n);
    const float a = float(i) * 0.37f, r = 4.0f * std::sqrt(float(i) + 1);
    d.positions.emplace_back(r * std::cos(a), r * std::sin(a));
    if (i > 0) d.graph.edges.push_back({std::uint32_t(i), std::uint32_t(i / 2), graph::EdgeKind::Uses});
  }
  const auto degrees = graph::degrees(NODES, d.graph.edges);
  for (std::size_t i = 0; i < NODES; ++i) d.graph.nodes[i].degree = degrees[i];
  return d;
}

void full_window(tw_test::HeadlessImGui& imgui) {
  ImGui::GetIO().DisplaySize = ImVec2(1400, 900);
  ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  imgui.frame(1.0f / 60, [] {
    ImGui::SetWindowPos(ImVec2(0, 0));
    ImGui::SetWindowSize(ImVec2(1400, 900));
  });
}

void BM_Canvas1500(benchmark::State& state) {
  tw_test::HeadlessImGui imgui;
  full_window(imgui);
  const kb_worker::ViewData d = data();
  kb_view::KbViewState view;
  // The fit, then the pointer on the screen place of a node near the middle
  // (the canvas's centre: the test window's content region, under its title).
  ImVec2 centre;
  imgui.frame(1.0f / 60, [&] {
    const ImVec2 at = ImGui::GetCursorScreenPos(), avail = ImGui::GetContentRegionAvail();
    centre = ImVec2(at.x + avail.x / 2, at.y + avail.y / 2);
    kb_view::canvas_ui(d, view, {});
  });
  const auto [x, y] = d.positions[40];
  ImGui::GetIO().MousePos = ImVec2(centre.x + view.pan.x + x * view.zoom, centre.y + view.pan.y + y * view.zoom);
  for (auto _ : state) {
    imgui.frame(1.0f / 60, [&] { kb_view::canvas_ui(d, view, {}); });
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  }
  state.counters["fitted"] = view.fitted ? 1 : 0;
}
BENCHMARK(BM_Canvas1500)->Unit(benchmark::kMicrosecond);

void BM_BareCirclesAndSegments(benchmark::State& state) {
  tw_test::HeadlessImGui imgui;
  full_window(imgui);
  const kb_worker::ViewData d = data();
  for (auto _ : state) {
    imgui.frame(1.0f / 60, [&] {
      ImDrawList* draw = ImGui::GetWindowDrawList();
      auto at = [&](std::uint32_t i) {
        return ImVec2(700 + d.positions[i].first * 2, 450 + d.positions[i].second * 2);
      };
      for (std::size_t i = 0; i < d.graph.edges.size(); ++i)
        draw->AddLine(at(d.graph.edges[i].from), at(d.graph.edges[i].to), IM_COL32(120, 120, 120, 90));
      for (std::uint32_t i = 0; i < NODES; ++i) draw->AddCircleFilled(at(i), 4, IM_COL32(90, 140, 220, 255));
    });
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  }
}
BENCHMARK(BM_BareCirclesAndSegments)->Unit(benchmark::kMicrosecond);

}  // namespace
