#pragma once
// The three interface themes (Mono, Glass, Solar) as fixed colour records, the
// one that is current, and what is derived from it: the ImGui style, the
// terminal colours, the drawn logo and the painted edge of glass panes.

#include <imgui.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::theme {

/// An 8-bit RGBA colour with premultiplied alpha, as the theme tables give it.
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
  /// Straight-alpha colour for ImGui (which blends unpremultiplied colours).
  ImU32 u32() const;
  ImVec4 vec4() const;
  /// The colour with all four premultiplied channels scaled by `opacity`
  /// (rounded, limited to 255).
  Rgba times(float opacity) const;
};

/// An opaque colour from 0xRRGGBB.
constexpr Rgba rgb(std::uint32_t hex) {
  return {std::uint8_t(hex >> 16), std::uint8_t(hex >> 8), std::uint8_t(hex), 255};
}
/// A straight-alpha colour turned into premultiplied bytes.
Rgba unmultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);

/// The interface theme as the settings store it (Mono = 0, Glass = 1, Solar = 2).
enum class UiTheme : std::uint8_t { Mono = 0, Glass = 1, Solar = 2 };

/// One theme's colours; constant for the life of the program.
struct ThemeColors {
  std::string_view terminal_background;  ///< "#RRGGBB" or "#RRGGBBAA"
  std::string_view terminal_foreground;  ///< "#RRGGBB"
  Rgba panel, field, surface, hover, pressed, border;
  Rgba text, text_muted, text_faint, accent, on_accent;
  Rgba success, neutral, danger, warning;
  std::uint8_t radius = 10;  ///< corner radius of windows and glass panes, points
  bool light = false;        ///< built on ImGui's light base style
  bool glass = false;        ///< translucent panes over a blurred backdrop
};

/// The record of a theme.
const ThemeColors& colors_of(UiTheme theme);

/// The current theme's record (Solar until the first `set`).
const ThemeColors& current();
/// The current theme as a settings value.
UiTheme current_theme();
/// The byte kept for the current theme (0 Solar, 1 Mono, 2 Glass).
std::uint8_t current_byte();

/// Makes `theme` current and rebuilds the style of the current ImGui context
/// (when there is one), then asks for a repaint.
void set(UiTheme theme);

/// The ImGui style of the current theme, built on ImGui's light or dark base.
ImGuiStyle visuals();

/// Colours the terminal panes take from the theme: foreground and background
/// always; for light themes also the sixteen ANSI colours (black … white,
/// then the bright ones) and the dim foreground.
struct TerminalColors {
  std::string_view foreground;
  std::string_view background;
  std::optional<std::array<std::string_view, 16>> ansi{};
  std::optional<std::string_view> dim_foreground{};
  bool operator==(const TerminalColors&) const = default;
};
/// The terminal colours of the current theme.
TerminalColors terminal_palette();

/// Draws the application logo (eight rays and a sun) in the square of side
/// `size` at `top_left`.
void logo(ImDrawList* draw, ImVec2 top_left, float size);

/// One glass pane registered during the current frame.
struct GlassPaneRequest {
  std::string_view name;
  ImVec2 min, max;
  float radius = 0;
};
/// The glass panes registered this frame (main thread only); the frame entry
/// takes them once per frame.
std::vector<GlassPaneRequest>& pending_glass();

/// Paints the glass edge of a pane and registers it; does nothing unless the
/// current theme is a glass theme.
void glass_pane(ImDrawList* draw, std::string_view name, ImVec2 min, ImVec2 max);

/// A primary button: filled with the accent colour in every state, its
/// label in the on-accent colour (the text colour can equal the accent, as
/// in black and white). True when clicked while enabled.
bool accent_button(const std::string& label, bool enabled = true);

}  // namespace tarnwick::theme
