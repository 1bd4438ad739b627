#pragma once
// The exchanges' signatures: keyed and plain SHA-2 (OpenSSL 3 EVP), base64
// through libsodium's strict decoder, and the ES256 bearer token of
// Coinbase's API with the lenient reading of the private key as Coinbase
// hands it out (SEC1 or PKCS#8 PEM, escaped line breaks, bare base64).
// Pure apart from the random source; secrets never leave these calls.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pemma {

namespace hmac_helper {
/// HMAC-SHA256 of `message` under `key`, lowercase hex (64 characters).
std::string sha256hex(std::string_view key, std::string_view message);
/// HMAC-SHA256, the 32 raw bytes.
std::string sha256mac(std::string_view key, std::string_view message);
/// HMAC-SHA512, the 64 raw bytes.
std::string sha512mac(std::string_view key, std::string_view message);
/// Plain SHA-256 of `text`, the 32 raw bytes.
std::string sha256raw(std::string_view text);
}  // namespace hmac_helper

/// Standard base64 with padding.
std::string base64Standard(std::string_view bytes);
/// base64url without padding.
std::string base64UrlNoPadding(std::string_view bytes);
/// Strict standard base64 (padding required, no stray characters); none otherwise.
std::optional<std::string> decodeBase64Strict(std::string_view text);
/// `count` random bytes from the system's secure source, lowercase hex.
std::string randomHex(std::size_t count);

/// A P-256 private key for signing.
class SigningKey {
 public:
  struct Holder;
  explicit SigningKey(std::shared_ptr<Holder> holder) : holder_(std::move(holder)) {}
  /// ES256 of `input`: the 64-byte raw r‖s; none when signing fails.
  std::optional<std::string> signES256(std::string_view input) const;
  /// The public half, as an uncompressed point (65 bytes), for checks.
  std::string publicPoint() const;

 private:
  std::shared_ptr<Holder> holder_;
};

/// The user's Coinbase key text read as a P-256 private key; none when it
/// cannot be read as one.
std::optional<SigningKey> coinbasePrivateKey(std::string_view text);

/// The compact JWT for one request: header {alg ES256, kid, nonce, typ JWT},
/// claims {sub, iss "cdp", nbf, exp = nbf + 120, uri "<method> <host><path>"}.
std::expected<std::string, std::string> makeCoinbaseJWT(std::string_view keyName, const SigningKey& key,
                                                         std::string_view method, std::string_view host,
                                                         std::string_view path, std::int64_t nowSeconds,
                                                         std::string_view nonceHex);

}  // namespace pemma
