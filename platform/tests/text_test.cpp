#include <platform/text.hpp>

#include <gtest/gtest.h>

#include <string_view>

namespace {

using namespace std::string_view_literals;
namespace text = platform::text;

struct TrimCase {
  const char* name;
  std::string_view in;
  std::string_view both, start, end;
};

const TrimCase TRIMS[] = {
    {"empty", ""sv, ""sv, ""sv, ""sv},
    {"only white space", " \t\n\v\f\r"sv, ""sv, ""sv, ""sv},
    {"nothing to take", "a b"sv, "a b"sv, "a b"sv, "a b"sv},
    {"each ASCII space at both ends", "\v\f a\tb \r\n"sv, "a\tb"sv, "a\tb \r\n"sv, "\v\f a\tb"sv},
    // Unicode white space and control bytes outside isspace's six stay.
    {"no-break space stays", "\u00a0x\u00a0"sv, "\u00a0x\u00a0"sv, "\u00a0x\u00a0"sv, "\u00a0x\u00a0"sv},
    {"other controls stay", "\x1f" "x\x1c"sv, "\x1f" "x\x1c"sv, "\x1f" "x\x1c"sv, "\x1f" "x\x1c"sv},
    {"nul is no space", " \0x "sv, "\0x"sv, "\0x "sv, " \0x"sv},
    {"bytes that are not UTF-8", " \xff\xfe "sv, "\xff\xfe"sv, "\xff\xfe "sv, " \xff\xfe"sv},
};

TEST(Text, TrimTakesTheSixAsciiSpacesAndNothingElse) {
  for (const auto& c : TRIMS) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text::trim(c.in), c.both);
    EXPECT_EQ(text::trim_start(c.in), c.start);
    EXPECT_EQ(text::trim_end(c.in), c.end);
  }
}

TEST(Text, TrimOfASetTakesOnlyItsBytes) {
  EXPECT_EQ(text::trim(" \t a b\n\t "sv, text::BLANK), "a b\n"sv);
  EXPECT_EQ(text::trim("\t \t"sv, text::BLANK), ""sv);
  EXPECT_EQ(text::trim("--x-y--"sv, "-"), "x-y"sv);
  EXPECT_EQ(text::trim("abc"sv, ""), "abc"sv);
}

TEST(Text, AsciiLowerTouchesOnlyTheAsciiCapitals) {
  EXPECT_EQ(text::ascii_lower("Hello, WORLD @[`{ 09"), "hello, world @[`{ 09");
  // Multibyte capitals and stray bytes are kept byte for byte.
  EXPECT_EQ(text::ascii_lower("ÉCOLE Ñ \xC3"), "\xC3\x89" "cole \xC3\x91 \xC3");
  EXPECT_EQ(text::ascii_lower(""), "");
}

TEST(Text, LowerMapsEachCodePointAndRepairsIllFormedBytes) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"ABC xyz"sv, "abc xyz"sv},
      {"ÉCOLE ÑANDÚ"sv, "école ñandú"sv},
      {"ΣΟΦΊΑ"sv, "σοφία"sv},  // the simple mapping: no final sigma
      {"İ"sv, "i"sv},          // one code point for one: no combining dot
      {"ẞ"sv, "ß"sv},
      {"日本"sv, "日本"sv},
      {"a\xffZ"sv, "a\uFFFDz"sv},
      {"\xC3"sv, "\uFFFD"sv},        // cut off by the end
      {"\xC0\xA0"sv, "\uFFFD\uFFFD"sv},  // an overlong space is no space
      {""sv, ""sv},
  };
  for (const auto& c : cases) EXPECT_EQ(text::lower(c.in), c.out) << c.in;
}

}  // namespace
