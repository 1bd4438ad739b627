#pragma once
// Character widths: one rule (utf8proc's) for the terminal core, the grid and
// the renderer, so wide characters, combining marks and emoji take the same
// number of columns everywhere.

#include <cstdint>

namespace term_view::width {

/// Columns the character takes: 0 (combining and other zero-width marks,
/// controls), 1 or 2 (East Asian wide and emoji).
int char_width(uint32_t codepoint);

}  // namespace term_view::width
