#include <platform/utf8.hpp>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

const std::string FFFD = "\xEF\xBF\xBD";

// Byte strings at the edges of what UTF-8 allows, with how the checker and
// the repair must treat them. `replaced` counts the U+FFFD that `lossy`
// writes: one for each byte that does not start a well-formed sequence.
struct Case {
  const char* name;
  std::string_view bytes;
  bool valid;
  int replaced;
};

const Case CASES[] = {
    {"empty", ""sv, true, 0},
    {"ascii", "plain text\n"sv, true, 0},
    {"nul byte", "a\0b"sv, true, 0},
    {"two-byte", "\xC3\xB1"sv, true, 0},
    {"three-byte", "\xE2\x82\xAC"sv, true, 0},
    {"four-byte", "\xF0\x9F\x98\x80"sv, true, 0},
    {"lowest four-byte U+10000", "\xF0\x90\x80\x80"sv, true, 0},
    {"highest U+10FFFF", "\xF4\x8F\xBF\xBF"sv, true, 0},
    {"last before surrogates U+D7FF", "\xED\x9F\xBF"sv, true, 0},
    {"first after surrogates U+E000", "\xEE\x80\x80"sv, true, 0},
    {"U+FFFD itself", "\xEF\xBF\xBD"sv, true, 0},
    {"long ascii then a bad byte", "0123456789abcdefghijklmnopqrstuv\xFF"sv, false, 1},
    {"long ascii then a letter", "0123456789abcdefghijklmnopqrst\xC3\xA9"sv, true, 0},
    {"overlong slash C0 AF", "\xC0\xAF"sv, false, 2},
    {"overlong C1 BF", "\xC1\xBF"sv, false, 2},
    {"overlong three-byte E0 80 AF", "\xE0\x80\xAF"sv, false, 3},
    {"overlong four-byte F0 8F BF BF", "\xF0\x8F\xBF\xBF"sv, false, 4},
    {"high surrogate U+D800", "\xED\xA0\x80"sv, false, 3},
    {"low surrogate U+DFFF", "\xED\xBF\xBF"sv, false, 3},
    {"above U+10FFFF F4 90", "\xF4\x90\x80\x80"sv, false, 4},
    {"lead F5", "\xF5\x80\x80\x80"sv, false, 4},
    {"byte FF", "\xFF"sv, false, 1},
    {"lone continuation", "a\x80z"sv, false, 1},
    {"two-byte cut at end", "ab\xC3"sv, false, 1},
    {"three-byte cut at end", "ab\xE2\x82"sv, false, 2},
    {"four-byte cut at end", "ab\xF0\x9F\x98"sv, false, 3},
    {"lead then ascii", "\xE2(x"sv, false, 1},
    {"lead before a good sequence", "\xC3\xC3\xB1"sv, false, 1},
};

// Every case again inside a long ASCII text, at every place around the
// blocks that `valid` skips whole: a bad byte is seen wherever it lies.
TEST(Utf8, CasesAreSeenAnywhereInALongAsciiText) {
  for (const Case& c : CASES)
    for (std::size_t at = 0; at <= 140; ++at) {
      std::string text(at, 'a');
      text += c.bytes;
      ASSERT_EQ(platform::utf8::valid(text), c.valid) << c.name << " at " << at << ", last";
      text += std::string(150, 'b');
      ASSERT_EQ(platform::utf8::valid(text), c.valid) << c.name << " at " << at;
    }
}

TEST(Utf8, ValidAndLossyAgreeOnEveryCase) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::utf8::valid(c.bytes), c.valid);
    std::string fixed = platform::utf8::lossy(c.bytes);
    int count = 0;
    for (size_t at = fixed.find(FFFD); at != std::string::npos; at = fixed.find(FFFD, at + 3)) ++count;
    int already = std::string_view(c.bytes).find(FFFD) != std::string_view::npos ? 1 : 0;
    EXPECT_EQ(count - already, c.replaced);
    EXPECT_TRUE(platform::utf8::valid(fixed));
    if (c.valid) {
      EXPECT_EQ(fixed, c.bytes);
    }
  }
}

