// The phone link's identity: the P-256 key of a scalar, the certificate as
// openssl and Python's cryptography read them, loading or making the key,
// the certificate and the pairing token through a secret store, and a
// store that refuses or changes what it is given.

#include <OlvaneKit/AndroidLink/AndroidLinkCertificate.hpp>
#include <OlvaneKit/Shared/P256Key.hpp>
#include <OlvaneKit/AndroidLink/AndroidLinkIdentity.hpp>
#include <OlvaneKit/AndroidLink/AndroidLinkProtocol.hpp>

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include <platform/process.hpp>

#include "temp_home.hpp"

namespace pemma {
namespace {

using Identity = AndroidLinkIdentity;

/// A secret store in memory that can refuse writes, drop them, or give
/// back something else than it was given.
struct MemoryStore {
  std::map<std::string, std::string> items;
  // Each switch spoils one step: refuseWrites makes saving fail, dropWrites reports success but
  // keeps nothing, garble changes what is read, and locked makes reading fail. Locked does not
  // stop writes.
  bool refuseWrites = false, dropWrites = false, garble = false, locked = false;
  // Counts attempts, also the refused and dropped ones.
  int saves = 0;

  // Both functions point to this object, so a switch set after the store was handed out still
  // takes effect, and the object must outlive them.
  AndroidLinkSecretStore store() {
    return {[this](const std::string& account) -> std::expected<std::optional<std::string>, std::string> {
              if (locked) return std::unexpected("the collection is locked");
              const auto it = items.find(account);
              // A missing item is a success without a value, which the caller can tell apart from
              // a store that could not answer.
              if (it == items.end()) return std::nullopt;
              // The change is made on reading only; the item itself stays as it was written.
              return garble ? it->second + "x" : it->second;
            },
            [this](const std::string& account, const std::string& value) -> std::expected<void, std::string> {
              ++saves;
              if (refuseWrites) return std::unexpected("the collection is locked");
              if (!dropWrites) items[account] = value;
              return {};
            }};
  }
};

// Builds the string byte by byte, because a string made from a plain literal would end at the
// first zero byte.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

TEST(P256Key, KnowsValidScalars) {
  EXPECT_FALSE(P256Key::publicPoint(std::string(32, '\0'))) << "zero is no key";
  EXPECT_FALSE(P256Key::publicPoint(std::string(32, '\xff'))) << "above the group order";
  // One byte short: the length is refused, whatever the value.
  EXPECT_FALSE(P256Key::publicPoint(std::string(31, '\x01')));
  EXPECT_EQ(P256Key::keyObject(std::string(32, '\0')), nullptr);
  const auto key = P256Key::newScalar();
  ASSERT_TRUE(key);
  ASSERT_EQ(key->size(), 32u);
  const auto point = P256Key::publicPoint(*key);
  ASSERT_TRUE(point);
  // The uncompressed form: the byte 0x04, then 32 bytes each for x and y, together 65.
  EXPECT_EQ(point->size(), 65u);
  EXPECT_EQ((*point)[0], '\x04');
}

/// The certificate as libcrypto reads it back: v3, the serial given, the
/// name as issuer and subject, the validity's two time forms, the key's own
/// public point, no extensions, and a signature its key verifies.
TEST(AndroidLinkCertificate, LaysOutTheCertificate) {
  const auto key = P256Key::newScalar();
  ASSERT_TRUE(key);
  const std::string serial = Identity::newSerial();
  const auto der = AndroidLinkCertificate::selfSigned(*key, Identity::COMMON_NAME, serial);
  ASSERT_TRUE(der);
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  // The call moves p past what it has read. That is why the pointer is kept in a variable and
  // compared with the end of the data below.
  X509* cert = d2i_X509(nullptr, &p, long(der->size()));
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(p, reinterpret_cast<const unsigned char*>(der->data()) + der->size()) << "one certificate, nothing after";
  EXPECT_EQ(X509_get_version(cert), X509_VERSION_3);
  const ASN1_INTEGER* number = X509_get0_serialNumber(cert);
  // These are the content bytes of the integer without tag and length. They equal the serial only
  // if no zero byte had to be put in front, which the rules for serials below make sure of.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(number)), ASN1_STRING_length(number)),
            serial);
  char subject[256] = {}, issuer[256] = {};
  // This prints the name in the form "/CN=...", with a slash before each part, so the comparison
  // also shows that there is no other part.
  X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
  X509_NAME_oneline(X509_get_issuer_name(cert), issuer, sizeof issuer);
  EXPECT_EQ(std::string(subject), "/CN=" + std::string(Identity::COMMON_NAME));
  EXPECT_EQ(std::string(issuer), std::string(subject));
  // UTCTime has a two-digit year that reaches only to 2049. The start in 2024 fits, but the end in
  // 2124 needs the form with four digits.
  EXPECT_EQ(ASN1_STRING_type(X509_get0_notBefore(cert)), V_ASN1_UTCTIME);
  EXPECT_EQ(ASN1_STRING_type(X509_get0_notAfter(cert)), V_ASN1_GENERALIZEDTIME);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(X509_get0_notBefore(cert)))), "240101000000Z");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(X509_get0_notAfter(cert)))),
            "21240101000000Z");
  EXPECT_EQ(X509_get_ext_count(cert), 0);
  EXPECT_EQ(X509_get_signature_nid(cert), NID_ecdsa_with_SHA256);
  // The key belongs to the certificate and is freed with it, so it must not be freed on its own.
  EVP_PKEY* pub = X509_get0_pubkey(cert);
  ASSERT_NE(pub, nullptr);
  unsigned char point[100];
  std::size_t n = 0;
  // The buffer has room to spare for the 65 bytes; n receives the length really written, and only
  // that much is compared.
  ASSERT_EQ(EVP_PKEY_get_octet_string_param(pub, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &n), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(point), n), *P256Key::publicPoint(*key));
  // The certificate is self-signed, so its own public key must verify it.
  EXPECT_EQ(X509_verify(cert, pub), 1);
  // Comes after the last use of the serial, the names, the times and the key, which all point into
  // the certificate.
  X509_free(cert);
  // Without a valid key there is no certificate, and the caller gets an empty result instead of
  // one signed with something else.
  EXPECT_FALSE(AndroidLinkCertificate::selfSigned(std::string(32, '\0'), Identity::COMMON_NAME, serial));
}

