#pragma once
// SHA-256 through libsodium, written as 64 lowercase hex characters: the one
// hash behind call counting, script approval and plugin approval. Static
// programs link libsodium's archive; nothing here formats with fmt.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::sha256 {

/// SHA-256 of `data` as 64 lowercase hex characters. Cannot fail.
std::string hex(std::string_view data);

/// A hash built from pieces: the pieces hash as their concatenation would.
class Hasher {
 public:
  Hasher();
  /// Adds the next piece.
  void update(std::string_view bytes);
  /// The hex hash of every piece added so far; the hasher then starts again empty.
  std::string finish();

 private:
  /// libsodium's crypto_hash_sha256_state, kept opaque so callers need no
  /// libsodium header (its size and alignment are checked where it is used).
  alignas(8) unsigned char state_[104];
};

}  // namespace platform::sha256
