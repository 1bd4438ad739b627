// One dictation with the local recogniser: a scripted microphone feeds
// 16 kHz blocks on its own thread, a scripted recogniser behind a real
// `Parakeet` hears them; the recording, the whole-buffer transcription, the
// bands, a microphone that does not open, a stop that throws the audio away
// and a failing recogniser.

#include <OlvaneKit/Notes/ParakeetDictation.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include <OlvaneKit/Bus.hpp>
#include <OlvaneKit/Flow/FlowAudioBands.hpp>
#include <OlvaneKit/Notes/Parakeet.hpp>

#include "temp_home.hpp"

namespace pemma {
namespace {

/// Hands `blocks` 1024-frame blocks of a 440 Hz tone to the sink, then stays open.
struct ToneMicrophone : DictationMicrophone {
  std::atomic<int>* opened;
  int blocks;
  bool opens;
  std::atomic<bool> closed{false};
  std::thread feeder;
  ToneMicrophone(std::atomic<int>* o, int b, bool opensAtAll) : opened(o), blocks(b), opens(opensAtAll) {}
  ~ToneMicrophone() override { stop(); }
  bool start(Sink sink) override {
    if (!opens) return false;
    ++*opened;
    feeder = std::thread([this, sink] {
      std::vector<float> block(1024);
      for (int b = 0; b < blocks && !closed; ++b) {
        for (std::size_t i = 0; i < block.size(); ++i)
          block[i] = 0.5f * float(std::sin(2 * M_PI * 440 * double(std::size_t(b) * 1024 + i) / 16000));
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

/// Tells how many samples it was given; fails while `fail` is set.
struct Counting : SpeechRecogniser {
  std::atomic<bool>* fail;
  std::atomic<std::size_t> lastSize{0};
  explicit Counting(std::atomic<bool>* f) : fail(f) {}
  std::expected<SpeechResult, SpeechError> transcribe(std::span<const float> samples) override {
    lastSize = samples.size();
    if (*fail) return std::unexpected(SpeechError{"decoder gone"});
    return SpeechResult{"heard " + std::to_string(samples.size()), 0.9f, 0, 0, {}};
  }
};

class ParakeetDictationTest : public ::testing::Test {
 public:
  tw_test::TempHome home;
  std::atomic<int> opened{0};
  std::atomic<bool> fail{false};
  int blocks = 20;
  bool opens = true;
  std::shared_ptr<Counting> recogniser = std::make_shared<Counting>(&fail);
  Parakeet engine{SpeechBackend{[] { return SpeechModelState::ready; },
                                [this]() -> std::expected<std::shared_ptr<SpeechRecogniser>, std::string> {
                                  return recogniser;
                                }}};

  void SetUp() override {
    ParakeetDictation::useMicrophone(
        [this] { return std::unique_ptr<DictationMicrophone>(new ToneMicrophone(&opened, blocks, opens)); });
  }
  void TearDown() override { ParakeetDictation::useMicrophone({}); }

  template <typename F>
  static bool within(F done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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

}  // namespace
}  // namespace pemma
