/*
 * Tests the theme switch and what is derived from it: the colour records, their conversion for
 * ImGui, the terminal palette, the widget style and the list of glass panes. Setting a theme
 * changes one shared current theme, which the palette, style and pane functions then read, so the
 * fixture puts Solar back after each test. The pane list also outlives a frame, so the last test
 * empties it before and after use.
 */
#include <tarnwick_app/shell/theme.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "imgui_headless.hpp"

namespace tarnwick::theme {
namespace {

class ThemeTest : public ::testing::Test {
 protected:
  void TearDown() override { set(UiTheme::Solar); }
};

TEST_F(ThemeTest, SolarIsCurrentBeforeAnySwitch) {
  EXPECT_EQ(current_byte(), 0);
  EXPECT_EQ(current_theme(), UiTheme::Solar);
  EXPECT_EQ(current().panel, rgb(0x0A0A0B));
}

TEST_F(ThemeTest, SettingStoresTheOwnByteEncoding) {
  struct Case {
    UiTheme theme;
    std::uint8_t byte;
  };
  for (Case c : {Case{UiTheme::Mono, 1}, Case{UiTheme::Glass, 2}, Case{UiTheme::Solar, 0}}) {
    set(c.theme);
    EXPECT_EQ(current_byte(), c.byte);
    EXPECT_EQ(current_theme(), c.theme);
    // Addresses are compared: the current theme is the stored record itself and not a copy of it.
    EXPECT_EQ(&current(), &colors_of(c.theme));
  }
}

TEST_F(ThemeTest, RecordsHoldTheirDistinctiveValues) {
  EXPECT_TRUE(colors_of(UiTheme::Mono).light);
  EXPECT_FALSE(colors_of(UiTheme::Mono).glass);
  EXPECT_TRUE(colors_of(UiTheme::Glass).glass);
  EXPECT_EQ(colors_of(UiTheme::Glass).radius, 16);
  EXPECT_EQ(colors_of(UiTheme::Glass).panel, (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(colors_of(UiTheme::Glass).hover, (Rgba{30, 30, 30, 30}));
  EXPECT_EQ(colors_of(UiTheme::Solar).accent, rgb(0x2563EB));
  EXPECT_EQ(colors_of(UiTheme::Glass).terminal_background, "#0B1022A6");
}

TEST_F(ThemeTest, PremultipliedColoursReachImGuiUnmultiplied) {
  // The channels are already multiplied by alpha, and ImGui wants them undone: 46 at alpha 46 is
  // white at 46/255, about 0.18. With alpha 0 there is nothing to divide by, and the result is
  // fully clear.
  ImVec4 v = Rgba{46, 46, 46, 46}.vec4();
  EXPECT_FLOAT_EQ(v.x, 1.0f);
  EXPECT_NEAR(v.w, 46 / 255.0f, 1e-6);
  EXPECT_EQ((Rgba{0, 0, 0, 0}).vec4().w, 0.0f);
  // Scaling covers alpha too and rounds: 128 halves to 64, and 255 gives 127.5, which becomes 128.
  // A factor above 1 stops at 255.
  EXPECT_EQ(rgb(0x808080).times(0.5f), (Rgba{64, 64, 64, 128}));
  EXPECT_EQ(rgb(0xFFFFFF).times(2.0f), (Rgba{255, 255, 255, 255}));
}

// The kept conversions answer as a fresh one would, for colours asked for
// in turn, again, and for many more colours than are kept.
TEST_F(ThemeTest, KeptConversionsMatchAFreshOne) {
  auto fresh = [](Rgba c) {
    if (c.a == 0) return ImVec4(0, 0, 0, 0);
    const float inv = 255.0f / float(c.a);
    // The cap matters because many colours made below have a channel above their alpha, which
    // would otherwise give more than 1.
    return ImVec4(std::min(1.0f, c.r * inv / 255.0f), std::min(1.0f, c.g * inv / 255.0f),
                  std::min(1.0f, c.b * inv / 255.0f), c.a / 255.0f);
  };
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 600; ++i) {
      // Each fifth colour has alpha 0, and the others run from 254 down to 56. The casts wrap at
      // 256, which spreads the channels.
      const Rgba c{std::uint8_t(i * 7), std::uint8_t(i * 13), std::uint8_t(i * 29), std::uint8_t(i % 5 == 0 ? 0 : 255 - i % 200)};
      const ImVec4 want = fresh(c);
      const ImVec4 got = c.vec4();
      EXPECT_EQ(got.x, want.x);
      EXPECT_EQ(got.y, want.y);
      EXPECT_EQ(got.z, want.z);
      EXPECT_EQ(got.w, want.w);
      EXPECT_EQ(c.u32(), ImGui::ColorConvertFloat4ToU32(want)) << i;
    }
  }
}

TEST_F(ThemeTest, LightThemesReplaceTheAnsiColours) {
  set(UiTheme::Mono);
  TerminalColors mono = terminal_palette();
  ASSERT_TRUE(mono.ansi);
  EXPECT_EQ((*mono.ansi)[7], "#525252");   // white
  EXPECT_EQ((*mono.ansi)[15], "#262626");  // bright white
  EXPECT_EQ(mono.dim_foreground, "#525252");
  EXPECT_EQ(mono.background, "#FFFFFF");
  for (UiTheme dark : {UiTheme::Glass, UiTheme::Solar}) {
    set(dark);
    TerminalColors colours = terminal_palette();
    // An empty value means that the theme brings no replacement for these colours.
    EXPECT_FALSE(colours.ansi);
    EXPECT_FALSE(colours.dim_foreground);
    EXPECT_EQ(colours.foreground, colors_of(dark).terminal_foreground);
  }
}

TEST_F(ThemeTest, VisualsFollowTheTheme) {
  set(UiTheme::Glass);
  ImGuiStyle glass = visuals();
  EXPECT_EQ(glass.WindowRounding, 16);
  EXPECT_EQ(glass.PopupRounding, 12);
  EXPECT_EQ(glass.FrameRounding, 6);
  set(UiTheme::Mono);
  ImGuiStyle mono = visuals();
  EXPECT_EQ(mono.PopupRounding, 6);
  EXPECT_FLOAT_EQ(mono.Colors[ImGuiCol_Text].x, 0x0A / 255.0f);
  EXPECT_FLOAT_EQ(mono.Colors[ImGuiCol_FrameBg].x, 1.0f);  // text fields use `field`
}

TEST_F(ThemeTest, GlassPaneRegistersOnlyUnderGlass) {
  tw_test::HeadlessImGui ui;
  pending_glass().clear();
  for (UiTheme t : {UiTheme::Mono, UiTheme::Solar}) {
    set(t);
    ui.frame(0.016f, [] { glass_pane(ImGui::GetWindowDrawList(), "sidebar", ImVec2(0, 0), ImVec2(200, 300)); });
  }
  EXPECT_TRUE(pending_glass().empty());
  set(UiTheme::Glass);
  auto has_streak = [](ImDrawList* draw, int from) {
    // The streak is known by its vertex colour alone, so the scan starts at the count taken before
    // the call and leaves out earlier vertices.
    for (int i = from; i < draw->VtxBuffer.Size; ++i) {
      if (draw->VtxBuffer[i].col == IM_COL32(255, 255, 255, 150)) return true;
    }
    return false;
  };
  ui.frame(0.016f, [&] {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    int before = draw->VtxBuffer.Size;
    glass_pane(draw, "sidebar", ImVec2(0, 0), ImVec2(200, 300));
    EXPECT_TRUE(has_streak(draw, before));
    before = draw->VtxBuffer.Size;
    glass_pane(draw, "narrow", ImVec2(0, 0), ImVec2(32, 300));  // not wider than twice the radius
    EXPECT_FALSE(has_streak(draw, before));
  });
  // The narrow pane is registered as well, although it gets no streak: its width of 32 is exactly
  // twice the radius of 16.
  ASSERT_EQ(pending_glass().size(), 2u);
  EXPECT_EQ(pending_glass()[0].name, "sidebar");
  EXPECT_EQ(pending_glass()[0].radius, 16);
  pending_glass().clear();
}

}  // namespace
}  // namespace tarnwick::theme
