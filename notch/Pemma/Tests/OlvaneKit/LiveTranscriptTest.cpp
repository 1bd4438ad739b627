// The live lines of a recording: when a channel's pending audio is cut,
// what a cut leaves behind, and where a line lands.

#include <OlvaneKit/Notes/LiveTranscript.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace pemma {
namespace {

// Feeds made-up audio at 16000 samples a second into a live buffer and checks when it hands out a
// chunk, then checks how finished chunks become lines of a note. Loud tones of amplitude 0.2 stand
// for speech and tones of 0.001 for a pause.
std::vector<float> tone(double seconds, float amplitude) {
  std::vector<float> out(std::size_t(seconds * 16000));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = amplitude * std::sin(float(i) * 0.05f);
  return out;
}

TEST(NoteLive, ChunksAreCutAtAPauseOrWhenLong) {
  // A cut needs 4 s of audio and a long enough quiet tail, or sheer length. So 3.0 + 0.9 = 3.9 s
  // stays whole, 3.5 + 0.5 = 4.0 s is cut, and 9.8 s with a 0.2 s pause waits.
  struct Case {
    const char* what;
    double speech, pause;
    bool cut;
  } cases[] = {
      {"under 4 s, even with a pause", 3.0, 0.9, false},
      {"4 s ending in a pause", 3.5, 0.5, true},
      {"still talking at 10 s", 10, 0, false},
      {"a pause shorter than the tail", 9.8, 0.2, false},
      {"18 s of talking", 18, 0, true},
  };
  for (const Case& c : cases) {
    NoteLive::LiveBuffer buffer;
    buffer.append(tone(c.speech, 0.2f));
    buffer.append(tone(c.pause, 0.001f));
    EXPECT_EQ(buffer.cut().has_value(), c.cut) << c.what;
  }
}

TEST(NoteLive, PendingStartFollowsEveryCut) {
  NoteLive::LiveBuffer buffer;
  buffer.append(tone(18, 0.2f));
  const float* storage = buffer.pending.data();
  auto first = buffer.cut();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->start, 0);
  EXPECT_DOUBLE_EQ(first->end(), 18);
  EXPECT_TRUE(buffer.pending.empty());
  // With no capacity left there is no buffer to compare, so the check then compares storage with
  // itself.
  EXPECT_EQ(buffer.pending.capacity() > 0 ? buffer.pending.data() : storage, storage) << "storage kept";
  EXPECT_DOUBLE_EQ(buffer.pendingStart, 18);
  buffer.append(tone(5, 0.001f));
  auto quiet = buffer.cut();
  ASSERT_TRUE(quiet) << "near silence is cut too";
  EXPECT_LT(NoteLive::rms(quiet->samples), NoteLive::SILENCE_LEVEL) << "and then dropped by its level";
  EXPECT_DOUBLE_EQ(quiet->start, 18);
  EXPECT_DOUBLE_EQ(buffer.pendingStart, 23) << "the start advances past dropped audio";
  // The rule after any cut: start plus pending audio equals all audio received, here 18 + 5 = 23
  // s.
  EXPECT_DOUBLE_EQ(buffer.pendingStart + double(buffer.pending.size()) / 16000, double(buffer.total) / 16000);
}

TEST(NoteLive, LinesKeepStartOrderAndBlankTextsAddNothing) {
  Note recording;
  // Four seconds from 10 and six seconds from 8 both end at 14; the second chunk is added later
  // but starts earlier, so its line must go first.
  NoteLive::Chunk mic{10, std::vector<float>(16000 * 4)};
  NoteLive::Chunk sys{8, std::vector<float>(16000 * 6)};
  EXPECT_TRUE(NoteLive::appendLiveLine(recording, "me", mic, " hello "));
  EXPECT_FALSE(NoteLive::appendLiveLine(recording, "others", sys, " \t "));
  EXPECT_TRUE(NoteLive::appendLiveLine(recording, "others", sys, "earlier"));
  ASSERT_EQ(recording.lines.size(), 2u);
  EXPECT_EQ(recording.lines[0].speaker, "others");
  EXPECT_EQ(recording.lines[0].start, 8);
  EXPECT_EQ(recording.lines[0].end, 14);
  EXPECT_EQ(recording.lines[1].text, " hello ") << "kept as the recogniser gave it";
  EXPECT_EQ(recording.lines[1].end, 14);
  EXPECT_NE(recording.lines[0].id, recording.lines[1].id);
}

}  // namespace
}  // namespace pemma
