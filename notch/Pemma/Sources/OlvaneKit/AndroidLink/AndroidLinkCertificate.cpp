/*
 * Fills an X509 object field by field, signs it with the given key and returns its DER bytes. Each
 * libcrypto object is held by a smart pointer, so an early return at a failed step frees what was
 * made before it. Signing has to stay the last step, because the signature covers all the fields
 * set before it.
 */
#include "AndroidLinkCertificate.hpp"

#include <memory>
#include <string>

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "../Shared/P256Key.hpp"

namespace pemma::AndroidLinkCertificate {
namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Big = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

}  // namespace

std::optional<std::string> selfSigned(std::string_view privateKey, std::string_view commonName, std::string_view serial) {
  Key key(P256Key::keyObject(privateKey));
  Certificate cert(X509_new());
  // The serial is read as an unsigned number: leading zero bytes vanish, and a first byte of 0x80
  // or more is encoded with a zero byte before it.
  Big number(BN_bin2bn(reinterpret_cast<const unsigned char*>(serial.data()), int(serial.size()), nullptr));
  if (!key || !cert || !number || serial.empty()) return std::nullopt;
  // This points into the certificate, which keeps ownership. Filling it in sets the subject, and
  // the issuer is then copied from it.
  X509_NAME* name = X509_get_subject_name(cert.get());
  // The validity's years below 2050 are written as UTCTime, later ones as
  // GeneralizedTime, as the profile asks.
  if (X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
      BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get())) == nullptr ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.data()),
                                 int(commonName.size()), -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1 ||
      ASN1_TIME_set_string_X509(X509_getm_notBefore(cert.get()), "20240101000000Z") != 1 ||
      ASN1_TIME_set_string_X509(X509_getm_notAfter(cert.get()), "21240101000000Z") != 1 ||
      X509_set_pubkey(cert.get(), key.get()) != 1 || X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
    return std::nullopt;
  const int size = i2d_X509(cert.get(), nullptr);
  if (size <= 0) return std::nullopt;
  std::string out(std::size_t(size), '\0');
  // i2d_X509 moves the pointer it is given past what it wrote, so it gets a separate one.
  auto* at = reinterpret_cast<unsigned char*>(out.data());
  if (i2d_X509(cert.get(), &at) != size) return std::nullopt;
  return out;
}

}  // namespace pemma::AndroidLinkCertificate
