#pragma once
// The terminal widget. Built every frame by its owner, it sizes the terminal
// to its rectangle, takes or leaves keyboard focus, runs the input step,
// takes the backend's snapshot and paints every visible cell into the
// window's ImGui draw list in one batch of quads. Between frames it keeps a
// small state per widget (ImGui's state storage) and one glyph cache shared
// by all terminal widgets.

#include <cstdint>
#include <optional>
#include <unordered_map>

#include <term_view/backend.hpp>
#include <term_view/bindings.hpp>
#include <term_view/font.hpp>
#include <term_view/input.hpp>
#include <term_view/theme.hpp>

struct ImDrawList;
struct ImFont;
struct ImFontGlyph;
struct ImGuiIO;

namespace term_view::view {

/// Glyphs looked up once per font and scale, for every terminal widget.
struct GlyphCache {
  ImFont* font = nullptr;   ///< the font the glyphs belong to; none in a fresh cache
  float size = 0;
  void* atlas_texture = nullptr;  ///< a rebuilt atlas means new glyphs
  float pixels_per_point = 0;
  unsigned font_generation = 0;  ///< the fonts' generation the glyphs were found in
  std::unordered_map<uint32_t, const ImFontGlyph*> glyphs;

  static constexpr size_t MAX_GLYPHS = 4096;
  /// Keeps the cache for `font` at `size` and the current scale, else empties it.
  void prepare(ImFont* font, float size, float pixels_per_point);
  /// The glyph of `ch`; none while the font lacks it, which asks the fonts
  /// for a face that has it (the next frame may draw it), never the
  /// font's fallback glyph.
  const ImFontGlyph* glyph(uint32_t ch);
};

/// What the widget gives back to its owner.
struct Response {
  input::Rect rect;
  bool has_focus = false;
  bool clicked = false;
  bool hovered = false;
};

/// The default bindings, built once.
const bindings::BindingsLayout& default_bindings();

/// One frame's widget.
struct TerminalView {
  uint32_t widget_id = 0;
  bool has_focus = false;
  float width = 0, height = 0;
  backend::TerminalBackend* backend = nullptr;
  font::TerminalFont font;
  theme::TerminalTheme theme;
  const bindings::BindingsLayout* bindings = nullptr;

  /// A view of `backend` that fills the space left in the current window.
  static TerminalView make(backend::TerminalBackend& backend);

  /// Draws the widget at the cursor of the current ImGui window. `frame`
  /// overrides the input read from ImGui (tests); `copy` receives text for
  /// the clipboard (default: ImGui's clipboard).
  Response ui(GlyphCache& cache, const input::FrameInput* frame = nullptr);
};

/// Paints a snapshot into `list` inside `rect`: background, cell backgrounds,
/// cursor, glyphs and the link underline. Returns how many shapes it added
/// (rectangles, glyph quads and lines), for tests.
size_t paint(ImDrawList* list, const input::Rect& rect, const backend::RenderableContent& content,
             const theme::TerminalTheme& theme, GlyphCache& cache, const font::TerminalFont& font,
             grid::Point mouse_point);

/// The frame's input from ImGui's IO (keys by GLFW key code, typed text, the
/// primary button, the wheel); copy and paste keys become Copy and Paste events.
input::FrameInput gather_input(const ImGuiIO& io, const bindings::BindingsLayout& layout, TerminalModes modes,
                               const input::Rect& rect, bool clicked, int release_click_count);

}  // namespace term_view::view
