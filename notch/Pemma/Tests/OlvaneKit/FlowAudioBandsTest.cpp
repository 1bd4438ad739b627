// The dictation level bars from synthetic sines and silence.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include <OlvaneKit/Flow/FlowAudioBands.hpp>

namespace pemma {
namespace {

// Sample n is taken at n / rate, from phase zero. 1024 samples of 1000 Hz at 48 kHz hold about
// 21.3 periods, so such a tone falls between two bins and shows in both.
std::vector<float> sine(double hz, double rate, std::size_t frames, float amplitude = 1.0f) {
  std::vector<float> out(frames);
  for (std::size_t n = 0; n < frames; ++n)
    out[n] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / rate));
  return out;
}

TEST(FlowBandsTest, Edges) {
  const auto e = FlowBands::edges(9, 90, 7000);
  // Ten edges bound nine bands, each about 1.62 times the last, the ninth root of 7000 / 90: 90,
  // 146, 237 and so on, rounded, hence the tolerance of 1 Hz.
  const double expected[] = {90, 146, 237, 384, 623, 1011, 1640, 2660, 4315, 7000};
  ASSERT_EQ(e.size(), 10u);
  for (std::size_t i = 0; i < e.size(); ++i) EXPECT_NEAR(e[i], expected[i], 1.0) << i;
}

TEST(FlowBandsTest, BinRangesPerSampleRate) {
  using R = std::vector<std::pair<int, int>>;
  struct Case {
    double rate;
    R ranges;
  };
  // A bin is rate / 1024 wide and the ranges are half-open, each starting where the last ended. At
  // 48 kHz (46.875 Hz a bin) 90 Hz is 1.92, rounded down to 1, and 146 Hz is 3.1, rounded up to 4.
  const Case cases[] = {
      {48000, {{1, 4}, {4, 6}, {6, 9}, {9, 14}, {14, 22}, {22, 35}, {35, 57}, {57, 93}, {93, 150}}},
      {44100, {{2, 4}, {4, 6}, {6, 9}, {9, 15}, {15, 24}, {24, 39}, {39, 62}, {62, 101}, {101, 163}}},
      {16000, {{5, 10}, {10, 16}, {16, 25}, {25, 40}, {40, 65}, {65, 105}, {105, 171}, {171, 277}, {277, 448}}},
  };
  for (const Case& c : cases) EXPECT_EQ(FlowBands::binRanges(1024, c.rate, 9), c.ranges) << c.rate;
  EXPECT_TRUE(FlowBands::binRanges(1024, 48000, 0).empty());
  // At 8 kHz the spectrum ends at 4000 Hz, bin 512, below the top edge of 7000 Hz; the upper bands
  // must still hold a bin each without reading past the end.
  for (const auto& [first, end] : FlowBands::binRanges(1024, 8000, 9)) {
    EXPECT_LT(first, end);
    EXPECT_LE(end, 512);
  }
}

TEST(FlowAudioBandsTest, SilenceShortBuffersAndReset) {
  FlowAudioBands bands;
  const auto tone = sine(1000, 48000, 1024);
  bands.consume(tone.data(), tone.size(), 48000);
  const auto loud = bands.levels();
  // 1000 Hz is bin 21.3, between band 4 (bins 14-21) and band 5 (from 22), so both light up.
  EXPECT_EQ(loud[4], 1.0f);
  EXPECT_EQ(loud[5], 1.0f);
  const std::vector<float> silence(512, 0.0f);
  bands.consume(silence.data(), silence.size(), 48000);
  EXPECT_EQ(bands.levels(), loud) << "a short buffer changes nothing";
  const std::vector<float> longSilence(1024, 0.0f);
  bands.consume(longSilence.data(), longSilence.size(), 48000);
  EXPECT_EQ(bands.levels(), FlowAudioBands::Levels{});
  bands.consume(tone.data(), tone.size(), 48000);
  bands.reset();
  EXPECT_EQ(bands.levels(), FlowAudioBands::Levels{});
}

TEST(FlowAudioBandsTest, ToneLandsInItsBands) {
  // The tone is quiet because a full-scale one can bring two neighbouring bands to 1, and then no
  // single band would be the loudest.
  FlowAudioBands bands;
  // A quiet 300 Hz tone: band 2 (237-384 Hz) is the loudest, far bands stay dark.
  const auto low = sine(300, 48000, 1024, 0.01f);
  bands.consume(low.data(), low.size(), 48000);
  const auto levels = bands.levels();
  for (int i = 0; i < 9; ++i)
    if (i != 2) {
      EXPECT_LT(levels[static_cast<std::size_t>(i)], levels[2]) << i;
    }
  EXPECT_GT(levels[2], 0.5f);
  EXPECT_EQ(levels[8], 0.0f);
}

TEST(FlowAudioBandsTest, OnlyTheLastSamplesCountAndTheRateIsFollowed) {
  FlowAudioBands bands;
  std::vector<float> buffer = sine(1000, 48000, 4096);
  std::fill(buffer.end() - 1024, buffer.end(), 0.0f);
  bands.consume(buffer.data(), buffer.size(), 48000);
  EXPECT_EQ(bands.levels(), FlowAudioBands::Levels{}) << "the loud start is not analysed";
  // 5000 Hz is in band 8 at 16 kHz (bins 277-448 hold 4.3-7 kHz) but also
  // band 8 at 48 kHz; 3000 Hz at 16 kHz is bin 192, band 7.
  const auto at16 = sine(3000, 16000, 1024);
  // Read as 48 kHz, bin 192 lies past the last range, which ends at 150.
  bands.consume(at16.data(), at16.size(), 48000);
  const auto wrongRate = bands.levels();
  bands.consume(at16.data(), at16.size(), 16000);
  const auto rightRate = bands.levels();
  EXPECT_EQ(rightRate[7], 1.0f);
  EXPECT_NE(wrongRate, rightRate);
  // 16-bit samples read the same as floats.
  std::vector<short> pcm(1024);
  for (std::size_t n = 0; n < pcm.size(); ++n) pcm[n] = static_cast<short>(at16[n] * 32767);
  // Without the reset, band 7 could still hold the 1 from the float samples.
  bands.reset();
  bands.consume(pcm.data(), pcm.size(), 16000);
  EXPECT_EQ(bands.levels()[7], 1.0f);
}

}  // namespace
}  // namespace pemma
