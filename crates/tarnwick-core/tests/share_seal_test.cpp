// Sealed share files and share links: the sizes of the format, what a
// damaged, cut, extended or wrongly keyed file gives, a file sealed here and
// opened by a second reader (PyNaCl, from Debian), the cipher's published
// vector, and the link text with its canonical base64url.

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include <platform/files.hpp>
#include <tarnwick_core/share/link.hpp>
#include <tarnwick_core/share/seal.hpp>

#include "session_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace seal = tarnwick_core::share::seal;
namespace link = tarnwick_core::share::link;
using session_test::read_file;
using session_test::TempDir;
using session_test::write_file;

link::ShareKey key_of(unsigned char fill) {
  link::ShareKey k;
  k.bytes.fill(fill);
  return k;
}

std::string random_bytes(std::size_t n) {
  std::string s(n, '\0');
  randombytes_buf(s.data(), n);
  return s;
}

// Seals `plain` into a file and gives its path.
fs::path sealed_file(const TempDir& tmp, const std::string& plain, const link::ShareKey& key, std::uint64_t* size = nullptr) {
  // The file names are fixed, so a second sealing in the same TempDir overwrites the first; a test
  // that needs two sealed files takes two folders.
  write_file(tmp.path / "plain", plain);
  platform::files::UniqueFd in(::open((tmp.path / "plain").c_str(), O_RDONLY));
  platform::files::UniqueFd out(::open((tmp.path / "sealed").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  auto n = seal::seal(in.get(), out.get(), key);
  // gtest's ASSERT macros return without a value, so a helper that returns a path has to use
  // EXPECT, and the calling test goes on after a failure.
  EXPECT_TRUE(n) << (n ? "" : n.error().text());
  if (size && n) *size = *n;
  return tmp.path / "sealed";
}

// Opens into a new file beside the sealed one and gives back its bytes, or the error of
// seal::open. The count seal::open reports must match what reached the file.
std::expected<std::string, seal::SealError> open_file(const fs::path& sealed, const link::ShareKey& key) {
  platform::files::UniqueFd in(::open(sealed.c_str(), O_RDONLY));
  const fs::path out_path = sealed.string() + ".open";
  platform::files::UniqueFd out(::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  auto n = seal::open(in.get(), out.get(), key);
  if (!n) return std::unexpected(n.error());
  std::string plain = read_file(out_path);
  EXPECT_EQ(plain.size(), *n);
  return plain;
}

TEST(ShareSeal, SizesFollowTheChunksAndEveryFileOpensBack) {
  // A sealed file is a 27-byte header, the plain bytes, and a 16-byte tag for each chunk of up to
  // 1048576 plain bytes. Empty input still has one chunk, hence 27 + 16 = 43. One byte over a full
  // chunk adds a second tag: 27 + 1048577 + 32 = 1048636.
  const std::pair<std::size_t, std::uint64_t> cases[] = {
      {0, 43}, {1, 44}, {1048576, 1048619}, {1048577, 1048636}, {3 * 1048576 + 5, 27 + 3 * 1048576 + 5 + 4 * 16}};
  for (const auto& [plain_size, want] : cases) {
    TempDir tmp;
    const std::string plain = random_bytes(plain_size);
    std::uint64_t size = 0;
    const fs::path sealed = sealed_file(tmp, plain, key_of(7), &size);
    EXPECT_EQ(size, want) << plain_size;
    EXPECT_EQ(fs::file_size(sealed), want) << plain_size;
    EXPECT_EQ(seal::sealed_size(plain_size), want);
    auto opened = open_file(sealed, key_of(7));
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(*opened, plain);
  }
}

TEST(ShareSeal, TwoSealingsDifferAndBothOpen) {
  TempDir a, b;
  const std::string plain = "the same text";
  const std::string first = read_file(sealed_file(a, plain, key_of(1)));
  const std::string second = read_file(sealed_file(b, plain, key_of(1)));
  // Text and key are the same, so the difference has to come from the header bytes after the
  // magic, which go into each chunk nonce. If they repeated, two files would be encrypted with the
  // same key stream.
  EXPECT_NE(first, second);
  EXPECT_EQ(first.substr(0, 8), "TWKSEAL1");
  EXPECT_EQ(*open_file(a.path / "sealed", key_of(1)), plain);
  EXPECT_EQ(*open_file(b.path / "sealed", key_of(1)), plain);
}

TEST(ShareSeal, CutExtendedDamagedOrWronglyKeyedFilesAreRefused) {
  using K = seal::SealErrorKind;
  TempDir tmp;
  const std::string plain = random_bytes(2 * 1048576);
  const std::string sealed = read_file(sealed_file(tmp, plain, key_of(3)));
  // The cuts below rely on this layout: the first chunk starts at 27, the second at 27 + 1048592 =
  // 1048619.
  ASSERT_EQ(sealed.size(), 27u + 2 * 1048592u);
  struct Case {
    std::string name;
    std::string bytes;
    link::ShareKey key;
    K kind;
  };
  std::string flipped = sealed;
  // Byte 40 lies in the first chunk, 13 bytes past the header. Flipping a bit changes it whatever
  // the random content is.
  flipped[40] = char(flipped[40] ^ 1);
  // A chunk's nonce ends in a flag that is 1 only for the last chunk. After the cut, the first
  // chunk, sealed with 0, stands last; after the appended byte, the second, sealed with 1, no
  // longer does, so neither tag matches. "TWKSE" is the start of the magic and counts as a cut
  // file, while other leading bytes give NotSealed. A bare header is damaged because even empty
  // input has one chunk.
  const std::vector<Case> cases = {
      {"last chunk removed at its boundary", sealed.substr(0, 27 + 1048592), key_of(3), K::Damaged},
      {"a byte appended", sealed + "x", key_of(3), K::Damaged},
      {"another key", sealed, key_of(4), K::Damaged},
      {"a changed byte", flipped, key_of(3), K::Damaged},
      {"five bytes", "TWKSE", key_of(3), K::Damaged},
      {"not the magic", "PK\x03\x04 not sealed at all", key_of(3), K::NotSealed},
      {"a header without chunks", sealed.substr(0, 27), key_of(3), K::Damaged},
  };
  for (const Case& c : cases) {
    write_file(tmp.path / "case", c.bytes);
    auto opened = open_file(tmp.path / "case", c.key);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error().kind, c.kind) << c.name;
  }
  EXPECT_EQ(seal::SealError{.kind = K::Damaged}.text(), "the sealed package is damaged, incomplete or uses another key");
}

TEST(ShareSeal, ASecondReaderOpensWhatWasSealedHere) {
  TempDir tmp;
  // Two chunks, so the script meets both values of the last flag and a chunk number above zero.
  // The nonces are the 19-byte prefix followed by 00 00 00 00 00 and then by 00 00 00 01 01.
  const std::string plain = random_bytes(1048576 + 1000);
  const fs::path sealed = sealed_file(tmp, plain, key_of(9));
  // PyNaCl's own XChaCha20-Poly1305, with the chunk nonces built from the format.
  write_file(tmp.path / "open.py", R"(import sys
from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_decrypt as dec
data = open(sys.argv[1], "rb").read()
key = bytes([9]) * 32
assert data[:8] == b"TWKSEAL1"
prefix, rest, out, k = data[8:27], data[27:], b"", 0
while rest:
    chunk, rest = rest[:1048592], rest[1048592:]
    last = 1 if not rest else 0
    out += dec(chunk, None, prefix + k.to_bytes(4, "big") + bytes([last]), key)
    k += 1
open(sys.argv[2], "wb").write(out)
)");
  platform::process::Command c;
  c.argv = {"/usr/bin/python3", (tmp.path / "open.py").string(), sealed.string(), (tmp.path / "by-python").string()};
  c.timeout = std::chrono::seconds(60);
  auto r = platform::process::run(c);
  // A wrong magic or a failed tag raises in the script, which then exits with a code other than 0
  // and leaves its traceback in r->err.
  ASSERT_TRUE(r && r->ok()) << (r ? r->err : r.error().text());
  EXPECT_EQ(read_file(tmp.path / "by-python"), plain);
}

// Two digits give one byte, so 24 digits become 12. Decoding stops at the first character that is
// not a hex digit, and the string is cut to the bytes decoded.
std::string unhex(std::string_view hex) {
  std::string out(hex.size() / 2, '\0');
  size_t len = 0;
  sodium_hex2bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), hex.data(), hex.size(), nullptr, &len, nullptr);
  out.resize(len);
  return out;
}

