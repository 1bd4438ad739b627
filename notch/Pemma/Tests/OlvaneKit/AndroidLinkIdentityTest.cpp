// The phone link's identity: the DER writer, the certificate's bytes as
// openssl and Python's cryptography read them, loading or making the key,
// the certificate and the pairing token through a secret store, and a
// store that refuses or changes what it is given.

#include <OlvaneKit/AndroidLink/AndroidLinkDER.hpp>
#include <OlvaneKit/AndroidLink/AndroidLinkIdentity.hpp>
#include <OlvaneKit/AndroidLink/AndroidLinkProtocol.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include <platform/process.hpp>

#include "temp_home.hpp"

namespace pemma {
namespace {

namespace DER = AndroidLinkDER;
using Identity = AndroidLinkIdentity;

/// A secret store in memory that can refuse writes, drop them, or give
/// back something else than it was given.
struct MemoryStore {
  std::map<std::string, std::string> items;
  bool refuseWrites = false, dropWrites = false, garble = false, locked = false;
  int saves = 0;

  AndroidLinkSecretStore store() {
    return {[this](const std::string& account) -> std::expected<std::optional<std::string>, std::string> {
              if (locked) return std::unexpected("the collection is locked");
              const auto it = items.find(account);
              if (it == items.end()) return std::nullopt;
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

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

TEST(AndroidLinkDER, WritesLengthsAndContainers) {
  struct Case {
    std::size_t n;
    std::string octets;
  };
  const Case cases[] = {{0, bytes({0})},          {127, bytes({0x7F})},          {128, bytes({0x81, 0x80})},
                        {200, bytes({0x81, 0xC8})}, {255, bytes({0x81, 0xFF})}, {256, bytes({0x82, 0x01, 0x00})},
                        {300, bytes({0x82, 0x01, 0x2C})}, {70000, bytes({0x83, 0x01, 0x11, 0x70})}};
  for (const Case& c : cases) EXPECT_EQ(DER::length(c.n), c.octets) << c.n;
  EXPECT_EQ(DER::sequence({}), bytes({0x30, 0}));
  EXPECT_EQ(DER::set({}), bytes({0x31, 0}));
  EXPECT_EQ(DER::sequence({bytes({2, 1, 5}), bytes({5, 0})}), bytes({0x30, 5, 2, 1, 5, 5, 0}));
  EXPECT_EQ(DER::set({std::string(200, 'a')}).substr(0, 3), bytes({0x31, 0x81, 0xC8}));
}

TEST(AndroidLinkDER, KnowsValidScalars) {
  EXPECT_FALSE(DER::publicPoint(std::string(32, '\0'))) << "zero is no key";
  EXPECT_FALSE(DER::publicPoint(std::string(32, '\xff'))) << "above the group order";
  EXPECT_FALSE(DER::publicPoint(std::string(31, '\x01')));
  const auto key = DER::newPrivateKey();
  ASSERT_TRUE(key);
  ASSERT_EQ(key->size(), 32u);
  const auto point = DER::publicPoint(*key);
  ASSERT_TRUE(point);
  EXPECT_EQ(point->size(), 65u);
  EXPECT_EQ((*point)[0], '\x04');
}

/// The certificate's layout as the writer promises it, read back byte by byte.
TEST(AndroidLinkDER, LaysOutTheCertificate) {
  const auto key = DER::newPrivateKey();
  ASSERT_TRUE(key);
  const std::string serial = Identity::newSerial();
  const auto cert = DER::selfSignedCertificate(*key, Identity::COMMON_NAME, serial);
  ASSERT_TRUE(cert);
  const std::string& c = *cert;
  ASSERT_GE(c.size(), 200u);
  EXPECT_EQ(c.substr(0, 2), bytes({0x30, 0x82}));
  EXPECT_EQ(static_cast<std::size_t>(static_cast<unsigned char>(c[2]) * 256 + static_cast<unsigned char>(c[3])),
            c.size() - 4);
  EXPECT_EQ(c.substr(4, 2), bytes({0x30, 0x81}));
  const std::string afterTbsHead = c.substr(7);
  EXPECT_EQ(afterTbsHead.substr(0, 5), bytes({0xA0, 0x03, 0x02, 0x01, 0x02}));
  EXPECT_EQ(afterTbsHead.substr(5, 2), bytes({0x02, 0x10}));
  EXPECT_EQ(afterTbsHead.substr(7, 16), serial);
  EXPECT_EQ(afterTbsHead.substr(23, 12), bytes({0x30, 0x0A}) + std::string(DER::OID_ECDSA_WITH_SHA256));
  const std::string name = DER::sequence({DER::set({DER::sequence(
      {std::string(DER::OID_COMMON_NAME), DER::element(0x0C, Identity::COMMON_NAME)})})});
  EXPECT_EQ(afterTbsHead.substr(35, name.size()), name);
  const std::string validity = DER::sequence({DER::element(0x17, "240101000000Z"), DER::element(0x18, "21240101000000Z")});
  EXPECT_EQ(afterTbsHead.substr(35 + name.size(), validity.size()), validity);
  EXPECT_EQ(afterTbsHead.substr(35 + name.size() + validity.size(), name.size()), name);
  EXPECT_NE(c.find(bytes({0x03, 0x42, 0x00}) + *DER::publicPoint(*key)), std::string::npos);
}

TEST(AndroidLinkIdentity, SerialsArePositiveAndMinimal) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string serial = Identity::newSerial();
    ASSERT_EQ(serial.size(), 16u);
    const auto first = static_cast<unsigned char>(serial[0]);
    EXPECT_EQ(first & 1, 1) << int(first);
    EXPECT_LT(first, 0x80) << int(first);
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
  std::ofstream(file, std::ios::binary) << identity->certificateDER;

  platform::process::Command text;
  text.argv = {"openssl", "x509", "-inform", "DER", "-in", file.string(), "-noout", "-text", "-fingerprint", "-sha256"};
  text.timeout = std::chrono::seconds(60);
  const auto out = platform::process::run(text);
  ASSERT_TRUE(out && out->ok()) << (out ? out->err : out.error().text());
  for (const char* expected :
       {"Version: 3 (0x2)", "Signature Algorithm: ecdsa-with-SHA256", "Issuer: CN = tarnwick phone link",
        "Subject: CN = tarnwick phone link", "Not Before: Jan  1 00:00:00 2024 GMT",
        "Not After : Jan  1 00:00:00 2124 GMT", "Public Key Algorithm: id-ecPublicKey", "ASN1 OID: prime256v1"})
    EXPECT_NE(out->out.find(expected), std::string::npos) << expected << "\n" << out->out;
  EXPECT_EQ(out->out.find("X509v3 extensions"), std::string::npos);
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
  EXPECT_EQ(memory.items.at(Identity::KEY_ACCOUNT), AndroidLinkProtocol::hex(first->privateKey));
  EXPECT_EQ(memory.items.at(Identity::CERT_ACCOUNT), AndroidLinkProtocol::hex(first->certificateDER));
  const auto token = Identity::token(memory.store());
  ASSERT_TRUE(token);
  EXPECT_EQ(token->size(), 32u);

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
    const auto first = Identity::loadOrCreate(memory.store());
    ASSERT_TRUE(first);
    c.spoil(memory.items);
    const auto second = Identity::loadOrCreate(memory.store());
    ASSERT_TRUE(second) << c.what;
    EXPECT_NE(second->fingerprint, first->fingerprint) << c.what;
    EXPECT_NE(second->privateKey, first->privateKey) << c.what;
    EXPECT_EQ(memory.items.at(Identity::CERT_ACCOUNT), AndroidLinkProtocol::hex(second->certificateDER)) << c.what;
  }
}

TEST(AndroidLinkIdentity, ReportsAStoreThatDoesNotKeepIt) {
  struct Case {
    const char* what;
    void (*set)(MemoryStore&);
    const char* reason;
  };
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
    EXPECT_FALSE(Identity::token(memory.store())) << c.what;
  }
  // A store that cannot answer does not get a new identity over the old one.
  MemoryStore memory;
  ASSERT_TRUE(Identity::loadOrCreate(memory.store()));
  const auto kept = memory.items;
  memory.locked = true;
  EXPECT_FALSE(Identity::loadOrCreate(memory.store()));
  EXPECT_EQ(memory.items, kept);
}

TEST(AndroidLinkIdentity, KeepsOnlyWellFormedTokens) {
  struct Case {
    std::string stored;
    bool kept;
  };
  const Case cases[] = {
      {std::string(16, 'a'), true},  {std::string(128, 'Z'), true}, {"abc-DEF_123456789", true},
      {std::string(15, 'a'), false}, {std::string(129, 'a'), false}, {std::string(20, 'a') + "+", false},
      {std::string(20, 'a') + "/", false}, {std::string(20, 'a') + "=", false}, {std::string(20, 'a') + " ", false},
  };
  for (const Case& c : cases) {
    MemoryStore memory;
    memory.items[Identity::TOKEN_ACCOUNT] = c.stored;
    const auto token = Identity::token(memory.store());
    ASSERT_TRUE(token);
    EXPECT_EQ(*token == c.stored, c.kept) << c.stored;
    EXPECT_EQ(memory.items[Identity::TOKEN_ACCOUNT], *token);
  }
}

}  // namespace
}  // namespace pemma
