// The phone link's line protocol and its shared helpers.

#include <OlvaneKit/AndroidLink/AndroidLinkProtocol.hpp>

#include <gtest/gtest.h>

#include <string>

namespace pemma {
namespace {

TEST(AndroidLinkProtocol, ConstantTimeEqualComparesEveryByte) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const std::string token(43, 'x');
  const Case cases[] = {
      {"", "", true},
      {"a", "a", true},
      {token, token, true},
      {token, token.substr(0, 42) + "y", false},  // differs only in the last byte
      {"y" + token.substr(1), token, false},       // only in the first
      {"abc", "abcd", false},                      // a prefix is not equal
      {"abcd", "abc", false},
      {"", "a", false},
      {std::string("a\0b", 3), std::string("a\0c", 3), false},  // past an embedded NUL
      {std::string("a\0b", 3), std::string("a\0b", 3), true},
      {"\xff\x80", "\xff\x80", true},  // high bytes
      {"\xff\x80", "\x7f\x80", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(waConstantTimeEqual(c.a, c.b), c.equal) << testing::PrintToString(c.a) << " vs " << testing::PrintToString(c.b);
}

}  // namespace
}  // namespace pemma
