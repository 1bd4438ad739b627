// The capture's per-buffer work: retuning to the buffer rate, the bounded
// pre-roll ring, the detector mode's segments and the bypass mode's level.

#include <OlvaneKit/Voice/CaptureTap.hpp>

#include <gtest/gtest.h>

namespace pemma {
namespace {

AudioChunk chunk(std::size_t frames, float amplitude, int rate = 48000, int tag = 0) {
  AudioChunk c;
  c.samples.assign(frames, amplitude);
  if (!c.samples.empty()) c.samples[0] = static_cast<float>(tag) * 1e-9f + amplitude;
  c.sampleRate = rate;
  return c;
}

TEST(CaptureTap, RetunesOnlyWhenTheBufferLengthMovesMoreThanFivePercent) {
  CaptureTap tap;
  const auto first = tap.process(chunk(4800, 0.001f), 1);
  EXPECT_EQ(first.log, "[Voice] tap buffers: 4800 frames (10/s)");
  EXPECT_DOUBLE_EQ(tap.vad.frameRate, 10);
  EXPECT_EQ(tap.prerollCapacity(), 5u);
  EXPECT_FALSE(tap.process(chunk(4900, 0.001f), 2).log.has_value());
  EXPECT_EQ(tap.process(chunk(5100, 0.001f), 3).log, "[Voice] tap buffers: 5100 frames (9/s)");
  CaptureTap slow;
  slow.process(chunk(16000, 0.001f, 16000), 1);  // one buffer a second
  EXPECT_EQ(slow.prerollCapacity(), 2u);
}

TEST(CaptureTap, PrerollKeepsTheNewestBuffersAndEmptiesWhenTaken) {
  CaptureTap tap;
  for (int i = 0; i < 12; ++i) tap.process(chunk(4800, 0.001f, 48000, i), i);
  auto ring = tap.takePreroll();
  ASSERT_EQ(ring.size(), 5u);
  EXPECT_FLOAT_EQ(ring.back().samples[0], 11 * 1e-9f + 0.001f);
  EXPECT_FLOAT_EQ(ring.front().samples[0], 7 * 1e-9f + 0.001f);
  EXPECT_TRUE(tap.takePreroll().empty());
}

TEST(CaptureTap, DetectorModeForwardsOnlyInsideSegments) {
  CaptureTap tap;
  double t = 0;
  int starts = 0, ends = 0, forwarded = 0, levels = 0;
  std::vector<int> forwardedAt;
  const auto feed = [&](float amp, int n) {
    for (int i = 0; i < n; ++i) {
      const auto r = tap.process(chunk(1024, amp, 16000), t += 0.064);
      starts += r.voiceStart;
      ends += r.voiceEnd;
      forwarded += r.forward;
      levels += r.level.has_value();
    }
  };
  feed(0.001f, 20);  // calibration and quiet
  EXPECT_EQ(forwarded, 0);
  feed(0.1f, 10);  // speech: the opening buffer goes on
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(forwarded, 10);
  EXPECT_DOUBLE_EQ(tap.lastVoicedTime, t);
  feed(0.001f, 30);  // the closing buffer does not
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(forwarded, 10 + tap.vad.silenceLimit - 1);
  EXPECT_EQ(levels, 0);  // no level in detector mode
}

TEST(CaptureTap, ResetAndStopCloseSegmentsDifferently) {
  CaptureTap tap;
  double t = 0;
  for (int i = 0; i < 20; ++i) tap.process(chunk(1024, 0.001f, 16000), t += 0.064);
  ASSERT_TRUE(tap.process(chunk(1024, 0.1f, 16000), t += 0.064).voiceStart);
  // A reset drops the segment silently.
  tap.pendingVADReset = true;
  const auto r = tap.process(chunk(1024, 0.001f, 16000), t += 0.064);
  EXPECT_FALSE(r.voiceEnd);
  EXPECT_FALSE(tap.vad.isActive);
  EXPECT_FALSE(tap.closeSegment());
  ASSERT_TRUE(tap.process(chunk(1024, 0.1f, 16000), t += 0.064).voiceStart);
  // A stop inside a segment owes exactly one voice end.
  EXPECT_TRUE(tap.closeSegment());
  EXPECT_FALSE(tap.closeSegment());
}

TEST(CaptureTap, BypassPublishesTheLevelEverySecondBufferUpToOne) {
  CaptureTap tap;
  tap.bypassVAD = true;
  std::vector<double> levels;
  for (int i = 0; i < 6; ++i) {
    const auto r = tap.process(chunk(1024, i < 2 ? 0.001f : 0.5f, 16000), i);
    EXPECT_TRUE(r.forward);
    EXPECT_FALSE(r.voiceStart);
    if (r.level) levels.push_back(*r.level);
  }
  ASSERT_EQ(levels.size(), 3u);
  const double p = 0.001 * 0.001;
  EXPECT_NEAR(levels[0], 2000 * (0.4 * p + 0.6 * 0.4 * p), 1e-9);
  EXPECT_DOUBLE_EQ(levels[2], 1.0);
  EXPECT_EQ(tap.vad.calibCount, 0);  // the detector is not fed
}

}  // namespace
}  // namespace pemma
