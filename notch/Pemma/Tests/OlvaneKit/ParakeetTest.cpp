// The local recogniser's holder: its states, the one load every caller
// shares, the silence added before transcription, the dictation engine
// choice, and the 16 kHz resampler.

#include <OlvaneKit/Notes/Parakeet.hpp>
#include <OlvaneKit/Notes/Resampler16k.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace pemma {
namespace {

struct Echoing : SpeechRecogniser {
  std::size_t lastSize = 0;
  std::expected<SpeechResult, SpeechError> transcribe(std::span<const float> samples) override {
    lastSize = samples.size();
    return SpeechResult{"heard", 0.9f, double(samples.size()) / 16000, 0, {}};
  }
};

TEST(Parakeet, PaddingMakesAtLeastOneSecondEndingInSilence) {
  struct Case {
    std::size_t in, out;
  } cases[] = {{0, 16000}, {8000, 16000}, {11200, 16000}, {11201, 16001}, {32000, 36800}};
  for (const Case& c : cases) {
    std::vector<float> speech(c.in, 0.5f);
    auto padded = Parakeet::padded(speech);
    EXPECT_EQ(padded.size(), c.out) << c.in;
    for (std::size_t i = c.in; i < padded.size(); ++i) ASSERT_EQ(padded[i], 0) << c.in;
    if (c.in) {
      EXPECT_EQ(padded[c.in - 1], 0.5f);
    }
  }
}

TEST(Parakeet, CallersShareOneLoadAndAFailedLoadIsTriedAgain) {
  std::atomic<int> loads{0};
  std::atomic<bool> fail{true};
  std::atomic<bool> release{false};
  auto recogniser = std::make_shared<Echoing>();
  Parakeet p(SpeechBackend{[] { return SpeechModelState::ready; },
                           [&]() -> std::expected<std::shared_ptr<SpeechRecogniser>, std::string> {
                             ++loads;
                             while (!release) std::this_thread::yield();
                             if (fail) return std::unexpected(std::string("model unreadable"));
                             return recogniser;
                           }});
  std::vector<std::string> errors(3);
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i)
    callers.emplace_back([&, i] {
      auto r = p.manager();
      errors[std::size_t(i)] = r ? "" : r.error();
    });
  // Wait (generously) until the first caller is inside the load, then let it finish.
  for (int i = 0; i < 2000 && loads == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(loads, 1);
  release = true;
  for (auto& t : callers) t.join();
  EXPECT_LE(loads, 3);
  for (const std::string& e : errors) EXPECT_EQ(e, "model unreadable");
  fail = false;
  const int before = loads;
  auto loaded = p.manager();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loads, before + 1) << "a failed load is forgotten";
  EXPECT_EQ(*p.manager(), recogniser);
  EXPECT_EQ(loads, before + 1) << "a loaded recogniser is kept";
  auto heard = p.transcribeWithTimings(std::vector<float>(8000, 0.1f));
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->text, "heard");
  EXPECT_EQ(recogniser->lastSize, 16000u) << "transcribed padded";
}

TEST(Parakeet, OnlyAReadyModelIsPreloaded) {
  for (SpeechModelState state : {SpeechModelState::missing, SpeechModelState::unsupported, SpeechModelState::ready}) {
    std::atomic<int> loads{0};
    auto p = std::make_unique<Parakeet>(SpeechBackend{[state] { return state; },
                                                      [&]() -> std::expected<std::shared_ptr<SpeechRecogniser>, std::string> {
                                                        ++loads;
                                                        return std::make_shared<Echoing>();
                                                      }});
    p->preload();
    p->preload();
    if (state == SpeechModelState::ready) {
      for (int i = 0; i < 2000 && loads == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_TRUE(p->manager());
      EXPECT_EQ(loads, 1) << "two preloads, one load";
    } else {
      EXPECT_EQ(loads, 0);
    }
  }
  EXPECT_EQ(Parakeet(SpeechBackend{}).state(), SpeechModelState::unsupported);
  EXPECT_TRUE(Parakeet::modelsRoot().string().ends_with("Pemma/Models"));
}

TEST(FlowEngine, ExactlyAppleIsApple) {
  EXPECT_EQ(flowEngineFrom(std::string("apple")), FlowEngine::apple);
  EXPECT_EQ(flowEngineFrom(std::string("Apple")), FlowEngine::parakeet);
  EXPECT_EQ(flowEngineFrom(std::nullopt), FlowEngine::parakeet);
  EXPECT_EQ(rawValue(FlowEngine::parakeet), "parakeet");
}

TEST(Resampler16k, CapacityMixAndRate) {
  EXPECT_FALSE(Resampler16k::from(0, 1));
  EXPECT_FALSE(Resampler16k::from(48000, 0));
  auto r = Resampler16k::from(48000, 2);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->capacity(1024), 405u) << "341 + 64";
  // One second of a 440 Hz tone in the left channel only, in blocks of 1024.
  std::vector<float> stereo(48000 * 2);
  for (std::size_t f = 0; f < 48000; ++f) stereo[f * 2] = 0.8f * std::sin(2 * float(M_PI) * 440 * float(f) / 48000);
  std::vector<float> out;
  for (std::size_t at = 0; at < stereo.size(); at += 2048) {
    auto block = r->convert(std::span<const float>(stereo).subspan(at, std::min<std::size_t>(2048, stereo.size() - at)));
    EXPECT_LE(block.size(), r->capacity(1024));
    out.insert(out.end(), block.begin(), block.end());
  }
  EXPECT_NEAR(double(out.size()), 16000, 200) << "the rate is a third";
  float peak = 0;
  for (std::size_t i = 2000; i < out.size(); ++i) peak = std::max(peak, std::abs(out[i]));
  EXPECT_NEAR(peak, 0.4f, 0.03f) << "the two channels are averaged";
  // Zero crossings count the tone's frequency: 440 Hz keeps 880 crossings a second.
  int crossings = 0;
  for (std::size_t i = 2001; i < out.size(); ++i) crossings += (out[i - 1] < 0) != (out[i] < 0);
  EXPECT_NEAR(crossings * 16000.0 / double(out.size() - 2001), 880, 20);
  EXPECT_TRUE(r->convert({}).empty());
  auto same = Resampler16k::from(16000, 1);
  std::vector<float> ones(1600, 0.25f);
  std::size_t total = 0;
  for (int i = 0; i < 10; ++i) total += same->convert(ones).size();
  EXPECT_NEAR(double(total), 16000, 100);
}

}  // namespace
}  // namespace pemma
