#pragma once
// The texts a frame drew, read back from its draw lists: every glyph quad is
// matched to its glyph in the font atlas by its texture corners, and the
// glyphs drawn in a row are joined into runs. For a window that shows a test
// what it drew, and for the tests that check what a view shows.

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

namespace platform::window::drawn_text {

/// A line of glyphs drawn in a row, with a space where a gap is wider than
/// a quarter of their height.
struct Run {
  std::string text;
  ImRect box;
  ImU32 color = 0;  ///< the first glyph's colour
  ImVec2 centre() const { return box.GetCenter(); }
};

/// One glyph as drawn, and whether it came straight after the previous
/// glyph of its draw list (no other shape, and no hidden glyph, between them).
struct Glyph {
  char32_t c = 0;
  ImRect box;
  ImU32 color = 0;
  bool follows = false;
};

/// The glyphs of `data` (a rendered frame's draw data), in drawing order;
/// with `visible_only`, those wholly inside their draw command's clip rectangle.
std::vector<Glyph> glyphs(const ImDrawData* data, bool visible_only = false);

/// The runs of `data` (a rendered frame's draw data), in drawing order.
/// With `visible_only`, a glyph not wholly inside its draw command's clip
/// rectangle is left out and ends its run (text scrolled out of a view, or
/// cut at its edge, is not read as shown).
std::vector<Run> runs(const ImDrawData* data, bool visible_only = false);

}  // namespace platform::window::drawn_text
