// The now-playing lines' rules: clock texts, the shown fraction and the
// remaining time, the speaker symbols, and the pointer's place on a bar.

#include <OlvaneKit/Music/NowPlaying.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pemma {
namespace {

// Checks the pure functions behind the now-playing lines with plain values, mostly at the edges
// where a result changes: the full hour, the ends of a bar, the limits between two symbols.
// Fractions run from 0 to 1, and input outside that range is clamped.
TEST(NowPlaying, ClockTexts) {
  const std::pair<double, const char*> cases[] = {
      {0, "0:00"},       {59.9, "0:59"}, {60, "1:00"},  {3599, "59:59"},
      {3600, "1:00:00"}, {7325.5, "2:02:05"}, {-4, "0:00"},
      {std::numeric_limits<double>::quiet_NaN(), "0:00"}, {std::numeric_limits<double>::infinity(), "0:00"},
  };
  // Fractions of a second are dropped: 7325.5 is 2 h, 2 min and 5 s. Negative, NaN and infinite
  // values read 0:00.
  for (const auto& [seconds, want] : cases) EXPECT_EQ(clockText(seconds), want) << seconds;
}

TEST(NowPlaying, ShownFractionAndRemainingTime) {
  EXPECT_EQ(shownFraction(30, 120, std::nullopt), 0.25);
  EXPECT_EQ(shownFraction(500, 120, std::nullopt), 1) << "beyond the end: full";
  EXPECT_EQ(shownFraction(-5, 120, std::nullopt), 0);
  EXPECT_EQ(shownFraction(30, 0, std::nullopt), 0) << "no length: empty";
  EXPECT_EQ(shownFraction(30, 120, 0.8), 0.8) << "a drag wins over the position";
  // A quarter of 120 s has played, so 90 s remain.
  EXPECT_EQ(remainingText(120, 0.25), "-1:30");
  EXPECT_EQ(remainingText(120, 1), "-0:00");
  // An unknown length gives no text, not a zero time.
  EXPECT_EQ(remainingText(0, 0.5), "");
}

TEST(NowPlaying, SpeakerSymbolsAndBarPlaces) {
  const std::pair<int, const char*> symbols[] = {
      {0, "speaker.slash.fill"},   {1, "speaker.wave.1.fill"},  {33, "speaker.wave.1.fill"},
      {34, "speaker.wave.2.fill"}, {66, "speaker.wave.2.fill"}, {67, "speaker.wave.3.fill"},
      {100, "speaker.wave.3.fill"},
  };
  for (const auto& [volume, want] : symbols) EXPECT_EQ(volumeSymbol(volume), want) << volume;
  EXPECT_EQ(barFraction(-10, 44), 0);
  EXPECT_EQ(barFraction(100, 44), 1);
  EXPECT_EQ(barFraction(11, 44), 0.25);
  EXPECT_EQ(barFraction(0.5, 0), 0.5) << "a bar is at least 1 wide";
  EXPECT_EQ(volumeAt(0.333), 33);
  // 12.5 rounds up to 13, while 33.3 above goes down to 33.
  EXPECT_EQ(volumeAt(0.125), 13);
}

}  // namespace
}  // namespace pemma
