#pragma once
// SHA-256 written as 64 lowercase hex characters: the one hash behind call
// counting, script approval and plugin approval, and the keyed form
// (HMAC-SHA-256) that proves a file came from a holder of a key. The one-shot
// and keyed forms come from libsodium, which static programs link; the
// streaming `Hasher` from libcrypto, whose SHA-256 uses the processor's SHA
// instructions (a plug-in folder of tens of MiB is hashed at every launch).
// Nothing here formats with fmt.

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace platform::sha256 {

/// 32 digest bytes as 64 lowercase hex characters.
std::string to_hex(const unsigned char (&digest)[32]);

/// SHA-256 of `data` as 64 lowercase hex characters. Cannot fail.
std::string hex(std::string_view data);

/// A key for `hmac_hex`: 32 bytes.
using Key = std::array<unsigned char, 32>;

/// 32 fresh bytes from the system's random source.
Key random_key();

/// HMAC-SHA-256 under `key` of the pieces joined, as 64 lowercase hex characters.
std::string hmac_hex(const Key& key, std::initializer_list<std::string_view> pieces);

/// Whether `tag` is `hmac_hex` of the pieces, compared in constant time.
bool hmac_matches(const Key& key, std::initializer_list<std::string_view> pieces, std::string_view tag);

/// A hash built from pieces: the pieces hash as their concatenation would.
class Hasher {
 public:
  Hasher();
  /// Adds the next piece.
  void update(std::string_view bytes);
  /// The hex hash of every piece added so far; the hasher then starts again empty.
  std::string finish();
  /// As `finish`, as the 32 raw bytes.
  std::array<unsigned char, 32> finish_bytes();

 private:
  /// libcrypto's SHA256_CTX, kept opaque so callers need no OpenSSL header
  /// (its size and alignment are checked where it is used).
  alignas(8) unsigned char state_[112];
};

}  // namespace platform::sha256
