// One dictation with the local recogniser: a scripted microphone feeds
// 16 kHz blocks on its own thread, a scripted recogniser behind a real
// `Parakeet` hears them; the recording, the transcription, the pieces cut
// at pauses and decoded while the user still speaks, the bands, a
// microphone that does not open, a stop that throws the audio away and a
// failing recogniser.

#include <OlvaneKit/Notes/ParakeetDictation.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Flow/FlowAudioBands.hpp>
#include <OlvaneKit/Notes/Parakeet.hpp>

#include "temp_home.hpp"

namespace pemma {
namespace {

/// Hands `blocks` 1024-frame blocks of a 440 Hz tone to the sink, then stays
/// open; with `loudness`, one block for each of its amplitudes.
struct ToneMicrophone : DictationMicrophone {
  std::atomic<int>* opened;
  int blocks;
  bool opens;
  std::vector<float> loudness;
  std::atomic<bool> closed{false};
  std::thread feeder;
  ToneMicrophone(std::atomic<int>* o, int b, bool opensAtAll, std::vector<float> levels)
      : opened(o), blocks(levels.empty() ? b : int(levels.size())), opens(opensAtAll), loudness(std::move(levels)) {}
  ~ToneMicrophone() override { stop(); }
  bool start(Sink sink) override {
    if (!opens) return false;
    ++*opened;
    feeder = std::thread([this, sink] {
      std::vector<float> block(1024);
      for (int b = 0; b < blocks && !closed; ++b) {
        const float level = loudness.empty() ? 0.5f : loudness[std::size_t(b)];
        for (std::size_t i = 0; i < block.size(); ++i)
          block[i] = level * float(std::sin(2 * M_PI * 440 * double(std::size_t(b) * 1024 + i) / 16000));
        sink(block);
      }
    });
    return true;
  }
  void stop() override {
    closed = true;
    if (feeder.joinable()) feeder.join();
  }
};

/// Tells how many samples it was given; fails while `fail` is set. With
/// `streams` it also takes audio as it comes, noting each utterance's feeds.
struct Counting : SpeechRecogniser {
  std::atomic<bool>* fail;
  bool streams = false;
  std::atomic<std::size_t> lastSize{0};
  std::atomic<int> wholeCalls{0};
  std::mutex lock;
  std::vector<std::vector<std::size_t>> utterances;  ///< each one's feeds, in order
  int ended = 0;
  int alive = 0;          ///< utterances not yet destroyed
  bool overlapped = false;  ///< one began while another still held the recogniser
  explicit Counting(std::atomic<bool>* f) : fail(f) {}
  std::expected<SpeechResult, SpeechError> transcribe(std::span<const float> samples) override {
    lastSize = samples.size();
    ++wholeCalls;
    if (*fail) return std::unexpected(SpeechError{"decoder gone"});
    return SpeechResult{"heard " + std::to_string(samples.size()), 0.9f, 0, 0, {}};
  }
  struct Utterance : SpeechUtterance {
    Counting& owner;
    std::size_t index;
    Utterance(Counting& o, std::size_t i) : owner(o), index(i) { ++owner.alive; }
    ~Utterance() override {
      std::lock_guard g(owner.lock);
      --owner.alive;
    }
    bool feed(std::span<const float> samples) override {
      std::lock_guard g(owner.lock);
      owner.utterances[index].push_back(samples.size());
      return true;
    }
    std::expected<SpeechResult, SpeechError> end() override {
      std::lock_guard g(owner.lock);
      ++owner.ended;
      std::size_t fed = 0;
      for (std::size_t n : owner.utterances[index]) fed += n;
      if (*owner.fail) return std::unexpected(SpeechError{"decoder gone"});
      return SpeechResult{"heard " + std::to_string(fed), 0.9f, 0, 0, {}};
    }
  };
  std::unique_ptr<SpeechUtterance> begin() override {
    if (!streams) return nullptr;
    std::lock_guard g(lock);
    if (alive > 0) overlapped = true;
    utterances.emplace_back();
    return std::make_unique<Utterance>(*this, utterances.size() - 1);
  }
  /// The feeds of every utterance so far.
  std::vector<std::vector<std::size_t>> fed() {
    std::lock_guard g(lock);
    return utterances;
  }
  int endedCount() {
    std::lock_guard g(lock);
    return ended;
  }
};

class ParakeetDictationTest : public ::testing::Test {
 public:
  tw_test::TempHome home;
  std::atomic<int> opened{0};
  std::atomic<bool> fail{false};
  int blocks = 20;
  bool opens = true;
  std::vector<float> loudness;
  std::shared_ptr<Counting> recogniser = std::make_shared<Counting>(&fail);
  Parakeet engine{SpeechBackend{[] { return SpeechModelState::ready; },
                                [this]() -> std::expected<std::shared_ptr<SpeechRecogniser>, std::string> {
                                  return recogniser;
                                }}};

