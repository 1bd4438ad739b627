// CPU time to paint one 200x60 terminal frame (every cell with a glyph, a
// third with their own background) into an ImGui draw list, and of the
// snapshot a frame takes after a change.

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <term_view/view.hpp>

namespace {

using namespace term_view;

// An ImGui context without a window or renderer. It must exist before any other ImGui call in the
// benchmark and outlive the last one.
struct Headless {
  ImGuiContext* ctx;
  Headless() {
    ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(2000, 1400);
    io.IniFilename = nullptr;
    // One quad per glyph already takes 48,000 vertices for 12,000 cells; this flag lets a draw
    // list with 16-bit indices pass 65,536.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    unsigned char* pixels;
    int w, h;
    // The call is made for its side effect of building the font atlas, which NewFrame needs; the
    // pixels are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(intptr_t(1)));
  }
  ~Headless() { ImGui::DestroyContext(ctx); }
};

void BM_Paint200x60(benchmark::State& state) {
  Headless h;
  backend::RenderableContent content;
  content.grid.columns = 200;
  content.grid.screen_lines = 60;
  content.grid.cells.resize(200 * 60);
  for (size_t i = 0; i < content.grid.cells.size(); ++i) {
    auto& c = content.grid.cells[i];
    // The characters run from '!' (33) to 'z' (122), so no cell is blank.
    c.ch_flags = uint32_t('!' + i % 90) | (i % 7 == 0 ? grid::flags::BOLD : 0);
    c.fg = grid::TermColor::indexed(uint8_t(i % 256));
    if (i % 3 == 0) c.bg = grid::TermColor::named(grid::NamedColor::Blue);
  }
  content.grid.wrapped.assign(60, 0);
  content.geometry = backend::GridGeometry{1400, 840, 7, 14, 200, 60};
  content.modes = initial_modes();
  content.selection_range = core::SelectionRange{{10, 0}, {12, 100}, false};
  auto theme = theme::TerminalTheme::from_palette(theme::ColorPalette::default_palette());
  view::GlyphCache cache;
  font::TerminalFont font;
  for (auto _ : state) {
    ImGui::NewFrame();
    ImGui::Begin("t");
    cache.prepare(font.resolved(), font.size, 1.0f);
    size_t shapes = view::paint(ImGui::GetWindowDrawList(), input::Rect{0, 0, 1400, 840}, content, theme, cache, font, {});
    benchmark::DoNotOptimize(shapes);
    ImGui::End();
    // EndFrame without Render closes the frame after the list is filled, so assembling the final
    // draw data is not timed.
    ImGui::EndFrame();
  }
}
BENCHMARK(BM_Paint200x60)->Unit(benchmark::kMicrosecond);

}  // namespace