TEST(AndroidLinkIdentity, SerialsArePositiveAndMinimal) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string serial = Identity::newSerial();
    ASSERT_EQ(serial.size(), 16u);
    const auto first = static_cast<unsigned char>(serial[0]);
    // The lowest bit is set, so the first byte is never zero and the encoding needs no shortening.
    // The top bit is clear, so the number is positive without a zero byte in front. That keeps
    // each serial at exactly 16 bytes.
    EXPECT_EQ(first & 1, 1) << int(first);
    EXPECT_LT(first, 0x80) << int(first);
    // A set keeps equal serials once, so 200 entries at the end mean that none was repeated.
    seen.insert(serial);
  }
  EXPECT_EQ(seen.size(), 200u);
}

/// What openssl and Python's cryptography read in a freshly made certificate.
TEST(AndroidLinkIdentity, CertificateReadsBackInOpenSSLAndCryptography) {
  MemoryStore memory;
  const auto identity = Identity::loadOrCreate(memory.store());
  ASSERT_TRUE(identity) << identity.error();
  tw_test::TempHome dir;
  const auto file = dir.path() / "cert.der";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // openssl reads it.
  std::ofstream(file, std::ios::binary) << identity->certificateDER;

  platform::process::Command text;
  text.argv = {"openssl", "x509", "-inform", "DER", "-in", file.string(), "-noout", "-text", "-fingerprint", "-sha256"};
  text.timeout = std::chrono::seconds(60);
  const auto out = platform::process::run(text);
  // Two failures are told apart: the program could not be run, which gives an error, or it ran and
  // did not succeed, which leaves its own message in err.
  ASSERT_TRUE(out && out->ok()) << (out ? out->err : out.error().text());
  // The texts are as openssl prints them, spaces included: the day is padded to two places, hence
  // the double space before the 1.
  for (const char* expected :
       {"Version: 3 (0x2)", "Signature Algorithm: ecdsa-with-SHA256", "Issuer: CN = tarnwick phone link",
        "Subject: CN = tarnwick phone link", "Not Before: Jan  1 00:00:00 2024 GMT",
        "Not After : Jan  1 00:00:00 2124 GMT", "Public Key Algorithm: id-ecPublicKey", "ASN1 OID: prime256v1"})
    EXPECT_NE(out->out.find(expected), std::string::npos) << expected << "\n" << out->out;
  EXPECT_EQ(out->out.find("X509v3 extensions"), std::string::npos);
  // Turns the stored form into the one openssl prints, so "3fa0" becomes "3F:A0". Two digits are
  // taken per step, which needs an even length; a fingerprint has 64.
  std::string colons;
  for (std::size_t i = 0; i < identity->fingerprint.size(); i += 2) {
    if (i) colons += ':';
    colons += static_cast<char>(std::toupper(identity->fingerprint[i]));
    colons += static_cast<char>(std::toupper(identity->fingerprint[i + 1]));
  }
  EXPECT_NE(out->out.find("sha256 Fingerprint=" + colons), std::string::npos) << out->out;

  // The signature verifies with the certificate's own key; the key's scalar
  // is the one stored.
  platform::process::Command py;
  // The script gets the file and the stored key text as arguments. A signature that does not match
  // raises an exception and ends the script with an error, so it is the exit status that reports
  // it. The first True then says that the stored scalar gives the certificate's public point, the
  // second that the serial is positive, and 0 is the number of extensions.
  py.argv = {"python3", "-c", R"(
import sys
from cryptography import x509
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives import hashes, serialization
cert = x509.load_der_x509_certificate(open(sys.argv[1], 'rb').read())
pub = cert.public_key()
pub.verify(cert.signature, cert.tbs_certificate_bytes, ec.ECDSA(hashes.SHA256()))
priv = ec.derive_private_key(int(sys.argv[2], 16), ec.SECP256R1())
same = priv.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint) == \
       pub.public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
print('verified', same, cert.serial_number > 0, len(cert.extensions))
)",
             file.string(), memory.items.at(Identity::KEY_ACCOUNT)};
  py.timeout = std::chrono::seconds(60);
  const auto checked = platform::process::run(py);
  ASSERT_TRUE(checked && checked->ok()) << (checked ? checked->err : checked.error().text());
  EXPECT_EQ(checked->out, "verified True True 0\n");
}

