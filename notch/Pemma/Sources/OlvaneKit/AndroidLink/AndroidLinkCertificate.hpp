#pragma once
// The phone link's self-signed certificate, which the phone pins by its
// fingerprint: X.509 v3 of a P-256 key, written by libcrypto.

#include <optional>
#include <string>
#include <string_view>

namespace pemma::AndroidLinkCertificate {

/// The DER certificate of the P-256 key whose raw 32-byte scalar is
/// `privateKey`, issued to and by `commonName`, with the serial number whose
/// big-endian bytes are `serial`, valid 2024-01-01 to 2124-01-01, no
/// extensions, signed with ECDSA-SHA256. Nothing when the key is unusable or
/// signing fails.
std::optional<std::string> selfSigned(std::string_view privateKey, std::string_view commonName, std::string_view serial);

}  // namespace pemma::AndroidLinkCertificate
