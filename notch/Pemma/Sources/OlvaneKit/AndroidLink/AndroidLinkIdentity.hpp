#pragma once
// The phone link's identity: a P-256 key and a self-signed certificate made
// once and kept in the secret store, so the fingerprint a phone pins stays
// the same across launches; and the pairing token kept beside them.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pemma {

/// Where the identity keeps its secrets. `load` gives the stored text or
/// nothing (an error text when the store cannot answer); `save` replaces the
/// item in one step and reports why it could not.
struct AndroidLinkSecretStore {
  std::function<std::expected<std::optional<std::string>, std::string>(const std::string& account)> load;
  std::function<std::expected<void, std::string>(const std::string& account, const std::string& value)> save;
};

struct AndroidLinkIdentity {
  static constexpr const char* CERT_ACCOUNT = "android-link-cert";
  static constexpr const char* KEY_ACCOUNT = "android-link-key";
  static constexpr const char* TOKEN_ACCOUNT = "android-link-token";
  static constexpr const char* COMMON_NAME = "tarnwick phone link";

  std::string certificateDER;  ///< the whole certificate
  std::string fingerprint;     ///< SHA-256 of the certificate, 64 lower-case hex digits
  std::string privateKey;      ///< the raw 32-byte P-256 scalar

  /// The stored identity, or a new one stored and read back. The error
  /// says why the store could not hold it.
  static std::expected<AndroidLinkIdentity, std::string> loadOrCreate(const AndroidLinkSecretStore& store);
  /// The stored pairing token when well formed, else a new one stored and
  /// read back.
  static std::expected<std::string, std::string> token(const AndroidLinkSecretStore& store);
  /// 16 to 128 bytes of A-Z, a-z, 0-9, "_" and "-".
  static bool wellFormedToken(std::string_view token);
  /// Hexadecimal text (either case, even length, not empty) to bytes.
  static std::optional<std::string> unhex(std::string_view text);
  /// Lower-case hex SHA-256 of the certificate bytes.
  static std::string fingerprintOf(std::string_view certificateDER);
  /// 16 random bytes whose first is odd and below 0x80.
  static std::string newSerial();
};

/// Saves `value` under `account` and reads it back; the reason when either
/// failed or the store gave back something else.
std::expected<void, std::string> androidLinkStoreAndReadBack(const AndroidLinkSecretStore& store,
                                                             const std::string& account, const std::string& value);

}  // namespace pemma