TEST(AndroidLinkIdentity, MakesOnceAndLoadsAfterwards) {
  MemoryStore memory;
  const auto first = Identity::loadOrCreate(memory.store());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->fingerprint, Identity::fingerprintOf(first->certificateDER));
  EXPECT_EQ(first->fingerprint.size(), 64u);
  // The store holds text, so the key and the certificate are saved as hex and not as raw bytes.
  EXPECT_EQ(memory.items.at(Identity::KEY_ACCOUNT), AndroidLinkProtocol::hex(first->privateKey));
  EXPECT_EQ(memory.items.at(Identity::CERT_ACCOUNT), AndroidLinkProtocol::hex(first->certificateDER));
  const auto token = Identity::token(memory.store());
  ASSERT_TRUE(token);
  EXPECT_EQ(token->size(), 32u);

  // Taken after the token was made, so that the comparison below covers all three items.
  const int saves = memory.saves;
  const auto second = Identity::loadOrCreate(memory.store());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->fingerprint, first->fingerprint);
  EXPECT_EQ(Identity::token(memory.store()), *token);
  EXPECT_EQ(memory.saves, saves) << "nothing written the second time";

  // Capital hex digits read the same.
  std::string upper = memory.items[Identity::CERT_ACCOUNT];
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  memory.items[Identity::CERT_ACCOUNT] = upper;
  // The fingerprint is computed from the decoded bytes, so the case of the stored digits does not
  // change it.
  EXPECT_EQ(Identity::loadOrCreate(memory.store())->fingerprint, first->fingerprint);

  // Valid hex that is no certificate is loaded as it is (the TLS context refuses it later).
  memory.items[Identity::CERT_ACCOUNT] = "00ff";
  EXPECT_EQ(Identity::loadOrCreate(memory.store())->certificateDER, bytes({0, 0xff}));
}

