#pragma once
// Box drawing (U+2500-257F) and block elements (U+2580-259F) as rectangles
// that fill the cell, so lines meet across cells and rows whatever the font
// draws, as Linux terminals draw them.

#include <cstdint>
#include <vector>

namespace term_view::box_drawing {

/// One filled rectangle, in the coordinates of the cell given.
struct Piece {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float alpha = 1.0f;  ///< the shades draw the colour partly covering
  bool operator==(const Piece&) const = default;
};

/// Appends the rectangles of character `c` in the cell at (`x`, `y`) of
/// `w` by `h` points to `out`; false (nothing appended) for a character
/// drawn from the font (the diagonals, everything outside the two blocks).
bool pieces(uint32_t c, float x, float y, float w, float h, std::vector<Piece>& out);

}  // namespace term_view::box_drawing
