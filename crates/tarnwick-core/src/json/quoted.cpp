/*
 * Builds the quoted form of a value in one forward pass over its bytes. Valid multi-byte sequences
 * are copied whole, so escapes apply only to single bytes, and the list form quotes each item
 * through the single-text form.
 */
#include <tarnwick_core/json/quoted.hpp>

#include <cstdio>

#include <platform/utf8.hpp>

namespace tarnwick_core::quoted {

std::string debug(std::string_view text) {
  std::string out = "\"";
  char buf[16];
  for (size_t i = 0; i < text.size();) {
    size_t n = platform::utf8::sequence_length(text, i);
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Length 0 marks a byte that starts no valid sequence. Stepping by one, not by n, keeps the
    // loop moving.
    if (n == 0) {
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(text.substr(i, n));
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == 0) {
      out += "\\0";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += debug(items[i]);
  }
  out += ']';
  return out;
}

}  // namespace tarnwick_core::quoted