TEST(AndroidLinkIdentity, MakesANewOneForBadItems) {
  struct Case {
    const char* what;
    std::function<void(std::map<std::string, std::string>&)> spoil;
  };
  // One bad item is enough to replace both, since the key and the certificate only work as a pair.
  // With only the certificate spoiled the old key would still be usable, yet a new one is made.
  // The short key has 62 digits, which is 31 bytes.
  const Case cases[] = {
      {"odd certificate text", [](auto& items) { items[Identity::CERT_ACCOUNT].pop_back(); }},
      {"not hex", [](auto& items) { items[Identity::CERT_ACCOUNT][4] = 'g'; }},
      {"no certificate", [](auto& items) { items.erase(Identity::CERT_ACCOUNT); }},
      {"no key", [](auto& items) { items.erase(Identity::KEY_ACCOUNT); }},
      {"short key", [](auto& items) { items[Identity::KEY_ACCOUNT] = std::string(62, 'a'); }},
      {"zero key", [](auto& items) { items[Identity::KEY_ACCOUNT] = std::string(64, '0'); }},
  };
  for (const Case& c : cases) {
    MemoryStore memory;
    // A good identity is stored first, so each case spoils something that was complete a moment
    // ago.
    const auto first = Identity::loadOrCreate(memory.store());
    ASSERT_TRUE(first);
    c.spoil(memory.items);
    const auto second = Identity::loadOrCreate(memory.store());
    ASSERT_TRUE(second) << c.what;
    EXPECT_NE(second->fingerprint, first->fingerprint) << c.what;
    EXPECT_NE(second->privateKey, first->privateKey) << c.what;
    // The new certificate has also replaced the bad one in the store, so the next start loads it.
    EXPECT_EQ(memory.items.at(Identity::CERT_ACCOUNT), AndroidLinkProtocol::hex(second->certificateDER)) << c.what;
  }
}

TEST(AndroidLinkIdentity, ReportsAStoreThatDoesNotKeepIt) {
  struct Case {
    const char* what;
    void (*set)(MemoryStore&);
    const char* reason;
  };
  // A store that reports success is not believed: the item is read back and compared, which finds
  // the dropped and the changed write. Both messages name the key because it is checked before the
  // certificate gets its turn. The store's own reasons are passed on unchanged.
  const Case cases[] = {
      {"refused", [](MemoryStore& m) { m.refuseWrites = true; }, "the collection is locked"},
      {"dropped", [](MemoryStore& m) { m.dropWrites = true; }, "the secure storage did not keep android-link-key"},
      {"changed", [](MemoryStore& m) { m.garble = true; },
       "the secure storage gave back something else for android-link-key"},
      {"locked", [](MemoryStore& m) { m.locked = true; }, "the collection is locked"},
  };
  for (const Case& c : cases) {
    MemoryStore memory;
    c.set(memory);
    const auto identity = Identity::loadOrCreate(memory.store());
    ASSERT_FALSE(identity) << c.what;
    EXPECT_EQ(identity.error(), c.reason) << c.what;
    // The token goes through the same store and fails with it, instead of being handed out without
    // having been kept.
    EXPECT_FALSE(Identity::token(memory.store())) << c.what;
  }
  // A store that cannot answer does not get a new identity over the old one.
  MemoryStore memory;
  ASSERT_TRUE(Identity::loadOrCreate(memory.store()));
  const auto kept = memory.items;
  // Writes still work while the store is locked, so an identity made in this state would overwrite
  // the old one and show up in the comparison below. A failed read must therefore not count as a
  // missing item.
  memory.locked = true;
  EXPECT_FALSE(Identity::loadOrCreate(memory.store()));
  EXPECT_EQ(memory.items, kept);
}

TEST(AndroidLinkIdentity, KeepsOnlyWellFormedTokens) {
  struct Case {
    std::string stored;
    bool kept;
  };
  // A token has 16 to 128 characters: letters, digits, "-" and "_". The cases stand on both sides
  // of the two lengths; 20 characters are long enough, so those with a sign at the end fail
  // because of that sign.
  const Case cases[] = {
      {std::string(16, 'a'), true},  {std::string(128, 'Z'), true}, {"abc-DEF_123456789", true},
      {std::string(15, 'a'), false}, {std::string(129, 'a'), false}, {std::string(20, 'a') + "+", false},
      {std::string(20, 'a') + "/", false}, {std::string(20, 'a') + "=", false}, {std::string(20, 'a') + " ", false},
  };
  for (const Case& c : cases) {
    MemoryStore memory;
    memory.items[Identity::TOKEN_ACCOUNT] = c.stored;
    const auto token = Identity::token(memory.store());
    // A badly formed token is no error: it is replaced, and the caller gets a usable one in each
    // case.
    ASSERT_TRUE(token);
    EXPECT_EQ(*token == c.stored, c.kept) << c.stored;
    // Holds for both outcomes: a kept token is still there, and a new one has been written over
    // the bad one.
    EXPECT_EQ(memory.items[Identity::TOKEN_ACCOUNT], *token);
  }
}

}  // namespace
}  // namespace pemma
