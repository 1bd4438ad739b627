/*
 * Computes a SHA-256 fingerprint over a plugin's files and checks it against the hash recorded for
 * that plugin's name.
 */
#include "plugin.hpp"

#include <sodium.h>

#include <string>

namespace tarnwick_core::plugin {

auto folder_hash(const FileMap& files) -> std::string {
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  auto feed = [&](std::string_view bytes) {
    crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  };
  static constexpr char NUL = 0;
  for (const auto& [path, content] : files) {
    // The NUL bytes and the size mark where path and content end: "a" holding "bc" feeds a, NUL,
    // 2, NUL, bc. Without them, different file sets could feed identical bytes.
    feed(path);
    feed({&NUL, 1});
    feed(std::to_string(content.size()));
    feed({&NUL, 1});
    feed(content);
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&st, digest);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : digest) {
    out.push_back(HEX[b >> 4]);
    out.push_back(HEX[b & 0xF]);
  }
  return out;
}

bool approved(const std::map<std::string, std::string>& trust, std::string_view name, std::string_view hash) {
  auto it = trust.find(std::string(name));
  // An unknown name counts as not approved.
  return it != trust.end() && it->second == hash;
}

}  // namespace tarnwick_core::plugin
