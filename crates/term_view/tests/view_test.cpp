/*
 * Paints terminal contents into a headless ImGui window and checks the shapes, colours and
 * positions that come out. The painting tests build a grid with blank, adjust it and hand it to
 * paint_once, which runs one frame in a fresh context and returns copied vertices. The remaining
 * tests drive the glyph cache, the font measure and a widget over a live shell directly, with a
 * context of their own.
 */
#include <term_view/view.hpp>

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <thread>

using namespace term_view;
using grid::Cell;
using grid::Point;

namespace {

// A headless ImGui context with a built font atlas.
struct Headless {
  ImGuiContext* ctx;
  Headless() {
    ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(800, 600);
    io.IniFilename = nullptr;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    unsigned char* pixels;
    int w, h;
    // Asking for the pixels builds the atlas, which must be done before NewFrame; the pixels
    // themselves go unused.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(intptr_t(1)));
  }
  ~Headless() { ImGui::DestroyContext(ctx); }
};

backend::RenderableContent blank(int lines, int columns) {
  backend::RenderableContent c;
  c.grid.columns = columns;
  c.grid.screen_lines = lines;
  // Cells are stored row by row, lines × columns of them, with one wrapped entry per line; a
  // change of size must keep these in step.
  c.grid.cells.assign(size_t(lines * columns), Cell{});
  c.grid.wrapped.assign(size_t(lines), 0);
  c.geometry = backend::GridGeometry{float(columns * 10), float(lines * 20), 10, 20, uint16_t(columns), uint16_t(lines)};
  c.modes = initial_modes();
  return c;
}

struct Painted {
  size_t shapes = 0;
  std::vector<ImDrawVert> verts;
  // The colour and extent of quad i.
  uint32_t color(size_t i) const { return verts[i * 4].col; }
  // Four vertices make a quad and vertex 2 is the corner opposite vertex 0. The index holds only
  // while the shapes before it are quads too.
  float width(size_t i) const { return verts[i * 4 + 2].pos.x - verts[i * 4].pos.x; }
};

Painted paint_once(const backend::RenderableContent& content, Point mouse = {}) {
  Headless h;
  ImGui::NewFrame();
  ImGui::Begin("t");
  ImDrawList* list = ImGui::GetWindowDrawList();
  // The window's own decoration may already be in the list, so the copy below starts here.
  int before = list->VtxBuffer.Size;
  view::GlyphCache cache;
  font::TerminalFont font;
  cache.prepare(font.resolved(), font.size, 1.0f);
  auto theme = theme::TerminalTheme::from_palette(theme::ColorPalette::default_palette());
  Painted p;
  p.shapes = view::paint(list, input::Rect{0, 0, 400, 200}, content, theme, cache, font, mouse);
  // Copied out because the draw list ends with the context when h is destroyed.
  p.verts.assign(list->VtxBuffer.Data + before, list->VtxBuffer.Data + list->VtxBuffer.Size);
  ImGui::End();
  ImGui::Render();
  return p;
}

const auto THEME = theme::TerminalTheme::from_palette(theme::ColorPalette::default_palette());

TEST(View, BlankTerminalIsBackgroundAndCursor) {
  auto content = blank(5, 10);
  EXPECT_EQ(paint_once(content).shapes, 2u);
  // A program that hides the cursor gets no block.
  content.modes.set(Mode::ShowCursor, false);
  EXPECT_EQ(paint_once(content).shapes, 1u);
}

TEST(View, SelectedInverseCellStaysInverse) {
  auto content = blank(2, 4);
  content.grid.cursor = Point{1, 3};
  Cell& c = content.grid.cells[0];
  c.ch_flags = grid::flags::INVERSE;
  c.bg = grid::TermColor::named(grid::NamedColor::Red);
  // Both ends are inclusive, so cells 0 and 1 are selected. Cell 0 is inverse as well; swapping
  // its colours a second time would bring back the red background.
  content.selection_range = core::SelectionRange{Point{0, 0}, Point{0, 1}, false};
  auto p = paint_once(content);
  // background, cell 0 (inverse: foreground colour), cell 1 (selected), cursor
  ASSERT_EQ(p.shapes, 4u);
  EXPECT_EQ(p.color(1), THEME.foreground.packed());
  EXPECT_EQ(p.color(2), THEME.foreground.packed());
}

TEST(View, WideCharacterTakesTwoCellsAndBoldIsDimmed) {
  auto content = blank(2, 6);
  content.grid.cursor = Point{1, 0};
  content.grid.cells[0] = Cell{0x4e2d | grid::flags::WIDE, grid::TermColor::named(grid::NamedColor::Foreground),
                               grid::TermColor::named(grid::NamedColor::Blue)};
  content.grid.cells[1] = Cell{grid::flags::SPACER, grid::TermColor::named(grid::NamedColor::Foreground),
                               grid::TermColor::named(grid::NamedColor::Blue)};
  content.grid.cells[2] = Cell{'B' | grid::flags::BOLD};
  auto p = paint_once(content);
  // background, wide cell background, cursor, glyphs (the CJK glyph may be the fallback)
  ASSERT_GE(p.shapes, 4u);
  EXPECT_FLOAT_EQ(p.width(1), 21.0f);  // two cells plus the one-point overlap
  // Glyphs come last, so the final shape is the B. Alpha is the top byte, and 0.7 × 255 = 178.5
  // rounds to 179.
  uint32_t bold = p.color(p.shapes - 1);
  EXPECT_EQ(bold >> 24, 179u);  // 70 % alpha
}

TEST(View, LinkUnderlineOnlyWhileThePointerIsOnIt) {
  auto content = blank(2, 10);
  content.grid.cursor = Point{1, 9};
  content.hovered_link = backend::LinkRange{Point{0, 2}, Point{0, 4}};
  // Columns 2 to 4 give three underlined cells on top of the background and cursor.
  EXPECT_EQ(paint_once(content, Point{0, 3}).shapes, 2u + 3u);
  EXPECT_EQ(paint_once(content, Point{1, 3}).shapes, 2u);
}

TEST(View, ScrolledBackCursorFollowsItsLine) {
  auto content = blank(3, 4);
  content.grid.cursor = Point{1, 0};
  // The row is line plus offset: 1 + 1 = 2 is the last of three rows, while 1 + 2 = 3 falls
  // outside.
  content.grid.display_offset = 1;
  EXPECT_EQ(paint_once(content).shapes, 2u);  // line 1 shown on row 2
  content.grid.display_offset = 2;
  EXPECT_EQ(paint_once(content).shapes, 1u);  // scrolled out of view
}

TEST(View, GlyphCacheEmptiesOnFontChangeAndWhenFull) {
  Headless h;
  ImGui::NewFrame();
  view::GlyphCache cache;
  ImFont* font = ImGui::GetFont();
  cache.prepare(font, 14, 1);
  for (uint32_t c = 0; c < view::GlyphCache::MAX_GLYPHS; ++c) cache.glyph(0x4e00 + c);
  EXPECT_EQ(cache.glyphs.size(), view::GlyphCache::MAX_GLYPHS);
  // The cache is full, so this new glyph empties it and is then the single entry.
  cache.glyph('x');
  EXPECT_EQ(cache.glyphs.size(), 1u);
  // The same font, size and scale keep the entry; below, a new size and then a new scale each drop
  // it.
  cache.prepare(font, 14, 1);
  EXPECT_EQ(cache.glyphs.size(), 1u);
  cache.prepare(font, 28, 1);
  EXPECT_TRUE(cache.glyphs.empty());
  cache.glyph('x');
  cache.prepare(font, 28, 2);
  EXPECT_TRUE(cache.glyphs.empty());
  ImGui::EndFrame();
}

TEST(View, FontMeasureIsTheWidthOfMByARow) {
  Headless h;
  ImGui::NewFrame();
  font::TerminalFont small;
  font::TerminalFont big{nullptr, 28.0f};
  auto [w, hgt] = small.font_measure();
  auto [w2, h2] = big.font_measure();
  EXPECT_GT(w, 0);
  EXPECT_FLOAT_EQ(hgt, 14.0f);
  // Doubling the size from 14 to 28 should double the width, give or take half a point.
  EXPECT_NEAR(w2, 2 * w, 0.5);
  EXPECT_FLOAT_EQ(h2, 28.0f);
  ImGui::EndFrame();
}

TEST(View, WidgetDrawsARealTerminalAndKeepsItsState) {
  auto events = platform::channel::make_channel<backend::EventPair>();
  // The sleep keeps the shell alive while frames are drawn: up to 500 rounds with a 10 ms pause,
  // about the same five seconds.
  auto created = backend::TerminalBackend::create(
      11, {}, events, backend::BackendOptions{"/bin/sh", {"-c", "printf 'shown in the widget'; sleep 5"}, {}, false, false});
  ASSERT_TRUE(created);
  auto& be = **created;
  Headless h;
  view::GlyphCache cache;
  bool seen = false;
  for (int frame = 0; frame < 500 && !seen; ++frame) {
    ImGui::GetIO().DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(640, 400));
    ImGui::Begin("pane");
    // The view is made anew each frame, so nothing that must last can live in the view object; the
    // backend and the cache outlive it.
    auto v = view::TerminalView::make(be);
    v.has_focus = true;
    v.ui(cache);
    ImGui::End();
    ImGui::Render();
    const auto& c = be.last_content();
    std::string row;
    for (int col = 0; col < c.grid.columns; ++col) row.push_back(char(c.grid.at(0, col).ch() ? c.grid.at(0, col).ch() : ' '));
    seen = row.find("shown in the widget") != std::string::npos;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(seen);
  // The grid follows the widget's size: 640 wide less the window padding, 7-point cells.
  EXPECT_LT(be.geometry().columns, 100);
  // 640 / 7 is about 91 columns before padding, so the bounds leave room on both sides.
  EXPECT_GT(be.geometry().columns, 60);
}

}  // namespace
