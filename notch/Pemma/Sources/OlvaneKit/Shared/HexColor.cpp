/*
 * Reads text as one hexadecimal number, digit by digit, and splits its low 24 bits into three
 * channels.
 */
#include "HexColor.hpp"

#include <cstdint>

namespace pemma {

namespace {

int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<RgbColor> cgColorFromHex(std::string_view text) {
  while (text.starts_with('#')) text.remove_prefix(1);
  while (text.ends_with('#')) text.remove_suffix(1);
  bool negative = false;
  if (text.starts_with('+') || text.starts_with('-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    const int d = digit(c);
    // Refuses a further digit once the value exceeds 2^60 - 1, as the shift would lose its top
    // bits.
    if (d < 0 || value > (UINT64_MAX >> 4)) return std::nullopt;
    value = value << 4 | std::uint64_t(d);
  }
  if (negative && value != 0) return std::nullopt;
  // "22C55E" gives the bytes 34, 197 and 94, so red is 34/255, about 0.13.
  return RgbColor{float((value >> 16) & 255) / 255.0f, float((value >> 8) & 255) / 255.0f, float(value & 255) / 255.0f};
}

RgbColor colorFromHex(std::string_view text) { return cgColorFromHex(text).value_or(RgbColor{}); }

}  // namespace pemma
