// One frame of the grid at 4x3: the toolbar and twelve cards, each holding
// a 100x30 terminal full of coloured text, beside the same twelve terminals
// painted by the terminal painter alone. Goal: the grid at most 1.2 times
// the painter alone.

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>
#include <vector>

#include <tarnwick_app/workspace/views/grid_view.hpp>
#include <term_view/view.hpp>

// The headless context the tests of drawing logic use.
#include "../../../platform/tests/support/imgui_headless.hpp"

namespace {

using namespace tarnwick;

// The test window across the whole display, as the application's is, with
// draw lists past 64k vertices as the application's renderer takes them.
void fill_display(tw_test::HeadlessImGui& h) {
  ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  h.frame(1.0f / 60, [] {});
  ImGui::SetWindowPos("test", ImVec2(0, 0));
  ImGui::SetWindowSize("test", ImGui::GetIO().DisplaySize);
}

// A 100x30 screen: a glyph in every cell, colours cycling, a third on blue.
term_view::backend::RenderableContent screen() {
  using namespace term_view;
  backend::RenderableContent content;
  content.grid.columns = 100;
  content.grid.screen_lines = 30;
  content.grid.cells.resize(100 * 30);
  for (size_t i = 0; i < content.grid.cells.size(); ++i) {
    auto& c = content.grid.cells[i];
    c.ch_flags = uint32_t('!' + i % 90) | (i % 7 == 0 ? grid::flags::BOLD : 0);
    c.fg = grid::TermColor::indexed(uint8_t(i % 256));
    if (i % 3 == 0) c.bg = grid::TermColor::named(grid::NamedColor::Blue);
  }
  content.grid.wrapped.assign(30, 0);
  content.geometry = backend::GridGeometry{400, 240, 4, 8, 100, 30};
  content.modes = term_view::initial_modes();
  return content;
}

struct Painter {
  term_view::backend::RenderableContent content = screen();
  term_view::theme::TerminalTheme theme =
      term_view::theme::TerminalTheme::from_palette(term_view::theme::ColorPalette::default_palette());
  term_view::view::GlyphCache cache;
  term_view::font::TerminalFont font;
  size_t paint(ImVec2 at) {
    cache.prepare(font.resolved(), font.size, 1.0f);
    return term_view::view::paint(ImGui::GetWindowDrawList(), term_view::input::Rect{at.x, at.y, 400, 240}, content, theme,
                                  cache, font, {});
  }
};

void GridOfTwelvePanes(benchmark::State& state) {
  tw_test::HeadlessImGui h;
  fill_display(h);
  Painter painter;
  tarnwick_core::grid::Grid grid;
  grid.size = {4, 3};
  for (int i = 0; i < 12; ++i) grid.members.push_back({"s" + std::to_string(i), tarnwick_core::grid::CardSpan::One});
  std::vector<const tarnwick_core::grid::GridMember*> members;
  for (const auto& m : grid.members) members.push_back(&m);
  const auto page = tarnwick_core::grid::pages(members, 4, 3).front();
  std::vector<grid_view::CellInputs> cards;
  for (const auto& placed : page) {
    grid_view::CellInputs in{.session_id = placed.session_id,
                             .title = "project / " + placed.session_id,
                             .branch = "feature/" + placed.session_id,
                             .liveness = app::Status::Active,
                             .agent = tarnwick_core::agent_state::AgentState::Idle,
                             .body = central_view::Pane::Attached};
    in.draw_pane = [&painter] { benchmark::DoNotOptimize(painter.paint(ImGui::GetCursorScreenPos())); };
    cards.push_back(std::move(in));
  }
  for (auto _ : state) {
    h.frame(1.0f / 60, [&] {
      auto tool = grid_view::toolbar({.page_count = 1, .shown = 12, .size = grid.size}, [] {});
      benchmark::DoNotOptimize(tool);
      const ImVec2 at = ImGui::GetCursorScreenPos();
      const ImVec2 avail = ImGui::GetContentRegionAvail();
      const ImRect area(ImVec2(at.x + 8, at.y + 8), ImVec2(at.x + avail.x - 8, at.y + avail.y - 8));
      for (std::size_t i = 0; i < page.size(); ++i) {
        auto shown = grid_view::cell(grid_view::card_rect(area, grid.size, page[i]), cards[i]);
        benchmark::DoNotOptimize(shown);
      }
    });
  }
}
BENCHMARK(GridOfTwelvePanes)->Unit(benchmark::kMicrosecond);

void TwelvePanesPaintedAlone(benchmark::State& state) {
  tw_test::HeadlessImGui h;
  fill_display(h);
  Painter painter;
  for (auto _ : state) {
    h.frame(1.0f / 60, [&] {
      for (int i = 0; i < 12; ++i) {
        benchmark::DoNotOptimize(painter.paint(ImVec2(float(8 + (i % 4) * 316), float(40 + (i / 4) * 250))));
      }
    });
  }
}
BENCHMARK(TwelvePanesPaintedAlone)->Unit(benchmark::kMicrosecond);

}  // namespace
