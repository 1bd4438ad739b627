/*
 * Prepares arbitrary bytes for use in messages: invalid UTF-8 is replaced, special characters are
 * escaped and control characters are detected. utf8_len measures each sequence, and decode may
 * only be called with the nonzero length it returned. A separate switch tells whether messages are
 * in Spanish.
 */
#include "session_lang.hpp"

#include <fmt/format.h>

#include "lang.hpp"

namespace tarnwick_core::session_lang {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid.
size_t utf8_len(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  unsigned cp = n == 1 ? b : n == 2 ? (b & 0x1f) : n == 3 ? (b & 0x0f) : (b & 0x07);
  for (size_t k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c >> 6) != 2) return 0;
    cp = (cp << 6) | (c & 0x3f);
  }
  // Smallest code point for each length, which rejects overlong forms: C0 80 decodes to 0, below
  // 0x80.
  static constexpr unsigned MIN[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < MIN[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

unsigned decode(std::string_view s, size_t i, size_t n) {
  auto b = static_cast<unsigned char>(s[i]);
  unsigned cp = n == 1 ? b : n == 2 ? (b & 0x1f) : n == 3 ? (b & 0x0f) : (b & 0x07);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  return cp;
}

bool is_control(unsigned cp) { return cp < 32 || (cp >= 127 && cp <= 159); }

}  // namespace

bool spanish() {
  // A set override wins over the shared flag.
  if (lang::OVERRIDE) return *lang::OVERRIDE == lang::Lang::Es;
  return lang::SPANISH.load();
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  // From here on each sequence is valid, so n is never 0 and the loop always advances.
  std::string s = lossy_utf8(text);
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8_len(s, i);
    unsigned cp = decode(s, i, n);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (is_control(cp)) out += fmt::format("\\u{{{:x}}}", cp);
        else out.append(s, i, n);
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t n = utf8_len(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte only, so two stray bytes give two replacement characters.
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool has_control_char(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t n = utf8_len(text, i);
    // Invalid bytes are skipped: a lone 85 byte is no control character, while C2 85 (U+0085) is.
    if (n == 0) {
      ++i;
      continue;
    }
    if (is_control(decode(text, i, n))) return true;
    i += n;
  }
  return false;
}

}  // namespace tarnwick_core::session_lang
