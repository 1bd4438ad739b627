#pragma once
// The terminal's font: which ImGui font (nullptr: the current one) at which
// size, and the cell size it gives: the advance of "m" by one text row.

#include <utility>

struct ImFont;

namespace term_view::font {

struct TerminalFont {
  ImFont* font = nullptr;  ///< the monospace font; nullptr means ImGui's current font
  float size = 14.0f;      ///< points
  bool operator==(const TerminalFont&) const = default;

  /// Cell width and height in points (not rounded). Needs a frame in progress.
  std::pair<float, float> font_measure() const;
  /// The ImGui font drawn with: `font`, else the current one.
  ImFont* resolved() const;
};

}  // namespace term_view::font
