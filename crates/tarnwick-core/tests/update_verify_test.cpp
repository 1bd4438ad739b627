// The release archive's check: digest first, then a strict Ed25519
// signature under the update key, against RFC 8032's vectors and the
// small-order points a lax verifier would let through.

#include <tarnwick_core/update/update.hpp>

#include <gtest/gtest.h>
#include <sodium.h>

#include <platform/sha256.hpp>
#include <tarnwick_core/lang/lang.hpp>

using namespace tarnwick_core::update;
using Kind = UpdateError::Kind;

namespace {

// Two digits make one byte, so half the input length is enough room. The result is then cut to the
// number of bytes actually decoded.
std::string from_hex(std::string_view hex) {
  std::string out(hex.size() / 2, '\0');
  size_t len = 0;
  sodium_hex2bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), hex.data(), hex.size(), nullptr, &len,
                 nullptr);
  out.resize(len);
  return out;
}

// The length given by sodium includes the closing NUL, which the last resize removes: 64 bytes
// need 89 characters of room and leave 88.
std::string base64(std::string_view bytes, int variant = sodium_base64_VARIANT_ORIGINAL) {
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.resize(out.size() - 1);
  return out;
}

PublicKey key_of(std::string_view hex) { return *public_key_from_hex(hex); }

// The digest is computed from the archive passed in, so it matches by construction and a test gets
// as far as the signature unless it alters one of the two.
Manifest manifest_for(std::string_view archive, std::string signature) {
  Manifest m;
  m.version = "1.0.0";
  m.zip_sha256 = platform::sha256::hex(archive);
  m.signature = std::move(signature);
  return m;
}

// A signer of the test's own.
struct Signer {
  PublicKey pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  // sodium_init returns 1 when the library is already set up, so any result from 0 upwards is
  // fine. It has to run before the key pair is made.
  Signer() {
    EXPECT_EQ(sodium_init() >= 0, true);
    crypto_sign_keypair(pk.data(), sk.data());
  }
  // The signature is detached, without the message. Its length is fixed, so the length output is
  // not asked for.
  std::string sign(std::string_view message) const {
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk.data());
    return sig;
  }
};

}  // namespace

// The first message is empty and the second is the single byte 0x72, so an empty archive must pass
// like any other.
TEST(UpdateVerify, Rfc8032Vectors) {
  struct Vector {
    std::string_view seed, pk, message, sig;
  };
  const Vector vectors[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
       "655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb"
       "00d291612bb0c00"},
  };
  for (const Vector& v : vectors) {
    std::string archive = from_hex(v.message);
    Manifest m = manifest_for(archive, base64(from_hex(v.sig)));
    EXPECT_TRUE(verify_update(archive, m, key_of(v.pk)).has_value()) << v.pk;
    // One bit of the message changed: the signature no longer holds.
    std::string other = archive + "x";
    // The manifest is rebuilt for the longer archive, so its digest matches and only the old
    // signature can cause the refusal.
    Manifest m2 = manifest_for(other, m.signature);
    EXPECT_EQ(verify_update(other, m2, key_of(v.pk)).error().kind, Kind::BadSignature);
  }
}

