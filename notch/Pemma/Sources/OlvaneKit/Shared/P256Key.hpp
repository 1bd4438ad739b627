#pragma once
// P-256 keys held as their raw 32-byte scalar, as the phone link's identity
// and the exchanges' signing keys store them, and the libcrypto key objects
// made of them.

#include <optional>
#include <string>
#include <string_view>

struct evp_pkey_st;

namespace pemma::P256Key {

/// The uncompressed public point (65 bytes: 04, X, Y) of a raw scalar;
/// nothing when the scalar is not a key (32 bytes, 1 <= d < the order).
std::optional<std::string> publicPoint(std::string_view scalar);
/// A libcrypto key of a raw scalar with its public half (the caller frees it
/// with EVP_PKEY_free); null when the scalar is not a key.
evp_pkey_st* keyObject(std::string_view scalar);
/// A new random key's raw scalar; nothing when libcrypto fails.
std::optional<std::string> newScalar();

}  // namespace pemma::P256Key
