#pragma once
// Character widths: one rule for the terminal core, the grid and the
// renderer, and it is the rule of the tmux every pane is attached to, which
// measures with the C library's wcwidth: a character that takes a different
// number of columns here than there would shift the rest of its line.

#include <cstdint>

namespace term_view::width {

/// Columns the character takes as glibc's wcwidth counts them in a UTF-8
/// locale: 0 (combining and other zero-width marks, controls), 1, or 2
/// (East Asian wide and emoji). A character wcwidth calls unprintable (a
/// code point no version of Unicode it knows assigns) takes 1, as in tmux.
int char_width(uint32_t codepoint);

}  // namespace term_view::width
