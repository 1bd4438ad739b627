/*
 * Converts a raw 32-byte P-256 scalar to its public point or to a libcrypto key object, and draws
 * new scalars. Both conversions pass the same range check, because keyObject first asks
 * publicPoint for the point and gives up when there is none. The libcrypto objects sit in smart
 * pointers, so an early return frees what was made so far; only the finished key of keyObject
 * leaves as a raw pointer, owned by the caller.
 */
#include "P256Key.hpp"

#include <memory>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

namespace pemma::P256Key {
namespace {

// The free function is part of the type, so the pointers below hold no state for it and can be
// built from a raw pointer alone. Numbers use BN_clear_free, which wipes the scalar before its
// memory is released.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Group = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using Point = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;
using Big = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using ParamBuild = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;

/// The scalar as a number when it is a valid private key (1 <= d < n).
Big scalarOf(std::string_view key, const EC_GROUP* group) {
  // Checked first, because the conversion below reads 32 bytes whatever the view's length.
  if (key.size() != 32) return nullptr;
  Big d(BN_bin2bn(reinterpret_cast<const unsigned char*>(key.data()), 32, nullptr));
  // The order is lent by the group and must not be freed here.
  if (!d || BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group)) >= 0) return nullptr;
  return d;
}

}  // namespace

std::optional<std::string> publicPoint(std::string_view scalar) {
  // libcrypto 3.0 does not derive the public half of a key imported from its
  // scalar alone: the point is d times the group's generator.
  Group group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  if (!group) return std::nullopt;
  Big d = scalarOf(scalar, group.get());
  if (!d) return std::nullopt;
  Point point(EC_POINT_new(group.get()));
  // The first scalar multiplies the generator; the null pair leaves out the optional second
  // product.
  if (!point || EC_POINT_mul(group.get(), point.get(), d.get(), nullptr, nullptr, nullptr) != 1) return std::nullopt;
  std::string out(65, '\0');
  if (EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED,
                         reinterpret_cast<unsigned char*>(out.data()), out.size(), nullptr) != 65)
    return std::nullopt;
  return out;
}

evp_pkey_st* keyObject(std::string_view scalar) {
  const auto pub = publicPoint(scalar);
  if (!pub) return nullptr;
  // Needs no length check of its own: publicPoint has already refused anything but 32 bytes in
  // range.
  Big d(BN_bin2bn(reinterpret_cast<const unsigned char*>(scalar.data()), 32, nullptr));
  ParamBuild build(OSSL_PARAM_BLD_new());
  if (!d || !build) return nullptr;
  // The builder keeps references to the number and the point bytes, so `d` and `pub` must live
  // until OSSL_PARAM_BLD_to_param has copied them.
  if (OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
      OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, pub->data(), pub->size()) != 1)
    return nullptr;
  Params params(OSSL_PARAM_BLD_to_param(build.get()));
  KeyContext ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1) return nullptr;
  return key;
}

std::optional<std::string> newScalar() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return std::nullopt;
  // Null on entry makes libcrypto allocate the number, which is then ours to free.
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1) return std::nullopt;
  Big d(raw);
  std::string scalar(32, '\0');
  // Pads with leading zeros: a scalar that fits in 31 bytes still fills 32, the only length
  // scalarOf accepts.
  if (BN_bn2binpad(d.get(), reinterpret_cast<unsigned char*>(scalar.data()), 32) != 32) return std::nullopt;
  return scalar;
}

}  // namespace pemma::P256Key
