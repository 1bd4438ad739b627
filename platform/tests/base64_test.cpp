// The one base64 codec: RFC 4648's vectors in both alphabets, the refusals
// of text that is not base64 throughout, and the clipboard escape's reading
// up to the first byte outside the alphabet.

#include <platform/base64.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

namespace b64 = platform::base64;
using b64::Alphabet;

TEST(Base64, TheVectorsOfBothAlphabetsGoThereAndBack) {
  const struct {
    const char* bytes;
    const char* standard;
    const char* url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(b64::encode(c.bytes), c.standard);
    EXPECT_EQ(b64::encode(c.bytes, Alphabet::UrlNoPadding), c.url);
    EXPECT_EQ(b64::decode(c.standard), c.bytes) << c.standard;
    EXPECT_EQ(b64::decode(c.url, Alphabet::UrlNoPadding), c.bytes) << c.url;
    EXPECT_EQ(b64::decode_prefix(c.standard), c.bytes) << c.standard;
  }
  std::string every;
  for (int i = 0; i < 256; ++i) every.push_back(char(i));
  EXPECT_EQ(b64::decode(b64::encode(every)), every);
  EXPECT_EQ(b64::decode(b64::encode(every, Alphabet::UrlNoPadding), Alphabet::UrlNoPadding), every);
}

TEST(Base64, TextThatIsNotBase64ThroughoutDecodesToNothing) {
  for (const char* bad : {"Zm9", "Zm=v", "Z!9v", "=m9v", "Zm9v\n", " Zm9v", "Zm9vYg=", "Zg", "-_-_", "Zh=="})
    EXPECT_FALSE(b64::decode(bad)) << bad;
  for (const char* bad : {"Zg==", "+/+/", "Zm9v.", "Zh"}) EXPECT_FALSE(b64::decode(bad, Alphabet::UrlNoPadding)) << bad;
}

TEST(Base64, TheClipboardEscapeIsReadUpToItsFirstOtherByte) {
  EXPECT_EQ(b64::decode_prefix("aGVsbG8=\x07"), "hello");
  EXPECT_EQ(b64::decode_prefix("aGVsbG8"), "hello");
  EXPECT_EQ(b64::decode_prefix("aGVs?bG8="), "hel");
  EXPECT_EQ(b64::decode_prefix("aGVsb"), "hel");
  EXPECT_EQ(b64::decode_prefix("?"), "");
  EXPECT_EQ(b64::decode_prefix(""), "");
}

}  // namespace
