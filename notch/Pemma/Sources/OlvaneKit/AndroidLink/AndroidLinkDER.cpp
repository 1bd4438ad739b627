/*
 * Writes DER by hand and uses libcrypto for the key arithmetic and the signature. Small encoders
 * nest strings inside one another from the innermost element outwards, since each length can be
 * written only once its content is complete. The certificate builder derives the public point,
 * encodes the part to be signed, signs exactly those bytes and wraps both together. Failures come
 * back as an empty optional or a null pointer.
 */
#include "AndroidLinkDER.hpp"

#include <memory>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

namespace pemma::AndroidLinkDER {
namespace {

// Turns a libcrypto free function into a stateless deleter, so the pointers below stay as small as
// raw ones. Private scalars use BN_clear_free, which wipes the number before its memory is given
// back.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Group = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using Point = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;
using Big = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using ParamBuild = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;

std::string octets(std::string_view hexless) { return std::string(hexless); }

/// The scalar as a number when it is a valid P-256 private key (1 ≤ d < n).
Big scalarOf(std::string_view key, const EC_GROUP* group) {
  // The size is checked first because the next call reads exactly 32 bytes.
  if (key.size() != 32) return nullptr;
  Big d(BN_bin2bn(reinterpret_cast<const unsigned char*>(key.data()), 32, nullptr));
  if (!d || BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group)) >= 0) return nullptr;
  return d;
}

std::optional<std::string> sign(EVP_PKEY* key, std::string_view data) {
  DigestContext ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1) return std::nullopt;
  std::size_t size = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // The call without a buffer gives just the largest possible size. A DER-encoded ECDSA signature
  // varies in length, so the string is cut to the real size after the second call.
  if (EVP_DigestSign(ctx.get(), nullptr, &size, bytes, data.size()) != 1) return std::nullopt;
  std::string signature(size, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, bytes, data.size()) != 1)
    return std::nullopt;
  signature.resize(size);
  return signature;
}

}  // namespace

std::string length(std::size_t n) {
  // Up to 127 the length is its own single byte, so 127 gives 7F.
  if (n < 128) return std::string(1, static_cast<char>(n));
  std::string bytes;
  // Low bytes come off first and are put in front, which leaves them big-endian without leading
  // zeros. For 300 that is 01 2C, and the result is 82 01 2C, where 82 means that two length bytes
  // follow.
  for (; n > 0; n >>= 8) bytes.insert(bytes.begin(), static_cast<char>(n & 0xFF));
  return static_cast<char>(0x80 + bytes.size()) + bytes;
}

std::string element(unsigned char tag, std::string_view content) {
  return static_cast<char>(tag) + length(content.size()) + std::string(content);
}

namespace {
std::string wrapped(unsigned char tag, const std::vector<std::string>& items) {
  std::string content;
  for (const auto& item : items) content += item;
  return element(tag, content);
}
}  // namespace

std::string sequence(const std::vector<std::string>& items) { return wrapped(0x30, items); }
std::string set(const std::vector<std::string>& items) { return wrapped(0x31, items); }

std::optional<std::string> publicPoint(std::string_view privateKey) {
  Group group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  if (!group) return std::nullopt;
  Big d = scalarOf(privateKey, group.get());
  if (!d) return std::nullopt;
  Point point(EC_POINT_new(group.get()));
  // The scalar goes in the generator's place in this call, so the result is d times the curve's
  // base point.
  if (!point || EC_POINT_mul(group.get(), point.get(), d.get(), nullptr, nullptr, nullptr) != 1) return std::nullopt;
  std::string out(65, '\0');
  if (EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED,
                         reinterpret_cast<unsigned char*>(out.data()), out.size(), nullptr) != 65)
    return std::nullopt;
  return out;
}

evp_pkey_st* keyObject(std::string_view privateKey) {
  const auto pub = publicPoint(privateKey);
  if (!pub) return nullptr;
  // `publicPoint` has already refused a scalar of the wrong size or range, so reading 32 bytes
  // here stays within the view.
  Big d(BN_bin2bn(reinterpret_cast<const unsigned char*>(privateKey.data()), 32, nullptr));
  ParamBuild build(OSSL_PARAM_BLD_new());
  if (!d || !build) return nullptr;
  if (OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
      OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, pub->data(), pub->size()) != 1)
    return nullptr;
  // The builder may refer to `d` and `pub` without copying them until this call, so both must live
  // at least this long.
  Params params(OSSL_PARAM_BLD_to_param(build.get()));
  KeyContext ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1) return nullptr;
  return key;
}

std::optional<std::string> newPrivateKey() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return std::nullopt;
  BIGNUM* raw = nullptr;
  // With a null pointer passed in, libcrypto allocates the number and the caller owns it; `d`
  // takes it over at once.
  if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1) return std::nullopt;
  Big d(raw);
  std::string scalar(32, '\0');
  // Padding keeps the result at 32 bytes even when the scalar begins with zero bytes, as
  // `scalarOf` requires when the key is read back.
  if (BN_bn2binpad(d.get(), reinterpret_cast<unsigned char*>(scalar.data()), 32) != 32) return std::nullopt;
  return scalar;
}

std::optional<std::string> selfSignedCertificate(std::string_view privateKey, std::string_view commonName,
                                                 std::string_view serial) {
  const auto pub = publicPoint(privateKey);
  Key key(keyObject(privateKey));
  if (!pub || !key) return std::nullopt;

  // The same algorithm bytes appear inside the signed part and again beside the signature; X.509
  // requires the two to agree.
  const std::string algorithm = sequence({std::string(OID_ECDSA_WITH_SHA256)});
  // Used for both issuer and subject, which is what makes the certificate self-issued.
  const std::string name = sequence({set({sequence({std::string(OID_COMMON_NAME), element(0x0C, commonName)})})});
  const std::string tbs = sequence({
      octets("\xA0\x03\x02\x01\x02"),
      element(0x02, serial),
      algorithm,
      name,
      sequence({element(0x17, "240101000000Z"), element(0x18, "21240101000000Z")}),
      name,
      sequence({sequence({std::string(OID_EC_PUBLIC_KEY), std::string(OID_PRIME256V1)}),
                element(0x03, std::string(1, '\0') + *pub)}),
  });
  const auto signature = sign(key.get(), tbs);
  if (!signature) return std::nullopt;
  // The zero byte before the signature is the BIT STRING's count of unused bits; the public key
  // above has one for the same reason.
  return sequence({tbs, algorithm, element(0x03, std::string(1, '\0') + *signature)});
}

}  // namespace pemma::AndroidLinkDER
