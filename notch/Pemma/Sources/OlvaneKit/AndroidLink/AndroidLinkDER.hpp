#pragma once
// The small DER writer behind the phone link's certificate: lengths,
// sequences and sets, and the whole self-signed P-256 certificate, byte by
// byte. Bytes are held in std::string.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct evp_pkey_st;

namespace pemma::AndroidLinkDER {

// Complete encodings (tag, length, content) of the four object identifiers.
inline constexpr std::string_view OID_EC_PUBLIC_KEY{"\x06\x07\x2A\x86\x48\xCE\x3D\x02\x01", 9};
inline constexpr std::string_view OID_PRIME256V1{"\x06\x08\x2A\x86\x48\xCE\x3D\x03\x01\x07", 10};
inline constexpr std::string_view OID_ECDSA_WITH_SHA256{"\x06\x08\x2A\x86\x48\xCE\x3D\x04\x03\x02", 10};
inline constexpr std::string_view OID_COMMON_NAME{"\x06\x03\x55\x04\x03", 5};

/// The definite-form length octets of `n` content bytes.
std::string length(std::size_t n);
/// One element: tag, length, content.
std::string element(unsigned char tag, std::string_view content);
/// The items concatenated inside a SEQUENCE (0x30) or a SET (0x31).
std::string sequence(const std::vector<std::string>& items);
std::string set(const std::vector<std::string>& items);

/// The X.509 v3 certificate of the P-256 key whose raw 32-byte scalar is
/// `privateKey`, issued to and by `commonName`, with the 16 serial bytes
/// given, valid 2024-01-01 to 2124-01-01, no extensions, signed with
/// ECDSA-SHA256. Nothing when the key is unusable or signing fails.
std::optional<std::string> selfSignedCertificate(std::string_view privateKey, std::string_view commonName,
                                                 std::string_view serial);

/// The uncompressed public point (65 bytes: 04, X, Y) of a raw P-256
/// scalar; nothing when the scalar is not a valid key.
std::optional<std::string> publicPoint(std::string_view privateKey);

/// A libcrypto key object of a raw P-256 scalar with its public half (the
/// caller frees it with EVP_PKEY_free); null when the scalar is not a key.
evp_pkey_st* keyObject(std::string_view privateKey);
/// A new random P-256 key's raw 32-byte scalar; nothing when libcrypto fails.
std::optional<std::string> newPrivateKey();

}  // namespace pemma::AndroidLinkDER
