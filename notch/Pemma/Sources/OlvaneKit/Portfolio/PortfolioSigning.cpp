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

std::string encode(std::string_view bytes, int variant) {
  if (sodium_init() < 0) return {};
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.resize(std::strlen(out.c_str()));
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
Pkey fromScalar(std::string_view scalar) {
  BIGNUM* d = BN_bin2bn(reinterpret_cast<const unsigned char*>(scalar.data()), int(scalar.size()), nullptr);
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  EC_POINT* point = group ? EC_POINT_new(group) : nullptr;
  Pkey key;
  std::vector<unsigned char> pub(65);
  if (d && point && !BN_is_zero(d) && BN_cmp(d, EC_GROUP_get0_order(group)) < 0 &&
      EC_POINT_mul(group, point, d, nullptr, nullptr, nullptr) == 1 &&
      EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, pub.data(), pub.size(), nullptr) == 65) {
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_PRIV_KEY, d);
    OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* made = nullptr;
    if (ctx && params && EVP_PKEY_fromdata_init(ctx) == 1 && EVP_PKEY_fromdata(ctx, &made, EVP_PKEY_KEYPAIR, params) == 1)
      key.reset(made);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
  }
  EC_POINT_free(point);
  EC_GROUP_free(group);
  BN_clear_free(d);
  return key;
}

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

std::string base64Standard(std::string_view bytes) { return encode(bytes, sodium_base64_VARIANT_ORIGINAL); }
std::string base64UrlNoPadding(std::string_view bytes) { return encode(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING); }

std::optional<std::string> decodeBase64Strict(std::string_view text) {
  if (sodium_init() < 0) return std::nullopt;
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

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
