/*
 * Loads the phone link's key, certificate and pairing token from the caller's secret store, and
 * makes new ones when the stored texts are absent or unusable. Key and certificate are kept as hex
 * text and decoded by unhex, while the token is stored as it is. A load that reports an error ends
 * the call before anything new is made. Fresh values pass through androidLinkStoreAndReadBack, so
 * they are handed out after the store has given them back unchanged.
 */
#include "AndroidLinkIdentity.hpp"

#include <sodium.h>

#include <cstdint>

#include <platform/sha256.hpp>

#include "../Shared/P256Key.hpp"
#include "AndroidLinkCertificate.hpp"
#include "AndroidLinkProtocol.hpp"

namespace pemma {
namespace {

/// The stored texts of two accounts; the store's reason when it cannot
/// answer (a locked or absent store must not make a new identity that
/// would replace a good one the moment it answers again).
std::expected<std::optional<std::string>, std::string> loaded(const AndroidLinkSecretStore& store,
                                                              const std::string& account) {
  return store.load(account);
}

}  // namespace

// The second load catches a save that reports success but loses or alters the text. The error
// texts name the account and leave the value out, since the value is a secret.
std::expected<void, std::string> androidLinkStoreAndReadBack(const AndroidLinkSecretStore& store,
                                                             const std::string& account, const std::string& value) {
  if (auto saved = store.save(account, value); !saved) return std::unexpected(saved.error());
  auto back = store.load(account);
  if (!back) return std::unexpected(back.error());
  if (!*back) return std::unexpected("the secure storage did not keep " + account);
  if (**back != value) return std::unexpected("the secure storage gave back something else for " + account);
  return {};
}

std::optional<std::string> AndroidLinkIdentity::unhex(std::string_view text) {
  if (text.empty() || text.size() % 2) return std::nullopt;
  // Gives 0 to 15, or -1 for any other character, so "4f" becomes 4 * 16 + 15 = 79. One bad digit
  // rejects the whole text.
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes += static_cast<char>(hi * 16 + lo);
  }
  return bytes;
}

std::string AndroidLinkIdentity::fingerprintOf(std::string_view der) { return platform::sha256::hex(der); }

std::string AndroidLinkIdentity::newSerial() {
  std::string serial(16, '\0');
  randombytes_buf(serial.data(), serial.size());
  // The mask clears the top and lowest bits and the addition sets the lowest: 0xFF gives 0x7F and
  // 0x80 gives 0x01. The first byte is thus never zero or negative, so the serial stays a positive
  // DER integer of exactly 16 bytes.
  serial[0] = static_cast<char>((static_cast<unsigned char>(serial[0]) & 0x7E) + 1);
  return serial;
}

std::expected<AndroidLinkIdentity, std::string> AndroidLinkIdentity::loadOrCreate(const AndroidLinkSecretStore& store) {
  const auto certText = loaded(store, CERT_ACCOUNT);
  if (!certText) return std::unexpected(certText.error());
  const auto keyText = loaded(store, KEY_ACCOUNT);
  if (!keyText) return std::unexpected(keyText.error());
  // Both texts must be present, decode as hex, and the key must give a public point. Otherwise a
  // whole new pair is made, which changes the fingerprint that phones have pinned.
  if (*certText && *keyText) {
    const auto cert = unhex(**certText);
    const auto key = unhex(**keyText);
    if (cert && key && P256Key::publicPoint(*key)) return AndroidLinkIdentity{*cert, fingerprintOf(*cert), *key};
  }
  const auto key = P256Key::newScalar();
  if (!key) return std::unexpected("a new key could not be made");
  const auto cert = AndroidLinkCertificate::selfSigned(*key, COMMON_NAME, newSerial());
  if (!cert) return std::unexpected("the certificate could not be signed");
  if (auto kept = androidLinkStoreAndReadBack(store, KEY_ACCOUNT, AndroidLinkProtocol::hex(*key)); !kept)
    return std::unexpected(kept.error());
  if (auto kept = androidLinkStoreAndReadBack(store, CERT_ACCOUNT, AndroidLinkProtocol::hex(*cert)); !kept)
    return std::unexpected(kept.error());
  return AndroidLinkIdentity{*cert, fingerprintOf(*cert), *key};
}

bool AndroidLinkIdentity::wellFormedToken(std::string_view token) {
  if (token.size() < 16 || token.size() > 128) return false;
  // The unsigned type matters: std::isalnum is undefined for negative values, which a plain char
  // can hold for bytes above 0x7F.
  for (unsigned char c : token)
    if (!std::isalnum(c) && c != '_' && c != '-') return false;
  return true;
}

std::expected<std::string, std::string> AndroidLinkIdentity::token(const AndroidLinkSecretStore& store) {
  const auto stored = loaded(store, TOKEN_ACCOUNT);
  if (!stored) return std::unexpected(stored.error());
  // A malformed stored token is replaced like a missing one. randomToken gives 32 characters of
  // the accepted alphabet, so its result passes this check on the next load.
  if (*stored && wellFormedToken(**stored)) return **stored;
  std::string fresh = AndroidLinkProtocol::randomToken();
  if (auto kept = androidLinkStoreAndReadBack(store, TOKEN_ACCOUNT, fresh); !kept) return std::unexpected(kept.error());
  return fresh;
}

}  // namespace pemma
