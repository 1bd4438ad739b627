/*
 * Computes one-shot SHA-256 and HMAC-SHA-256 through libsodium, with each digest turned into text
 * by to_hex. Checking a tag means computing it again with hmac_hex and comparing the two texts, so
 * a tag in uppercase hex does not match.
 */
#include <platform/sha256.hpp>

#include <cstdlib>

#include <sodium/core.h>
#include <sodium/crypto_auth_hmacsha256.h>
#include <sodium/crypto_hash_sha256.h>
#include <sodium/randombytes.h>
#include <sodium/utils.h>

namespace platform::sha256 {

std::string to_hex(const unsigned char (&digest)[32]) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : digest) {
    out.push_back(HEX[b >> 4]);
    out.push_back(HEX[b & 0xF]);
  }
  return out;
}

namespace {

const unsigned char* bytes_of(std::string_view data) { return reinterpret_cast<const unsigned char*>(data.data()); }

}  // namespace

std::string hex(std::string_view data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes_of(data), data.size());
  return to_hex(digest);
}

Key random_key() {
  Key key{};
  // Idempotent and thread-safe; the generator needs it once.
  if (sodium_init() < 0) std::abort();
  randombytes_buf(key.data(), key.size());
  return key;
}

std::string hmac_hex(const Key& key, std::initializer_list<std::string_view> pieces) {
  static_assert(crypto_auth_hmacsha256_KEYBYTES == std::tuple_size_v<Key>);
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key.data(), key.size());
  // No separator or length goes in between: "ab", "c" and "a", "bc" give the same tag.
  for (std::string_view piece : pieces) crypto_auth_hmacsha256_update(&state, bytes_of(piece), piece.size());
  unsigned char digest[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_final(&state, digest);
  // The state is derived from the key, so it is wiped before the stack memory is reused.
  sodium_memzero(&state, sizeof state);
  return to_hex(digest);
}

bool hmac_matches(const Key& key, std::initializer_list<std::string_view> pieces, std::string_view tag) {
  const std::string want = hmac_hex(key, pieces);
  // The size test must come first, because sodium_memcmp reads want.size() bytes from both sides.
  return tag.size() == want.size() && sodium_memcmp(tag.data(), want.data(), want.size()) == 0;
}

}  // namespace platform::sha256
