/*
 * Makes version 4 UUIDs from libsodium's random bytes and writes them as upper-case hexadecimal
 * with hyphens.
 */
#include "Uuid.hpp"

#include <sodium.h>

namespace pemma {

Uuid Uuid::random() {
  Uuid id;
  if (sodium_init() < 0) {
    // randombytes_buf still works without init on Linux (getrandom); nothing to report.
  }
  randombytes_buf(id.bytes.data(), id.bytes.size());
  // The high nibble becomes the version, 4: 0xAB turns into 0x4B.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
  // The top two bits become the variant, binary 10: 0xFF turns into 0xBF.
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
  return id;
}

std::string Uuid::text() const {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace pemma
