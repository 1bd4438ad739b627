// The streaming hasher through libcrypto, whose SHA-256 uses the processor's
// SHA instructions where it has them (a plug-in folder of tens of MiB is
// hashed at every launch). Kept apart from the one-shot and keyed forms so a
// static program that only uses those does not link libcrypto. The one-call
// SHA256_* functions are all this needs; OpenSSL 3 marks them deprecated in
// favour of the EVP interface, which would need a heap context per hasher.

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <platform/sha256.hpp>

namespace platform::sha256 {

namespace {

static_assert(sizeof(SHA256_CTX) <= sizeof(Hasher) && alignof(SHA256_CTX) <= 8);
static_assert(SHA256_DIGEST_LENGTH == 32);

SHA256_CTX* ctx(unsigned char* state) { return reinterpret_cast<SHA256_CTX*>(state); }
const unsigned char* bytes_of(std::string_view data) { return reinterpret_cast<const unsigned char*>(data.data()); }

}  // namespace

Hasher::Hasher() { ::SHA256_Init(ctx(state_)); }

void Hasher::update(std::string_view bytes) { ::SHA256_Update(ctx(state_), bytes_of(bytes), bytes.size()); }

std::string Hasher::finish() {
  unsigned char digest[32];
  ::SHA256_Final(digest, ctx(state_));
  ::SHA256_Init(ctx(state_));
  return to_hex(digest);
}

std::array<unsigned char, 32> Hasher::finish_bytes() {
  std::array<unsigned char, 32> digest{};
  ::SHA256_Final(digest.data(), ctx(state_));
  ::SHA256_Init(ctx(state_));
  return digest;
}

}  // namespace platform::sha256
