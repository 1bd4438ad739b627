#include <term_view/width.hpp>

#include <locale.h>
#include <wchar.h>

#include <array>
#include <cstddef>
#include <mutex>

namespace term_view::width {
namespace {

constexpr uint32_t LAST = 0x10ffff;
constexpr std::size_t CELLS = (LAST + 1) / 4;  // four 2-bit widths per byte

// Every code point's width, asked of wcwidth once (a few milliseconds) in
// the C library's own UTF-8 locale, whatever locale the process runs in:
// the width must not depend on the user's LANG. The calling thread's
// locale is switched for the pass and put back.
const std::array<uint8_t, CELLS>& table() {
  static std::array<uint8_t, CELLS> widths{};
  static std::once_flag once;
  std::call_once(once, [] {
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    if (utf8 == locale_t(0)) utf8 = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", locale_t(0));
    locale_t before = utf8 != locale_t(0) ? uselocale(utf8) : locale_t(0);
    for (uint32_t c = 0; c <= LAST; ++c) {
      int w = utf8 != locale_t(0) ? ::wcwidth(wchar_t(c)) : 1;
      if (c < 0x20 || (c >= 0x7f && c < 0xa0)) w = 0;
      else if (w < 0) w = 1;
      widths[c / 4] = uint8_t(widths[c / 4] | (uint8_t(w & 3) << ((c % 4) * 2)));
    }
    if (utf8 != locale_t(0)) {
      uselocale(before);
      freelocale(utf8);
    }
  });
  return widths;
}

}  // namespace

int char_width(uint32_t codepoint) {
  if (codepoint >= 0x20 && codepoint < 0x7f) return 1;  // the common case, without a table lookup
  if (codepoint < 0x20 || (codepoint >= 0x7f && codepoint < 0xa0)) return 0;
  if (codepoint > LAST) return 1;
  return (table()[codepoint / 4] >> ((codepoint % 4) * 2)) & 3;
}

}  // namespace term_view::width
