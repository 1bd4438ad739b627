#include <platform/sha256.hpp>

#include <sodium/crypto_hash_sha256.h>

namespace platform::sha256 {

namespace {

static_assert(sizeof(crypto_hash_sha256_state) <= sizeof(Hasher) && alignof(crypto_hash_sha256_state) <= 8);

std::string to_hex(const unsigned char (&digest)[crypto_hash_sha256_BYTES]) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * crypto_hash_sha256_BYTES);
  for (unsigned char b : digest) {
    out.push_back(HEX[b >> 4]);
    out.push_back(HEX[b & 0xF]);
  }
  return out;
}

const unsigned char* bytes_of(std::string_view data) { return reinterpret_cast<const unsigned char*>(data.data()); }

}  // namespace

std::string hex(std::string_view data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes_of(data), data.size());
  return to_hex(digest);
}

Hasher::Hasher() { crypto_hash_sha256_init(reinterpret_cast<crypto_hash_sha256_state*>(state_)); }

void Hasher::update(std::string_view bytes) {
  crypto_hash_sha256_update(reinterpret_cast<crypto_hash_sha256_state*>(state_), bytes_of(bytes), bytes.size());
}

std::string Hasher::finish() {
  auto* state = reinterpret_cast<crypto_hash_sha256_state*>(state_);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(state, digest);
  crypto_hash_sha256_init(state);
  return to_hex(digest);
}

}  // namespace platform::sha256
