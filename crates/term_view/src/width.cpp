#include "width.hpp"

#include <utf8proc.h>

namespace term_view::width {

int char_width(uint32_t codepoint) {
  if (codepoint < 0x20 || (codepoint >= 0x7f && codepoint < 0xa0)) return 0;
  if (codepoint > 0x10ffff) return 1;
  return utf8proc_charwidth(utf8proc_int32_t(codepoint));
}

}  // namespace term_view::width

// libvterm asks these two for every printed character. Defining them here
// keeps its own (older) table out of the link, so its cursor moves agree with
// the widths the grid and the renderer use.
extern "C" int vterm_unicode_width(uint32_t codepoint) {
  int w = term_view::width::char_width(codepoint);
  return w == 0 ? 0 : w;
}

extern "C" int vterm_unicode_is_combining(uint32_t codepoint) {
  return codepoint >= 0xa0 && term_view::width::char_width(codepoint) == 0;
}
