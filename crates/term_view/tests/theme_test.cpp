/*
 * Checks how colour texts become RGBA values and how a theme built from a palette answers indexed,
 * named and direct colours. The parser is tested by itself first, then used to state some of the
 * colours expected from the theme. Malformed text ends the process, so those cases run as death
 * tests.
 */
#include <term_view/theme.hpp>

#include <gtest/gtest.h>

using namespace term_view;
using theme::Rgba;

namespace {

TEST(Theme, ParsesColourTexts) {
  // Red, green and blue are scaled by alpha: in #ff800080 green becomes 128 × 128 / 255, about 64.
  const std::pair<const char*, Rgba> cases[] = {
      {"#FF8000", {255, 128, 0, 255}},
      {"#ff8000", {255, 128, 0, 255}},
      {"#ff800080", {128, 64, 0, 128}},
      {"#abcdef00", {0, 0, 0, 0}},
      {"#102030ff", {16, 32, 48, 255}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(theme::parse_color(text), want) << text;
}

TEST(ThemeDeathTest, MalformedColourStopsTheProgram) {
  for (const char* text : {"ff8000", "#fff", "#ff80000", "#gg0000"}) {
    EXPECT_DEATH(theme::parse_color(text), std::string("invalid color ") + text) << text;
  }
}

TEST(Theme, TableAndNamedColours) {
  auto t = theme::TerminalTheme::from_palette(theme::ColorPalette::default_palette());
  // From 16 the index is 16 + 36r + 6g + b with levels 0 to 5, so 196 is full red. From 232 greys
  // start at 8 and rise by 10, so 244 is 128.
  const std::pair<int, Rgba> indexed[] = {
      {16, {0, 0, 0, 255}}, {21, {0, 0, 255, 255}}, {196, {255, 0, 0, 255}},
      {231, {255, 255, 255, 255}}, {244, {128, 128, 128, 255}}, {1, {0xac, 0x42, 0x42, 255}},
  };
  for (const auto& [i, want] : indexed) EXPECT_EQ(t.get_color(grid::TermColor::indexed(uint8_t(i))), want) << i;
  using grid::NamedColor;
  using grid::TermColor;
  EXPECT_EQ(t.get_color(TermColor::named(NamedColor::Cursor)), t.background);
  EXPECT_EQ(t.get_color(TermColor::named(NamedColor::BrightForeground)), t.foreground);
  EXPECT_EQ(t.get_color(TermColor::named(NamedColor::DimRed)), theme::parse_color("#712b2b"));
  EXPECT_EQ(t.get_color(TermColor::named(NamedColor::BrightWhite)), theme::parse_color("#f8f8f8"));
  EXPECT_EQ(t.get_color(TermColor::rgb(1, 2, 3)), (Rgba{1, 2, 3, 255}));
  auto palette = theme::ColorPalette::default_palette();
  palette.bright_foreground = "#ffffff";
  EXPECT_EQ(theme::TerminalTheme::from_palette(palette).get_color(TermColor::named(NamedColor::BrightForeground)),
            (Rgba{255, 255, 255, 255}));
}

}  // namespace