  void SetUp() override {
    ParakeetDictation::useMicrophone(
        [this] { return std::unique_ptr<DictationMicrophone>(new ToneMicrophone(&opened, blocks, opens, loudness)); });
  }
  void TearDown() override { ParakeetDictation::useMicrophone({}); }

  template <typename F>
  static bool within(F done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  /// Starts `d` and waits until the microphone has handed over `blocks` blocks.
  static bool recorded(ParakeetDictation& d, std::size_t blocks) {
    d.start();
    return within([&] { return d.update(); }) && d.isRecording() &&
           within([&] { return d.samples().size() == blocks * 1024; });
  }
  static std::optional<std::string> text(ParakeetDictation& d) {
    std::optional<std::string> out;
    within([&] { return (out = d.pollFinish()).has_value(); });
    return out;
  }
};

TEST_F(ParakeetDictationTest, RecordsAndTranscribesTheWholeBufferOnceWithItsBands) {
  FlowAudioBands bands;
  Bus bus;
  std::vector<std::string> posts;
  for (const char* name : {"lumkin.dictationDidStart", "lumkin.dictationDidEnd"})
    bus.observe(name, [&posts, name](const BusObject&) { posts.push_back(name); });
  ParakeetDictation d(&engine);
  d.bands = &bands;
  d.setBus(&bus);
  d.start();
  ASSERT_TRUE(within([&] { return d.update(); }));
  ASSERT_TRUE(d.isRecording());
  ASSERT_TRUE(within([&] { return d.samples().size() == 20 * 1024; }));
  float loudest = 0;
  for (float v : bands.levels()) loudest = std::max(loudest, v);
  EXPECT_GT(loudest, 0.0f) << "the bands hear the tone";
  ASSERT_TRUE(d.beginFinish());
  EXPECT_FALSE(d.isRecording());
  // 20 480 samples get the 0.3 s of silence.
  EXPECT_EQ(text(d), std::optional<std::string>("heard " + std::to_string(20 * 1024 + 4800)));
  EXPECT_EQ(posts, (std::vector<std::string>{"lumkin.dictationDidStart", "lumkin.dictationDidEnd"}));
  // A second finish has nothing left.
  EXPECT_FALSE(d.beginFinish());
  EXPECT_EQ(d.pollFinish(), std::optional<std::string>(""));
  EXPECT_EQ(d.finish(), "");
}

TEST_F(ParakeetDictationTest, AMicrophoneThatDoesNotOpenRecordsNothing) {
  opens = false;
  ParakeetDictation d(&engine);
  d.start();
  ASSERT_TRUE(within([&] { return d.update(); }));
  EXPECT_FALSE(d.isRecording());
  EXPECT_EQ(d.finish(), "");
  EXPECT_EQ(recogniser->lastSize.load(), 0u) << "nothing was transcribed";
  // Without any microphone at all the same.
  ParakeetDictation::useMicrophone({});
  ParakeetDictation none(&engine);
  none.start();
  EXPECT_TRUE(none.update());
  EXPECT_FALSE(none.isRecording());
}

TEST_F(ParakeetDictationTest, StopThrowsTheAudioAwayAndTheNextStartBeginsEmpty) {
  ParakeetDictation d(&engine);
  ASSERT_TRUE(recorded(d, 20));
  d.stop();
  EXPECT_FALSE(d.isRecording());
  EXPECT_TRUE(d.samples().empty());
  EXPECT_EQ(d.finish(), "");
  // A stop while starting (the microphone still opening) ends it all the same.
  d.start();
  d.stop();
  EXPECT_FALSE(d.isRecording());
  blocks = 3;
  ASSERT_TRUE(recorded(d, 3));
  EXPECT_EQ(d.finish(), "heard 16000");
}

TEST_F(ParakeetDictationTest, AFailedTranscriptionGivesNoTextAndTheNextOneWorks) {
  fail = true;
  ParakeetDictation d(&engine);
  ASSERT_TRUE(recorded(d, 20));
  EXPECT_EQ(d.finish(), "");
  fail = false;
  ASSERT_TRUE(recorded(d, 20));
  EXPECT_EQ(d.finish(), "heard " + std::to_string(20 * 1024 + 4800));
}

TEST_F(ParakeetDictationTest, PiecesEndAtPausesWhileTheUserSpeaksAndTheFinishEndsOnlyTheLast) {
  // One second of silence (a piece of its own, which says nothing), a loud
  // second, a half-second pause (which ends the second piece), and ten
  // loud blocks still being said when the user lets go.
  for (int b = 0; b < 16; ++b) loudness.push_back(0.0f);
  for (int b = 0; b < 16; ++b) loudness.push_back(0.5f);
  for (int b = 0; b < 10; ++b) loudness.push_back(0.0f);
  for (int b = 0; b < 8; ++b) loudness.push_back(0.5f);
  // The spoken piece: 16 loud and the 8 quiet blocks that made the pause,
  // then its 0.3 s of silence; the last one: 2 quiet and 8 loud, padded to 1 s.
  const std::string expected = "heard " + std::to_string(24 * 1024 + 4800) + " heard 16000";
  for (const bool streams : {true, false}) {
    SCOPED_TRACE(streams ? "a recogniser taking audio as it comes" : "one taking whole pieces");
    auto heard = std::make_shared<Counting>(&fail);
    heard->streams = streams;
    Parakeet own{SpeechBackend{[] { return SpeechModelState::ready; },
                               [heard]() -> std::expected<std::shared_ptr<SpeechRecogniser>, std::string> {
                                 return heard;
                               }}};
    recogniser = heard;
    ParakeetDictation d(&own);
    ASSERT_TRUE(recorded(d, loudness.size()));
    if (streams) {
      // The spoken piece was ended and the last one fed before the user let
      // go; the silent one was let go of, with no padding decoded.
      ASSERT_TRUE(within([&] {
        auto fed = recogniser->fed();
        std::size_t last = 0;
        if (fed.size() == 3)
          for (std::size_t n : fed[2]) last += n;
        return recogniser->endedCount() == 1 && last == 10 * 1024;
      }));
      std::size_t silent = 0;
      const auto fedNow = recogniser->fed();
      for (std::size_t n : fedNow[0]) silent += n;
      EXPECT_EQ(silent, std::size_t(16 * 1024));
    } else {
      ASSERT_TRUE(within([&] { return recogniser->wholeCalls == 1; })) << "the spoken piece is heard while recording";
      EXPECT_EQ(recogniser->lastSize.load(), std::size_t(24 * 1024 + 4800));
    }
    ASSERT_TRUE(d.beginFinish());
    EXPECT_EQ(text(d), std::optional<std::string>(expected));
    if (streams) {
      const auto fed = recogniser->fed();
      ASSERT_EQ(fed.size(), 3u) << "the silent piece, the spoken one and the last";
      EXPECT_EQ(fed[2].back(), Parakeet::padding(10 * 1024)) << "the finish only added the last piece's silence";
      EXPECT_EQ(recogniser->wholeCalls.load(), 0);
    } else {
      EXPECT_EQ(recogniser->wholeCalls.load(), 2) << "the silent piece is not transcribed";
    }
  }
}

TEST_F(ParakeetDictationTest, AFailingPieceGivesNoTextAndAStopEndsTheOpenUtterance) {
  for (int b = 0; b < 16; ++b) loudness.push_back(0.5f);
  for (int b = 0; b < 10; ++b) loudness.push_back(0.0f);
  for (int b = 0; b < 8; ++b) loudness.push_back(0.5f);
  recogniser->streams = true;
  fail = true;
  {
    ParakeetDictation d(&engine);
    ASSERT_TRUE(recorded(d, loudness.size()));
    EXPECT_EQ(d.finish(), "") << "the words after a failed piece are not typed alone";
  }
  fail = false;
  ParakeetDictation d(&engine);
  ASSERT_TRUE(recorded(d, loudness.size()));
  ASSERT_TRUE(within([&] { return recogniser->endedCount() == 2 && recogniser->fed().size() == 3; }));
  d.stop();
  // The open utterance lets the recogniser go: the next dictation gets it.
  ASSERT_TRUE(recorded(d, loudness.size()));
  EXPECT_EQ(d.finish(), "heard " + std::to_string(24 * 1024 + 4800) + " heard 16000");
  std::lock_guard g(recogniser->lock);
  EXPECT_FALSE(recogniser->overlapped);
  EXPECT_EQ(recogniser->alive, 0);
}

}  // namespace
}  // namespace pemma
