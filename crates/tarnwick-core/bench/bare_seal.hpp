#pragma once
// The bare loops the share benchmarks measure sealing and opening against:
// a file read in pieces, each piece sealed (or each chunk opened) with
// libsodium's XChaCha20-Poly1305 on its own, and written. No header, no
// nonce scheme: the least work any sealed format needs.

#include <fcntl.h>
#include <sodium.h>

#include <filesystem>
#include <string>
#include <vector>

#include <platform/files.hpp>
#include <tarnwick_core/share/seal.hpp>

namespace bare_seal {

namespace seal = tarnwick_core::share::seal;

/// Seals `from` into `to` piece by piece; one nonce for every piece.
inline void seal_file(const std::filesystem::path& from, const std::filesystem::path& to, const unsigned char* key) {
  std::vector<unsigned char> buf(seal::CHUNK);
  const unsigned char nonce[24] = {};
  platform::files::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  platform::files::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  for (;;) {
    std::string piece;
    (void)seal::read_up_to(in.get(), piece, seal::PIECE);
    if (piece.empty()) break;
    unsigned long long n = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(buf.data(), &n, reinterpret_cast<unsigned char*>(piece.data()),
                                               piece.size(), nullptr, 0, nullptr, nonce, key);
    (void)platform::files::write_all(out.get(), std::string_view(reinterpret_cast<char*>(buf.data()), n));
  }
}

/// Opens what `seal_file` wrote; false at a chunk that does not open.
inline bool open_file(const std::filesystem::path& from, const std::filesystem::path& to, const unsigned char* key) {
  std::vector<unsigned char> plain(seal::PIECE);
  const unsigned char nonce[24] = {};
  platform::files::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  platform::files::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  for (;;) {
    std::string chunk;
    (void)seal::read_up_to(in.get(), chunk, seal::CHUNK);
    if (chunk.empty()) return true;
    unsigned long long n = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &n, nullptr, reinterpret_cast<unsigned char*>(chunk.data()),
                                                   chunk.size(), nullptr, 0, nonce, key) != 0)
      return false;
    (void)platform::files::write_all(out.get(), std::string_view(reinterpret_cast<char*>(plain.data()), n));
  }
}

}  // namespace bare_seal
