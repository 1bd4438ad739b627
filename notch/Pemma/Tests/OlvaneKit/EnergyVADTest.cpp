// The energy voice-activity detector: calibration, the start and quiet
// thresholds against the running noise, the length limit and its noise
// reset, and retuning for another frame rate.

#include <OlvaneKit/Voice/EnergyVAD.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace pemma {
namespace {

using Event = EnergyVAD::Event;

constexpr double kNoise = 1e-6;

/// A detector calibrated on steady noise of the given power.
EnergyVAD calibrated(double noise = kNoise) {
  EnergyVAD vad;
  for (int i = 0; i < vad.calibLimit; ++i) EXPECT_EQ(vad.feed(noise), Event::none);
  return vad;
}

struct Events {
  std::vector<int> starts, ends;  // frame indices of each event
};

Events feedAll(EnergyVAD& vad, const std::vector<double>& powers) {
  Events run;
  for (int i = 0; i < static_cast<int>(powers.size()); ++i) {
    const Event e = vad.feed(powers[i]);
    if (e == Event::voiceStart) run.starts.push_back(i);
    if (e == Event::voiceEnd) run.ends.push_back(i);
  }
  return run;
}

std::vector<double> repeat(double power, int n) { return std::vector<double>(n, power); }
std::vector<double> operator+(std::vector<double> a, const std::vector<double>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(EnergyVAD, NewDetectorHasItsTunedValues) {
  const EnergyVAD vad;
  EXPECT_EQ(vad.calibLimit, 22);
  EXPECT_EQ(vad.silenceLimit, 35);
  EXPECT_EQ(vad.activeLimit, 1300);
  EXPECT_DOUBLE_EQ(vad.kCalib, 0.15);
  EXPECT_DOUBLE_EQ(vad.kIdle, 0.005);
  EXPECT_DOUBLE_EQ(vad.kSilent, 0.001);
  EXPECT_DOUBLE_EQ(vad.frameRate, 43);
  EXPECT_FALSE(vad.isActive);
  EXPECT_DOUBLE_EQ(vad.noisePower, 1e-7);
}

TEST(EnergyVAD, CalibrationNeverStartsASegmentAndLearnsTheNoise) {
  EnergyVAD vad;
  // Loud frames during calibration are only noise to learn from.
  double expected = 1e-7;
  for (int i = 0; i < 22; ++i) {
    EXPECT_EQ(vad.feed(1e-2), Event::none) << i;
    expected = 0.15 * 1e-2 + 0.85 * expected;
  }
  EXPECT_EQ(vad.calibCount, 22);
  EXPECT_FALSE(vad.isActive);
  EXPECT_DOUBLE_EQ(vad.noisePower, expected);
  // After calibration the count stays at its limit.
  vad.feed(1e-2);
  EXPECT_EQ(vad.calibCount, 22);
}

TEST(EnergyVAD, SegmentStartsOnlyAboveEightTimesTheUpdatedNoise) {
  // The idle noise follows the frame first, so the start threshold is
  // measured against the noise that already includes the frame.
  struct Case {
    double factor;  // frame power over the noise before the frame
    bool starts;
  };
  const Case cases[] = {{2, false}, {7.9, false}, {8.0, false}, {8.25, false}, {8.35, true}, {100, true}};
  for (const Case& c : cases) {
    EnergyVAD vad = calibrated();
    const double noise = vad.noisePower;
    const double p = c.factor * noise;
    const Event e = vad.feed(p);
    EXPECT_EQ(e == Event::voiceStart, c.starts) << c.factor;
    EXPECT_EQ(vad.isActive, c.starts) << c.factor;
    EXPECT_DOUBLE_EQ(vad.noisePower, 0.005 * p + 0.995 * noise) << c.factor;
    if (c.starts) {
      EXPECT_DOUBLE_EQ(vad.segmentPowerSum, p);
      EXPECT_EQ(vad.segmentPowerCount, 1);
      EXPECT_EQ(vad.activeCount, 0);
    }
  }
}

TEST(EnergyVAD, SpeechThenQuietGivesOneSegment) {
  EnergyVAD vad = calibrated();
  // 40 speech frames, then quiet: the 35th quiet frame ends the segment.
  const Events run = feedAll(vad, repeat(kNoise, 5) + repeat(1e-3, 40) + repeat(kNoise, 60));
  EXPECT_EQ(run.starts, (std::vector<int>{5}));
  EXPECT_EQ(run.ends, (std::vector<int>{5 + 40 + 34}));
  EXPECT_FALSE(vad.isActive);
  EXPECT_EQ(vad.silentCount, 0);
  EXPECT_EQ(vad.activeCount, 0);
  // The sums stay until the next start, which replaces them.
  EXPECT_EQ(vad.segmentPowerCount, 40 + 35);
  feedAll(vad, repeat(5e-3, 1));
  EXPECT_TRUE(vad.isActive);
  EXPECT_EQ(vad.segmentPowerCount, 1);
  EXPECT_DOUBLE_EQ(vad.segmentPowerSum, 5e-3);
}

TEST(EnergyVAD, LoudFrameInsideASegmentRestartsTheQuietCount) {
  EnergyVAD vad = calibrated();
  // Pauses of 30 quiet frames between words never end the segment.
  std::vector<double> powers = repeat(1e-3, 3);
  for (int i = 0; i < 4; ++i) powers = powers + repeat(kNoise, 30) + repeat(1e-3, 2);
  const Events run = feedAll(vad, powers + repeat(kNoise, 35));
  EXPECT_EQ(run.starts, (std::vector<int>{0}));
  EXPECT_EQ(run.ends, (std::vector<int>{static_cast<int>(powers.size()) + 34}));
}

TEST(EnergyVAD, QuietIsBelowTwiceTheNoiseAndMovesItSlowly) {
  EnergyVAD vad = calibrated();
  ASSERT_EQ(vad.feed(1e-3), Event::voiceStart);
  const double noise = vad.noisePower;
  // Exactly twice the noise is loud: no count, no noise change.
  vad.feed(2 * noise);
  EXPECT_EQ(vad.silentCount, 0);
  EXPECT_DOUBLE_EQ(vad.noisePower, noise);
  vad.feed(1.5 * noise);
  EXPECT_EQ(vad.silentCount, 1);
  EXPECT_DOUBLE_EQ(vad.noisePower, 0.001 * 1.5 * noise + 0.999 * noise);
}

TEST(EnergyVAD, OverlongSegmentEndsAndTakesItsMeanAsTheNoise) {
  // A steady loud background would otherwise be speech for ever.
  EnergyVAD vad = calibrated();
  const Events run = feedAll(vad, repeat(1e-3, 1) + repeat(2e-3, 1299 + 10));
  EXPECT_EQ(run.starts, (std::vector<int>{0}));
  EXPECT_EQ(run.ends, (std::vector<int>{1300}));
  EXPECT_FALSE(vad.isActive);
  EXPECT_EQ(vad.segmentPowerCount, 0);
  EXPECT_DOUBLE_EQ(vad.segmentPowerSum, 0);
  // Mean of the 1301 summed frames (the start frame and 1300 more), then
  // ten idle frames of the same background: no new start.
  double noise = (1e-3 + 1300 * 2e-3) / 1301;
  for (int i = 0; i < 9; ++i) noise = 0.005 * 2e-3 + 0.995 * noise;
  EXPECT_NEAR(vad.noisePower, noise, 1e-12);
}

TEST(EnergyVAD, AbandonedSegmentKeepsNoiseAndCalibration) {
  EnergyVAD vad = calibrated();
  feedAll(vad, repeat(1e-3, 10));
  ASSERT_TRUE(vad.isActive);
  const double noise = vad.noisePower;
  vad.abandonSegment();
  EXPECT_FALSE(vad.isActive);
  EXPECT_EQ(vad.activeCount, 0);
  EXPECT_EQ(vad.silentCount, 0);
  EXPECT_EQ(vad.segmentPowerCount, 0);
  EXPECT_DOUBLE_EQ(vad.segmentPowerSum, 0);
  EXPECT_DOUBLE_EQ(vad.noisePower, noise);
  EXPECT_EQ(vad.calibCount, vad.calibLimit);
  // The next loud frame starts at once, with no new calibration.
  EXPECT_EQ(vad.feed(1e-2), Event::voiceStart);
}

TEST(EnergyVAD, RetuningKeepsEachLengthInSeconds) {
  struct Case {
    double rate;
    int calib, silence, active;
  };
  const Case cases[] = {
      {43, 22, 35, 1300},
      {86, 44, 70, 2600},
      {21.5, 11, 18, 650},  // 17.5 rounds away from zero
      {15.625, 8, 13, 472},  // 16 kHz in 1024-frame buffers
      {1.5, 1, 1, 45},       // limits never fall below one frame
  };
  for (const Case& c : cases) {
    EnergyVAD vad;
    vad.setFrameRate(c.rate);
    const double s = c.rate / 43;
    EXPECT_DOUBLE_EQ(vad.frameRate, c.rate);
    EXPECT_EQ(vad.calibLimit, c.calib) << c.rate;
    EXPECT_EQ(vad.silenceLimit, c.silence) << c.rate;
    EXPECT_EQ(vad.activeLimit, c.active) << c.rate;
    EXPECT_NEAR(vad.kCalib, 1 - std::pow(0.85, 1 / s), 1e-15) << c.rate;
    EXPECT_NEAR(vad.kIdle, 1 - std::pow(0.995, 1 / s), 1e-15) << c.rate;
    EXPECT_NEAR(vad.kSilent, 1 - std::pow(0.999, 1 / s), 1e-15) << c.rate;
  }
  // At the base rate the weights are exactly the new detector's.
  EnergyVAD base;
  base.setFrameRate(43);
  EXPECT_NEAR(base.kCalib, 0.15, 1e-15);
  EXPECT_NEAR(base.kIdle, 0.005, 1e-15);
  EXPECT_NEAR(base.kSilent, 0.001, 1e-15);
}

TEST(EnergyVAD, RetuningIgnoresRatesOfOneOrLessAndKeepsTheState) {
  for (double rate : {1.0, 0.5, 0.0, -43.0, std::nan("")}) {
    EnergyVAD vad;
    vad.setFrameRate(rate);
    EXPECT_DOUBLE_EQ(vad.frameRate, 43) << rate;
    EXPECT_EQ(vad.calibLimit, 22) << rate;
    EXPECT_DOUBLE_EQ(vad.kIdle, 0.005) << rate;
  }
  EnergyVAD vad = calibrated();
  feedAll(vad, repeat(1e-3, 5) + repeat(kNoise, 3));
  const EnergyVAD before = vad;
  vad.setFrameRate(86);
  EXPECT_TRUE(vad.isActive);
  EXPECT_EQ(vad.calibCount, before.calibCount);
  EXPECT_EQ(vad.activeCount, before.activeCount);
  EXPECT_EQ(vad.silentCount, before.silentCount);
  EXPECT_DOUBLE_EQ(vad.noisePower, before.noisePower);
  EXPECT_DOUBLE_EQ(vad.segmentPowerSum, before.segmentPowerSum);
}

TEST(EnergyVAD, RetunedDetectorEndsAfterTheSameQuietTime) {
  // 0.81 s of quiet ends a segment at either rate.
  for (double rate : {43.0, 86.0}) {
    EnergyVAD vad;
    vad.setFrameRate(rate);
    for (int i = 0; i < vad.calibLimit; ++i) vad.feed(kNoise);
    const Events run = feedAll(vad, repeat(1e-3, 4) + repeat(kNoise, 200));
    ASSERT_EQ(run.ends.size(), 1u) << rate;
    EXPECT_NEAR((run.ends[0] - 3) / rate, 35.0 / 43, 0.5 / rate) << rate;
  }
}

}  // namespace
}  // namespace pemma
