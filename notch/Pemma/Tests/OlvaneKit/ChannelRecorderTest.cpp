// One channel of a recording: the silence a late first block is put after,
// the file its writer completes before a close returns, and the writer's
// 30-second limit that leaves audio out of the file but not the live buffer.

#include <OlvaneKit/Notes/ChannelRecorder.hpp>

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <atomic>

#include "temp_home.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;

// The zeroed info matters: libsndfile expects the format field to be 0 when it opens an ordinary
// file for reading, and fills in the rest itself.
struct Read {
  SF_INFO info{};
  std::vector<float> samples;
};
// Reads a whole recording back as floats. A file that does not open fails the test but returns an
// empty Read, because a fatal ASSERT cannot be used in a function that returns a value.
Read readBack(const fs::path& path) {
  Read r;
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &r.info);
  EXPECT_NE(f, nullptr) << path;
  if (!f) return r;
  // One float per frame is enough only for a single channel, which is what the recorder writes.
  r.samples.resize(std::size_t(r.info.frames));
  sf_readf_float(f, r.samples.data(), r.info.frames);
  sf_close(f);
  return r;
}

// The silence is the time from the origin to the block's arrival, less the block's own length. At
// 16000 samples a second 1600 samples last 0.1 s, so an arrival at 0.5 s leaves 0.4 s, or 6400
// samples. The 5 ms left over in the second row is ignored, and the 29.9 s in the third is cut to
// 10 s, or 160000 samples.
TEST(ChannelRecorder, ALateFirstBlockIsPutAfterItsSilence) {
  struct Case {
    const char* what;
    double arrives;  ///< seconds after the origin
    std::size_t silence;
  } cases[] = {
      {"half a second for 0.1 s of audio", 0.5, 6400},
      {"on time", 0.105, 0},
      {"30 s late: only 10 s", 30, 160000},
  };
  for (const Case& c : cases) {
    tw_test::TempHome home;
    const std::uint64_t origin = 1'000'000'000;
    // Declared before the recorder, whose clock reads it by reference, so it is destroyed after
    // it.
    std::atomic<std::uint64_t> now{origin + std::uint64_t(c.arrives * 1e9)};
    auto r = ChannelRecorder::create(home.path() / "mic.wav", "tarnwick-mic", origin, [&] { return now.load(); });
    ASSERT_TRUE(r) << r.error();
    (*r)->append({});  // an empty block is no first block
    // Even with the clock 5 s on, the empty block has added no silence. The clock then goes back
    // so that the first real block arrives at the row's own time.
    now += 5'000'000'000ull;
    EXPECT_EQ((*r)->total(), 0);
    now -= 5'000'000'000ull;
    (*r)->append(std::vector<float>(1600, 0.5f));
    EXPECT_EQ((*r)->total(), std::int64_t(c.silence + 1600)) << c.what;
    // Only the first block is placed by the clock: a minute later the total grows by just the 1600
    // new samples.
    now += 60'000'000'000ull;
    (*r)->append(std::vector<float>(1600, 0.25f));  // a later gap is not filled
    EXPECT_EQ((*r)->total(), std::int64_t(c.silence + 3200)) << c.what;
    (*r)->closeNow();
    const Read file = readBack(home.path() / "mic.wav");
    EXPECT_EQ(file.info.samplerate, 16000);
    EXPECT_EQ(file.info.channels, 1);
    EXPECT_EQ(file.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_EQ(file.samples.size(), c.silence + 3200) << c.what;
    // Without silence the index below would wrap around, since it is unsigned.
    if (c.silence) {
      EXPECT_EQ(file.samples[c.silence - 1], 0) << c.what;
    }
    // The tolerance allows for rounding to 16-bit samples on the way to the file.
    EXPECT_NEAR(file.samples[c.silence], 0.5f, 0.001f) << c.what;
    EXPECT_NEAR(file.samples[c.silence + 1600], 0.25f, 0.001f) << c.what;
    struct stat st{};
    ASSERT_EQ(::stat((home.path() / "mic.wav").c_str(), &st), 0);
    // Only the owner may read or write the recording.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// The blocks are queued quickly and the close is asked for at once, so the file is complete only
// if the callback waits for the writer to finish them.
TEST(ChannelRecorder, ACloseReturnsOnceEveryBlockIsWritten) {
  tw_test::TempHome home;
  auto r = ChannelRecorder::create(home.path() / "system.wav", "tarnwick-sys", uptimeNanoseconds());
  ASSERT_TRUE(r);
  for (int i = 0; i < 200; ++i) (*r)->append(std::vector<float>(320, 0.1f));
  std::atomic<bool> closed{false};
  (*r)->close([&] { closed = true; });
  // Waits up to 30 s, in 3000 steps of 10 ms, and stops as soon as the callback has run.
  for (int i = 0; i < 3000 && !closed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(closed);
  EXPECT_EQ(readBack(home.path() / "system.wav").samples.size(), 200u * 320u);
  (*r)->append(std::vector<float>(320, 0.1f));
  // The 201st block counts in the total but came after the file was completed with 200.
  EXPECT_EQ((*r)->total(), 201 * 320) << "the live buffer goes on after the close";
}

TEST(ChannelRecorder, TheWriterHoldsAtMostThirtySeconds) {
  tw_test::TempHome home;
  std::vector<std::string> log;
  // Guards the log lines, as the callback may run on another thread than the test's.
  std::mutex logLock;
  auto r = ChannelRecorder::create(home.path() / "mic.wav", "tarnwick-mic", uptimeNanoseconds(), uptimeNanoseconds,
                                   [&](const std::string& line) {
                                     std::lock_guard g(logLock);
                                     log.push_back(line);
                                   });
  ASSERT_TRUE(r);
  (*r)->pauseWriterForTest(true);  // the disk is slow
  // Each block is one second long. With the writer paused, 30 of them fill its queue and the last
  // 5 are left out of the file, yet all 35 count in the total.
  for (int i = 0; i < 35; ++i) (*r)->append(std::vector<float>(16000, 0.1f));
  EXPECT_EQ((*r)->total(), 35 * 16000) << "the live buffer keeps everything";
  (*r)->pauseWriterForTest(false);
  (*r)->closeNow();
  EXPECT_EQ(readBack(home.path() / "mic.wav").samples.size(), 30u * 16000u);
  std::lock_guard g(logLock);
  // Five blocks were dropped, but they give a single line.
  EXPECT_EQ(log.size(), 1u) << "logged once";
}

TEST(ChannelRecorder, LiveChunksFollowTheChannel) {
  tw_test::TempHome home;
  auto r = ChannelRecorder::create(home.path() / "mic.wav", "tarnwick-mic", uptimeNanoseconds());
  ASSERT_TRUE(r);
  (*r)->append(std::vector<float>(16000 * 3, 0.2f));
  // Three seconds are not enough for a live chunk, so nothing is cut and the audio stays for the
  // next call.
  EXPECT_FALSE((*r)->cutLive());
  (*r)->append(std::vector<float>(16000 * 16, 0.2f));
  auto chunk = (*r)->cutLive();
  ASSERT_TRUE(chunk);
  // The chunk covers both blocks, 3 s and 16 s, so the earlier failed cut took nothing away.
  EXPECT_GE(chunk->samples.size(), 16000u * 19u);
  (*r)->closeNow();
  // A missing parent folder makes create fail; it is not made on the way.
  EXPECT_FALSE(ChannelRecorder::create(home.path() / "no" / "such" / "mic.wav", "x", 0));
}

}  // namespace
}  // namespace pemma