// Bytes that stay are kept in place around the replacements.
TEST(Utf8, LossyKeepsTheGoodBytesAroundEachReplacement) {
  EXPECT_EQ(platform::utf8::lossy("a\xFF\xC3\xB1\xE2\x82z"), "a" + FFFD + "\xC3\xB1" + FFFD + FFFD + "z");
}

// `next` must decode what `valid` accepts and stop on what it refuses,
// moving by one byte there, the same walk as `lossy`.
TEST(Utf8, NextDecodesOrReportsOneBadByte) {
  struct Step {
    std::string_view bytes;
    std::optional<char32_t> cp;
    size_t advance;
  };
  const Step steps[] = {
      {"A"sv, U'A', 1},
      {"\0"sv, U'\0', 1},
      {"\xC3\xB1"sv, U'\u00F1', 2},
      {"\xE2\x82\xAC"sv, U'\u20AC', 3},
      {"\xF0\x9F\x98\x80"sv, U'\U0001F600', 4},
      {"\xF4\x8F\xBF\xBF"sv, U'\U0010FFFF', 4},
      {"\xC0\xAF"sv, std::nullopt, 1},
      {"\xED\xA0\x80"sv, std::nullopt, 1},
      {"\xF4\x90\x80\x80"sv, std::nullopt, 1},
      {"\xE2\x82"sv, std::nullopt, 1},
      {"\x80"sv, std::nullopt, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::PrintToString(std::string(s.bytes)));
    size_t i = 0;
    EXPECT_EQ(platform::utf8::next(s.bytes, i), s.cp);
    EXPECT_EQ(i, s.advance);
    EXPECT_EQ(platform::utf8::sequence_length(s.bytes, 0), s.cp ? s.advance : 0u);
  }
}

TEST(Utf8, NextWalksFromTheMiddle) {
  std::string_view text = "x\xE2\x82\xAC\xFFy";
  size_t i = 1;
  EXPECT_EQ(platform::utf8::next(text, i), U'\u20AC');
  EXPECT_EQ(i, 4u);
  EXPECT_EQ(platform::utf8::next(text, i), std::nullopt);
  EXPECT_EQ(platform::utf8::next(text, i), U'y');
  EXPECT_EQ(i, text.size());
}

TEST(Utf8, AppendWritesEachLengthAtItsBoundaries) {
  struct Enc {
    char32_t cp;
    std::string_view bytes;
  };
  const Enc encs[] = {
      {0x00, "\0"sv},
      {0x7F, "\x7F"sv},
      {0x80, "\xC2\x80"sv},
      {0x7FF, "\xDF\xBF"sv},
      {0x800, "\xE0\xA0\x80"sv},
      {0xFFFF, "\xEF\xBF\xBF"sv},
      {0x10000, "\xF0\x90\x80\x80"sv},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"sv},
  };
  for (const Enc& e : encs) {
    std::string out = "<";
    platform::utf8::append(out, e.cp);
    EXPECT_EQ(out, "<" + std::string(e.bytes)) << std::hex << static_cast<unsigned>(e.cp);
  }
}

// Every scalar value encodes to a well-formed sequence of the right length
// that decodes back to itself; surrogates are not scalar values and the
// bytes `append` writes for them are refused.
TEST(Utf8, EveryScalarValueRoundTrips) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    std::string out;
    platform::utf8::append(out, cp);
    bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    ASSERT_EQ(platform::utf8::valid(out), !surrogate) << std::hex << static_cast<unsigned>(cp);
    if (surrogate) continue;
    size_t want = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    ASSERT_EQ(out.size(), want);
    size_t i = 0;
    ASSERT_EQ(platform::utf8::next(out, i), cp);
    ASSERT_EQ(i, out.size());
  }
}

}  // namespace
