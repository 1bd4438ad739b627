#pragma once
// Sealed share files: "TWKSEAL1", a 19-byte random nonce prefix, then the
// plaintext in 1 MiB pieces, each stored as its XChaCha20-Poly1305
// ciphertext and tag. Chunk k's nonce is the prefix, k as a big-endian
// 32-bit number and a flag byte (1 for the final chunk, 0 otherwise), so a
// file cut at a chunk boundary or extended fails to open. Both directions
// stream through two chunk buffers whatever the size.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <system_error>

#include <tarnwick_core/share/link.hpp>

namespace tarnwick_core::share::seal {

inline constexpr std::size_t PIECE = 1048576;
inline constexpr std::size_t TAG = 16;
inline constexpr std::size_t CHUNK = PIECE + TAG;
inline constexpr std::size_t HEADER = 27;

enum class SealErrorKind : std::uint8_t { Io, Random, NotSealed, Damaged };
struct SealError {
  SealErrorKind kind = SealErrorKind::Io;
  std::error_code io;  ///< Io
  std::string detail;  ///< Io: a text of its own ("input too long to seal"); Random: the source's text
  std::string text() const;
};

/// Fills `buffer` with up to `n` bytes from `fd` (fewer means the input ended).
std::expected<void, std::error_code> read_up_to(int fd, std::string& buffer, std::size_t n);

/// Seals what `in` holds into `out`; gives the bytes written, header included.
std::expected<std::uint64_t, SealError> seal(int in, int out, const link::ShareKey& key);
/// Opens a sealed file into `out`, each chunk written only after its tag
/// verified; gives the plaintext bytes written.
std::expected<std::uint64_t, SealError> open(int in, int out, const link::ShareKey& key);

/// The sealed size of a plaintext of `size` bytes.
std::uint64_t sealed_size(std::uint64_t size);

}  // namespace tarnwick_core::share::seal
