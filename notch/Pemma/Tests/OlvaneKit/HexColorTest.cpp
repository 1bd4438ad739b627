// Colour texts as the notch program writes them, and the forms it must not
// misread.

#include <OlvaneKit/Shared/HexColor.hpp>

#include <gtest/gtest.h>

namespace pemma {
namespace {

// Divides each channel by 255, so that the expected colours can be compared exactly.
RgbColor bytes(int r, int g, int b) { return {float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f}; }

// #FFF is the number 0x000FFF, which gives red 0, green 15 and blue 255, not white. In #11223344
// the top byte 0x11 is dropped.
TEST(HexColor, TextsReadAsOneNumberWhoseLowBytesAreTheChannels) {
  const std::pair<const char*, std::optional<RgbColor>> cases[] = {
      {"#22C55E", bytes(34, 197, 94)},
      {"22c55e", bytes(34, 197, 94)},
      {"##FF0000#", bytes(255, 0, 0)},
      {"#FFF", bytes(0, 15, 255)},
      {"#11223344", bytes(0x22, 0x33, 0x44)},
      {"+FF0000", bytes(255, 0, 0)},
      {"-0", bytes(0, 0, 0)},
      {"-FF", std::nullopt},
      {" #FF0000", std::nullopt},
      {"#GG0000", std::nullopt},
      {"", std::nullopt},
      {"###", std::nullopt},
      {"+", std::nullopt},
      {"#FF0000 ", std::nullopt},
      {"#10000000000000000", std::nullopt},  // more than 64 bits
      {"#FFFFFFFFFFFFFFFF", bytes(255, 255, 255)},
  };
  // Both readers get each text: one reports a bad text as no value, the other as the default
  // RgbColor.
  for (const auto& [text, color] : cases) {
    EXPECT_EQ(cgColorFromHex(text), color) << text;
    EXPECT_EQ(colorFromHex(text), color.value_or(RgbColor{})) << text;
  }
}

}  // namespace
}  // namespace pemma
