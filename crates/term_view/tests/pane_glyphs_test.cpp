// Every character a pane holds is drawn: a program prints box drawing,
// blocks, Greek, Cyrillic, an agent's bullet and spinner stars, Chinese and
// a mark-carrying letter into a real terminal, the widget draws it with the
// fonts the window loads, and between frames the atlas grows as the window
// runtime grows it. Then no cell is drawn from the font's fallback glyph:
// each character has its own glyph, or is drawn as shapes filling its cell.

#include <term_view/view.hpp>

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include <platform/channel.hpp>
#include <platform/window/fonts.hpp>
#include <term_view/box_drawing.hpp>

using namespace term_view;

namespace {

constexpr const char* SHOWN =
    "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\xac\xe2\x94\x80\xe2\x94\x90 \xe2\x96\x88\xe2\x96\x80\xe2\x96\x84\xe2\x96\x91 "  // ┌─┬─┐ █▀▄░
    "\xce\xa9\xce\xbb \xd0\x96\xd0\xb6 \xe2\x97\x8f \xe2\x9c\xbb\xe2\x9c\xbd\xe2\x9c\xa2 "                          // Ωλ Жж ● ✻✽✢
    "\xe4\xb8\xad\xe6\x96\x87 \xc3\xb1 \xf0\x9f\x98\x80 end";                                                         // 中文 ñ 😀 end

TEST(PaneGlyphs, EveryCellIsDrawnFromItsOwnGlyphOrAsShapes) {
  platform::window::fonts::Atlas built = platform::window::fonts::build();
  ASSERT_FALSE(built.loaded.notice) << *built.loaded.notice;
  ImGuiContext* ctx = ImGui::CreateContext(built.atlas.get());
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(900, 400);
  io.IniFilename = nullptr;
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(intptr_t(1)));

  auto events = platform::channel::make_channel<backend::EventPair>();
  auto created = backend::TerminalBackend::create(
      12, {}, events, backend::BackendOptions{"/bin/sh", {"-c", std::string("printf '") + SHOWN + "'; sleep 10"}, {}, false, false});
  ASSERT_TRUE(created);
  auto& be = **created;
  view::GlyphCache cache;
  font::TerminalFont font{built.loaded.set.mono, 13.0f};
  bool shown = false;
  for (int frame = 0; frame < 1000; ++frame) {
    // What the window runtime does before each frame.
    if (platform::window::fonts::grow(*io.Fonts)) io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(intptr_t(2 + frame)));
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(900, 400));
    ImGui::Begin("pane");
    auto v = view::TerminalView::make(be);
    v.font = font;
    v.ui(cache);
    ImGui::End();
    ImGui::Render();
    const auto& c = be.last_content();
    std::u32string row;
    for (int col = 0; col < c.grid.columns; ++col) row.push_back(char32_t(c.grid.at(0, col).ch()));
    // Shown, and drawn once more after the atlas took what it lacked.
    if (row.find(U"end") != std::u32string::npos) {
      if (shown) break;
      shown = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(shown) << "the program's text never reached the pane";

  const auto& c = be.last_content();
  std::set<uint32_t> drawn;
  for (int col = 0; col < c.grid.columns; ++col) {
    const uint32_t ch = c.grid.at(0, col).ch();
    if (ch > U' ') drawn.insert(ch);
  }
  EXPECT_GE(drawn.size(), 20u);
  ImFont* mono = built.loaded.set.mono;
  std::vector<box_drawing::Piece> pieces;
  for (uint32_t ch : drawn) {
    pieces.clear();
    if (box_drawing::pieces(ch, 0, 0, 10, 20, pieces)) {
      EXPECT_FALSE(pieces.empty()) << "U+" << std::hex << ch;
      continue;
    }
    const ImFontGlyph* glyph = cache.glyph(ch);
    EXPECT_NE(glyph, nullptr) << "U+" << std::hex << ch << " has no glyph";
    EXPECT_NE(glyph, mono->FallbackGlyph) << "U+" << std::hex << ch << " is drawn as the fallback";
  }
  ImGui::DestroyContext(ctx);
}

}  // namespace
