#include <term_view/width.hpp>

#include <utf8proc.h>

namespace term_view::width {

int char_width(uint32_t codepoint) {
  if (codepoint >= 0x20 && codepoint < 0x7f) return 1;  // the common case, without a table lookup
  if (codepoint < 0x20 || (codepoint >= 0x7f && codepoint < 0xa0)) return 0;
  if (codepoint > 0x10ffff) return 1;
  return utf8proc_charwidth(utf8proc_int32_t(codepoint));
}

}  // namespace term_view::width
