// A frame of the session diff view (headless ImGui) on a snapshot of 2,000
// changed files, 50 of them loaded with 5,000 changed lines each: all files
// collapsed, then all 50 expanded. Goal: the expanded frame at most 1.2
// times the collapsed one (rows are built once per snapshot or expansion,
// and only the visible ones are drawn).

#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include <tarnwick_app/review/diff_view.hpp>

#include "imgui_headless.hpp"

namespace dv = tarnwick::diff_view;
namespace md = tarnwick_core::metrics::diff;

namespace {

dv::LoadResult snapshot() {
  md::DiffSnapshot snap;
  snap.base = "main";
  for (int i = 0; i < 2000; ++i) snap.files.push_back({fmt::format("src/m{:02}/file{:04}.rs", i / 100, i), md::Tracked{}, 100, 100});
  for (int i = 0; i < 50; ++i) {
    md::Text text;
    text.lines.push_back({"@@ -1,2500 +1,2500 @@", md::LineKind::Hunk});
    for (int l = 0; l < 2500; ++l) {
      text.lines.push_back({fmt::format("-    let value_{} = compute({}, &input);", l, l), md::LineKind::Removed});
      text.lines.push_back({fmt::format("+    let value_{} = compute_fast({}, &input)?;", l, l), md::LineKind::Added});
    }
    snap.patches[snap.files[std::size_t(i)].path] = std::move(text);
  }
  return dv::Loaded{std::move(snap), std::nullopt};
}

// One frame with the view filling a 1280 × 800 window.
void frame(dv::DiffViewer& viewer) {
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("diff");
  benchmark::DoNotOptimize(dv::show_snapshot(viewer));
  ImGui::End();
  ImGui::Render();
}

void frames(benchmark::State& state, bool expanded) {
  tw_test::HeadlessImGui ui;
  dv::DiffViewer viewer("s");
  viewer.state = snapshot();
  if (expanded)
    for (int i = 0; i < 50; ++i) viewer.expanded.insert((*viewer.state)->snapshot.files[std::size_t(i)].path);
  // The first frame builds the rows; the measured ones only draw.
  frame(viewer);
  const std::size_t rows = viewer.rows().size();
  if (rows < (expanded ? 50u * 5000u : 2000u)) state.SkipWithError("the rows are not all there");
  for (auto _ : state) frame(viewer);
  state.counters["rows"] = double(rows);
  state.counters["vertices"] = double(ImGui::GetDrawData()->TotalVtxCount);
}

void BM_FrameAllCollapsed(benchmark::State& state) { frames(state, false); }
void BM_FrameFiftyExpanded(benchmark::State& state) { frames(state, true); }
BENCHMARK(BM_FrameAllCollapsed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameFiftyExpanded)->Unit(benchmark::kMicrosecond);

}  // namespace