TEST(UpdateVerify, DigestComesFirstAndIsExact) {
  Signer s;
  std::string archive = "PK\x03\x04 pretend zip";
  // Both checks would fail here, since the archive is altered below and the signature is not
  // base64. Getting ShaMismatch proves that the digest is compared before the signature is
  // decoded.
  Manifest m = manifest_for(archive, "not even base64");
  EXPECT_EQ(verify_update(archive + "!", m, s.pk).error().kind, Kind::ShaMismatch);
  // Upper-case hexadecimal never matches.
  Manifest upper = manifest_for(archive, base64(s.sign(archive)));
  // The cast to unsigned char is needed because toupper is undefined for negative values.
  for (char& c : upper.zip_sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(verify_update(archive, upper, s.pk).error().kind, Kind::ShaMismatch);
  Manifest spaced = manifest_for(archive, base64(s.sign(archive)));
  // The digest is not trimmed, so a trailing line feed is enough to refuse it.
  spaced.zip_sha256 += "\n";
  EXPECT_EQ(verify_update(archive, spaced, s.pk).error().kind, Kind::ShaMismatch);
}

TEST(UpdateVerify, SignatureEncodings) {
  Signer s;
  std::string archive = "release bytes";
  std::string sig = s.sign(archive);
  std::string good = base64(sig);
  // 64 bytes are 21 groups of three and one byte over, which makes 22 groups of four characters,
  // the last ending in "==".
  ASSERT_EQ(good.size(), 88u);
  EXPECT_TRUE(verify_update(archive, manifest_for(archive, good), s.pk).has_value());
  std::string nonzero_tail = good;
  // The last character before "==" carries 4 unused bits; set one.
  char& last = nonzero_tail[nonzero_tail.size() - 3];
  // The character holds the last 2 bits of the signature followed by 4 zero bits, so it can only
  // be A, Q, g or w. A becomes B and Q becomes R, which sets the lowest unused bit; g and w stay
  // as they are, and the check below is then passed over.
  last = last == 'A' ? 'B' : (last == 'Q' ? 'R' : last);
  if (last != good[good.size() - 3]) {
    EXPECT_EQ(verify_update(archive, manifest_for(archive, nonzero_tail), s.pk).error().kind,
              Kind::BadSignatureEncoding);
  }
  // Only the padded standard alphabet holding exactly 64 bytes is accepted. Cutting at 86 removes
  // just the "==", so all the data is still there and the missing padding alone must cause the
  // refusal.
  const std::string bad[] = {
      good.substr(0, 86),                                   // unpadded
      base64(sig, sodium_base64_VARIANT_URLSAFE_NO_PADDING),  // URL-safe, unpadded
      " " + good,                                           // a blank
      good + "\n",                                          // a line feed after
      base64(sig.substr(0, 63)),                            // 63 bytes
      base64(sig + "x"),                                    // 65 bytes
      "",
  };
  for (const std::string& text : bad) {
    if (text == good) continue;
    EXPECT_EQ(verify_update(archive, manifest_for(archive, text), s.pk).error().kind, Kind::BadSignatureEncoding)
        << text;
  }
}

TEST(UpdateVerify, KeysAndPointsOfSmallOrderAreRefused) {
  Signer s;
  std::string archive = "release bytes";
  std::string sig = s.sign(archive);
  // A signature made over the manifest's digest, not the archive.
  Manifest over_digest = manifest_for(archive, base64(s.sign(platform::sha256::hex(archive))));
  // The digest in the manifest is right and the signature is genuine, but for another message.
  // Signing must cover the archive's own bytes.
  EXPECT_EQ(verify_update(archive, over_digest, s.pk).error().kind, Kind::BadSignature);
  // Another key.
  Signer other;
  EXPECT_EQ(verify_update(archive, manifest_for(archive, base64(sig)), other.pk).error().kind, Kind::BadSignature);
  // y = 2 is on no point of the curve.
  PublicKey off_curve = key_of("0200000000000000000000000000000000000000000000000000000000000000");
  // A key that is no curve point is reported as BadPublicKey, so it can be told apart from a
  // signature that fails. The encoding is little-endian, which is why the 2 stands in the first
  // byte.
  EXPECT_EQ(verify_update(archive, manifest_for(archive, base64(sig)), off_curve).error().kind, Kind::BadPublicKey);
  // The neutral point as key, R the neutral point and S = 0: the RFC's
  // equation holds for any message, a strict verifier refuses it.
  PublicKey neutral = key_of("0100000000000000000000000000000000000000000000000000000000000000");
  // The first 32 bytes are R and the last 32 are S. With a neutral key the equation S·B = R + k·A
  // reads 0 = 0 + k·0, whatever k the message gives.
  std::string forged = from_hex("0100000000000000000000000000000000000000000000000000000000000000") + std::string(32, '\0');
  // Unlike the key off the curve, the neutral point does decode, so the refusal comes as
  // BadSignature.
  EXPECT_EQ(verify_update(archive, manifest_for(archive, base64(forged)), neutral).error().kind, Kind::BadSignature);
  // R of small order with a sound key.
  EXPECT_EQ(verify_update(archive, manifest_for(archive, base64(forged)), s.pk).error().kind, Kind::BadSignature);
}

TEST(UpdateVerify, PublicKeyText) {
  EXPECT_TRUE(public_key_from_hex(DEFAULT_UPDATE_PUBLIC_KEY).has_value());
  // A key must be exactly 64 hexadecimal digits. The long rows have 64 characters with "zz" in
  // front, then 63, then 66, so neither a cut nor an over-long key is adjusted to fit.
  for (std::string_view bad : {"", "abc", "zz92453f43c07958fc609b5792c60259654403e53a99d787bba94f6019a26d39",
                               "f892453f43c07958fc609b5792c60259654403e53a99d787bba94f6019a26d3",
                               "f892453f43c07958fc609b5792c60259654403e53a99d787bba94f6019a26d3900"})
    EXPECT_EQ(public_key_from_hex(bad).error().kind, Kind::BadPublicKey) << bad;
}

TEST(UpdateVerify, Texts) {
  tarnwick_core::lang::OverrideGuard en(tarnwick_core::lang::Lang::En);
  UpdateError e;
  e.kind = Kind::BadSignature;
  EXPECT_EQ(e.text(), "the zip ed25519 signature is not valid");
  e.kind = Kind::ShaMismatch;
  EXPECT_EQ(e.text(), "the zip SHA-256 does not match the manifest");
  // This guard is nested in the English one and wins while both live. They end in reverse order,
  // so each puts back the language it found.
  tarnwick_core::lang::OverrideGuard es(tarnwick_core::lang::Lang::Es);
  e.kind = Kind::BadSignatureEncoding;
  EXPECT_EQ(e.text(), "la firma del manifiesto no es base64 válido de 64 bytes");
}