TEST(ShareSeal, TheCipherGivesThePublishedXChaChaVector) {
  // draft-irtf-cfrg-xchacha, section A.3.1.
  const std::string plain =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.";
  const std::string aad = unhex("50515253c0c1c2c3c4c5c6c7");
  const std::string key = unhex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  const std::string nonce = unhex("404142434445464748494a4b4c4d4e4f5051525354555657");
  const std::string want = unhex(
      "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96"
      "b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da9768812f615c68b13b52e"
      "c0875924c1c7987947deafd8780acf49");
  // The call puts its 16-byte tag behind the ciphertext, so the buffer must be that much longer
  // than the text.
  std::string out(plain.size() + 16, '\0');
  unsigned long long n = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      reinterpret_cast<unsigned char*>(out.data()), &n, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
      reinterpret_cast<const unsigned char*>(aad.data()), aad.size(), nullptr,
      reinterpret_cast<const unsigned char*>(nonce.data()), reinterpret_cast<const unsigned char*>(key.data()));
  EXPECT_EQ(out, want);
}

TEST(ShareLinkText, Base64UrlIsTheUnpaddedCanonicalForm) {
  // RFC 4648's vectors, in the URL-safe alphabet without padding.
  const std::pair<std::string, std::string> vectors[] = {{"", ""},         {"f", "Zg"},         {"fo", "Zm8"},
                                                         {"foo", "Zm9v"},  {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"},
                                                         {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"}};
  // The bytes 0xfb 0xff tell the alphabets apart: their bits split into 62, 63 and 60, which is
  // "-_8" here and "+/8" in standard base64.
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(link::base64url(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), text);
    EXPECT_EQ(link::from_base64url(text), bytes) << text;
  }
  // "Zh" would decode to the same "f" as "Zg" but has a nonzero bit left over after the eighth, so
  // accepting it would give one value two spellings. A single character holds 6 bits, less than a
  // byte.
  for (std::string_view bad : {"Zg==", "Zh", "Zm9=", "+/8", "Z"}) EXPECT_FALSE(link::from_base64url(bad)) << bad;
}

TEST(ShareLinkText, ALinkParsesBackAndOtherTextsAreNotLinks) {
  unsetenv("TARNWICK_SHARE_HOST");
  link::ShareLink made{.id = "AAECAwQFBgcICQoLDA0ODw", .key = key_of(0xab)};
  const std::string text = made.format();
  // Three bytes of 0xab encode as "q6ur". The 32 key bytes are ten such groups and two bytes more,
  // "q6s", which makes 43 characters.
  EXPECT_EQ(text, "https://share.tarnwick.app/s/AAECAwQFBgcICQoLDA0ODw#q6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6s");
  EXPECT_EQ(link::ShareLink::parse(text), made);
  EXPECT_EQ(link::ShareLink::parse("  \n" + text + " \t\n"), made);
  const std::string id = "AAECAwQFBgcICQoLDA0ODw", key = "q6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6s";
  // Apart from "word", each text departs from a good link in one place. The host must match
  // exactly, so a capital letter or the default port is enough for a refusal. The id needs 22
  // characters and the key 43; the endings "+s" and "/s" keep the key at 43, so only the alphabet
  // is wrong there.
  const std::string refused[] = {
      "http://share.tarnwick.app/s/" + id + "#" + key,
      "https://Share.tarnwick.app/s/" + id + "#" + key,
      "https://share.tarnwick.app:443/s/" + id + "#" + key,
      "https://share.tarnwick.app/s/" + id + "#" + key + "/",
      "https://share.tarnwick.app/s/" + id + "#" + key + "?x",
      "https://share.tarnwick.app/s/" + id.substr(1) + "#" + key,
      "https://share.tarnwick.app/s/" + id + "A#" + key,
      "https://share.tarnwick.app/s/" + id + "#" + key.substr(1),
      "https://share.tarnwick.app/s/" + id + "#" + key + "A",
      "https://share.tarnwick.app/s/" + id + "#" + key.substr(0, 41) + "+s",
      "https://share.tarnwick.app/s/" + id + "#" + key.substr(0, 41) + "/s",
      "word",
  };
  for (const std::string& t : refused) {
    auto parsed = link::ShareLink::parse(t);
    ASSERT_FALSE(parsed) << t;
    EXPECT_EQ(parsed.error().text(), "this is not a Tarnwick share link");
  }
  // A local relay's host and port replace the built-in host.
  setenv("TARNWICK_SHARE_HOST", "127.0.0.1:8443", 1);
  EXPECT_EQ(link::ShareLink::parse("https://127.0.0.1:8443/s/" + id + "#" + key), made);
  // The variable replaces the built-in host instead of adding a second one, so the link formatted
  // before it was set is now refused.
  EXPECT_FALSE(link::ShareLink::parse(text));
  // The environment belongs to the whole process; left set, the variable would reach tests that
  // run later.
  unsetenv("TARNWICK_SHARE_HOST");
  EXPECT_NE(link::ShareKey::generate()->bytes, link::ShareKey::generate()->bytes);
}

}  // namespace
