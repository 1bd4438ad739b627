#include <platform/sha256.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Vector {
  const char* name;
  std::string data;
  const char* hex;
};

// FIPS 180-2 examples plus the lengths around one 64-byte block that decide
// whether the padding needs a second block.
const std::vector<Vector>& vectors() {
  static const std::vector<Vector> table = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"56 bytes", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"112 bytes",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
       "nopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"with a NUL", std::string("Bash\0null", 9), "e8fdd477134fa23b47efdd32adb6ce1cf07cb1adc3cd91f9066ba7aabe4fd52d"},
      {"1000 a", std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
      {"1 MB of a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  return table;
}

TEST(Sha256, KnownVectors) {
  for (const Vector& v : vectors()) EXPECT_EQ(platform::sha256::hex(v.data), v.hex) << v.name;
}

// Pieces of every awkward size (empty, shorter than a block, straddling block
// edges, many blocks at once) must hash as the whole does.
TEST(Sha256, PiecesInUnevenChunksHashAsTheWhole) {
  const size_t chunks[] = {0, 1, 63, 64, 65, 3, 0, 127, 1000, 4096, 7};
  for (const Vector& v : vectors()) {
    platform::sha256::Hasher hasher;
    size_t at = 0, next = 0;
    while (at < v.data.size()) {
      size_t take = std::min(chunks[next++ % std::size(chunks)], v.data.size() - at);
      hasher.update(std::string_view(v.data).substr(at, take));
      at += take;
    }
    EXPECT_EQ(hasher.finish(), v.hex) << v.name;
  }
}

TEST(Sha256, FinishStartsAgainEmpty) {
  platform::sha256::Hasher hasher;
  hasher.update("something else");
  (void)hasher.finish();
  hasher.update("abc");
  EXPECT_EQ(hasher.finish(), platform::sha256::hex("abc"));
  EXPECT_EQ(hasher.finish(), platform::sha256::hex(""));
}

// The keyed hash takes 32-byte keys only (the RFC 4231 vectors use others):
// the value for the key 0x00..0x1f was made with Python's hmac module. The
// pieces hash as their join; another name, key or a cut tag does not match.
TEST(Sha256, HmacOfPiecesUnderA32ByteKey) {
  platform::sha256::Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i);
  const std::string want = "92a4888eec12e993128aa28aa2f726d9b6bab2adb62b1042494f6075c10de8d4";
  const std::string got = platform::sha256::hmac_hex(key, {"settings.json", std::string_view("\0", 1), "{}"});
  EXPECT_EQ(platform::sha256::hmac_hex(key, {std::string("settings.json\0{}", 16)}), got);
  EXPECT_EQ(got, want);
  EXPECT_TRUE(platform::sha256::hmac_matches(key, {"settings.json", std::string_view("\0", 1), "{}"}, got));
  EXPECT_FALSE(platform::sha256::hmac_matches(key, {"sessions.json", std::string_view("\0", 1), "{}"}, got));
  EXPECT_FALSE(platform::sha256::hmac_matches(key, {"settings.json", std::string_view("\0", 1), "{}"}, got.substr(1)));
  platform::sha256::Key other = key;
  other[31] ^= 1;
  EXPECT_NE(platform::sha256::hmac_hex(other, {"settings.json", std::string_view("\0", 1), "{}"}), got);
  EXPECT_NE(platform::sha256::random_key(), platform::sha256::random_key());
}

}  // namespace
