#include "PortfolioSigning.hpp"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>
#include <sodium.h>

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>
#include <platform/base64.hpp>

#include "../Shared/P256Key.hpp"

namespace pemma {

namespace {

std::string mac(const char* digest, std::string_view key, std::string_view message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t length = 0;
  const unsigned char empty = 0;
  const auto* k = key.empty() ? &empty : reinterpret_cast<const unsigned char*>(key.data());
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, digest, nullptr, k, key.size(),
                reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, sizeof out, &length) ==
      nullptr)
    return {};
  return std::string(reinterpret_cast<const char*>(out), length);
}

std::string hex(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += DIGITS[b >> 4];
    out += DIGITS[b & 15];
  }
  return out;
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

bool isP256(EVP_PKEY* key) {
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
  char group[64] = {};
  size_t length = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1) return false;
  return std::string_view(group) == "prime256v1" || std::string_view(group) == "P-256";
}

// A key from its 32-byte scalar alone: the public point is computed from it.
Pkey fromScalar(std::string_view scalar) { return Pkey(P256Key::keyObject(scalar)); }

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

struct SigningKey::Holder {
  Pkey key;
};

namespace hmac_helper {
std::string sha256hex(std::string_view key, std::string_view message) { return hex(mac("SHA256", key, message)); }
std::string sha256mac(std::string_view key, std::string_view message) { return mac("SHA256", key, message); }
std::string sha512mac(std::string_view key, std::string_view message) { return mac("SHA512", key, message); }
std::string sha256raw(std::string_view text) {
  unsigned char out[32];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), out, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(out), length);
}
}  // namespace hmac_helper

std::string base64Standard(std::string_view bytes) { return platform::base64::encode(bytes); }
std::string base64UrlNoPadding(std::string_view bytes) {
  return platform::base64::encode(bytes, platform::base64::Alphabet::UrlNoPadding);
}

std::optional<std::string> decodeBase64Strict(std::string_view text) { return platform::base64::decode(text); }

std::string randomHex(std::size_t count) {
  std::string bytes(count, '\0');
  if (sodium_init() >= 0) randombytes_buf(bytes.data(), bytes.size());
  return hex(bytes);
}

std::optional<std::string> SigningKey::signES256(std::string_view input) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::optional<std::string> out;
  size_t length = 0;
  if (ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, holder_->key.get()) == 1 &&
      EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1) {
    std::vector<unsigned char> der(length);
    if (EVP_DigestSign(ctx, der.data(), &length, reinterpret_cast<const unsigned char*>(input.data()), input.size()) ==
        1) {
      const unsigned char* p = der.data();
      if (ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, long(length))) {
        std::string raw(64, '\0');
        if (BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char*>(raw.data()), 32) == 32 &&
            BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32) == 32)
          out = std::move(raw);
        ECDSA_SIG_free(sig);
      }
    }
  }
  EVP_MD_CTX_free(ctx);
  return out;
}

std::string SigningKey::publicPoint() const {
  unsigned char point[65];
  size_t length = 0;
  if (EVP_PKEY_get_octet_string_param(holder_->key.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &length) != 1)
    return {};
  return std::string(reinterpret_cast<const char*>(point), length);
}

std::optional<SigningKey> coinbasePrivateKey(std::string_view text) {
  std::string s(text);
  replaceAll(s, "\\n", "\n");
  const auto edge = [](char c) { return c == '"' || c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  while (!s.empty() && edge(s.front())) s.erase(s.begin());
  while (!s.empty() && edge(s.back())) s.pop_back();
  for (std::string_view armour : {"-----BEGIN EC PRIVATE KEY-----", "-----END EC PRIVATE KEY-----",
                                  "-----BEGIN PRIVATE KEY-----", "-----END PRIVATE KEY-----"})
    replaceAll(s, armour, "");
  std::erase_if(s, [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f'; });
  const auto der = decodeBase64Strict(s);
  if (!der || der->empty()) return std::nullopt;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der->data());
  Pkey key(d2i_AutoPrivateKey(nullptr, &p, long(der->size())));
  if (key && isP256(key.get())) return SigningKey(std::make_shared<SigningKey::Holder>(SigningKey::Holder{std::move(key)}));
  static constexpr std::string_view MARK("\x02\x01\x01\x04\x20", 5);
  const std::size_t at = der->find(MARK);
  if (at == std::string::npos || der->size() - at - MARK.size() < 32) return std::nullopt;
  Pkey scalar = fromScalar(std::string_view(*der).substr(at + MARK.size(), 32));
  if (!scalar) return std::nullopt;
  return SigningKey(std::make_shared<SigningKey::Holder>(SigningKey::Holder{std::move(scalar)}));
}

std::expected<std::string, std::string> makeCoinbaseJWT(std::string_view keyName, const SigningKey& key,
                                                         std::string_view method, std::string_view host,
                                                         std::string_view path, std::int64_t nowSeconds,
                                                         std::string_view nonceHex) {
  const nlohmann::ordered_json header = {{"alg", "ES256"}, {"kid", keyName}, {"nonce", nonceHex}, {"typ", "JWT"}};
  const nlohmann::ordered_json claims = {{"sub", keyName},
                                         {"iss", "cdp"},
                                         {"nbf", nowSeconds},
                                         {"exp", nowSeconds + 120},
                                         {"uri", std::string(method) + " " + std::string(host) + std::string(path)}};
  std::string input;
  try {
    input = base64UrlNoPadding(header.dump()) + "." + base64UrlNoPadding(claims.dump());
  } catch (const nlohmann::json::exception&) {
    return std::unexpected("The token could not be written");
  }
  const auto signature = key.signES256(input);
  if (!signature) return std::unexpected("The token could not be signed");
  return input + "." + base64UrlNoPadding(*signature);
}

}  // namespace pemma
