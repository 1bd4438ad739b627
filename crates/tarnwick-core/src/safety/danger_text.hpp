#pragma once
// Text helpers of the danger classifier: UTF-8 decoding, Unicode white space
// and lower-casing. ASCII is handled inline; other characters go through
// glibc's C.UTF-8 tables, loaded only when a non-ASCII character shows up.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tarnwick_core::danger_text {

/// Decodes the code point at s[i] and advances i past it. A byte that cannot
/// start a character, or a character cut off by the end, reads as U+FFFD and
/// advances by one; continuation bytes are not checked.
inline char32_t next_cp(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  size_t n = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = b & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return cp;
}

/// Unicode White_Space.
inline bool space_cp(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= '\t' && cp <= '\r');
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

/// Whether a code point is a Unicode letter or digit.
bool alnum_cp(char32_t cp);

/// Whether every byte is ASCII.
inline bool ascii(std::string_view s) {
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t chunk;
    std::memcpy(&chunk, s.data() + i, 8);
    if (chunk & 0x8080808080808080u) return false;
  }
  for (; i < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  return true;
}

inline char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

/// Whether the text `s` equals the lower-case ASCII `want`, ignoring ASCII case.
inline bool equals_lower(std::string_view s, std::string_view want) {
  if (s.size() != want.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (lower_ascii(s[i]) != want[i]) return false;
  return true;
}

/// The text lower-cased character by character (Unicode simple mapping).
std::string lower(std::string_view s);

/// Whether `s` is already its own lower-case form (ASCII, no capitals).
inline bool plain_lower(std::string_view s) {
  for (char c : s)
    if ((c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

/// Calls `f` with the lower-cased text, copying to the heap only for long or
/// non-ASCII texts.
template <typename F>
auto with_lower(std::string_view s, F&& f) {
  if (plain_lower(s)) return f(s);
  if (s.size() <= 64 && ascii(s)) {
    char buf[64];
    for (size_t i = 0; i < s.size(); ++i) buf[i] = lower_ascii(s[i]);
    return f(std::string_view(buf, s.size()));
  }
  std::string low = lower(s);
  return f(std::string_view(low));
}

/// Whether the text holds any Unicode white space.
bool has_space(std::string_view s);

/// Whether the text is nothing but Unicode white space (true when empty).
bool only_space(std::string_view s);

}  // namespace tarnwick_core::danger_text
