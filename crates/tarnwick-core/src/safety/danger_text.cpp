/*
 * Classifies and lower-cases text one code point at a time, using one shared C.UTF-8 locale for
 * characters past the ASCII ranges tested inline.
 */
#include <tarnwick_core/safety/danger_text.hpp>

#include <locale.h>
#include <wctype.h>

#include <algorithm>

#include <platform/utf8.hpp>

namespace tarnwick_core::danger_text {

namespace {

using sv = std::string_view;

// The static handle is made on the first call and kept for the life of the process; newlocale can
// fail, so callers test for null.
locale_t unicode_locale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

char32_t lower_cp(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  locale_t loc = unicode_locale();
  // Without the locale a non-ASCII character stays as it is.
  return loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc)) : cp;
}

}  // namespace

bool alnum_cp(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  locale_t loc = unicode_locale();
  return loc && iswalnum_l(static_cast<wint_t>(cp), loc);
}

std::string lower(sv s) {
  std::string out;
  if (ascii(s)) {
    out.resize(s.size());
    std::transform(s.begin(), s.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
    return out;
  }
  out.reserve(s.size());
  // next_cp moves `i` itself; a malformed byte comes back as U+FFFD, so the output can outgrow the
  // reserved size.
  for (size_t i = 0; i < s.size();) platform::utf8::append(out, lower_cp(next_cp(s, i)));
  return out;
}

bool has_space(sv s) {
  for (size_t i = 0; i < s.size();)
    if (space_cp(next_cp(s, i))) return true;
  return false;
}

bool only_space(sv s) {
  for (size_t i = 0; i < s.size();)
    if (!space_cp(next_cp(s, i))) return false;
  return true;
}

}  // namespace tarnwick_core::danger_text
