// The local recogniser's holder: its states, the one load every caller
// shares, the silence added before transcription, and the 16 kHz resampler.

#include <OlvaneKit/Notes/Parakeet.hpp>
#include <OlvaneKit/Notes/Resampler16k.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace pemma {
namespace {

// Stands in for a real model: it answers every call with the same text and keeps the length of the
// last span, so a test can see how much audio reached the recogniser.
struct Echoing : SpeechRecogniser {
  std::size_t lastSize = 0;
  std::expected<SpeechResult, SpeechError> transcribe(std::span<const float> samples) override {
    lastSize = samples.size();
    return SpeechResult{"heard", 0.9f, double(samples.size()) / 16000, 0, {}};
  }
};

// The expected sizes follow max(16000, in + 4800): 0.3 s of zeros goes behind the speech, and the
// total is never under one second. So 11200 gives exactly 16000, 11201 gives 16001, and 32000
// gives 36800.
TEST(Parakeet, PaddingMakesAtLeastOneSecondEndingInSilence) {
  struct Case {
    std::size_t in, out;
  } cases[] = {{0, 16000}, {8000, 16000}, {11200, 16000}, {11201, 16001}, {32000, 36800}};
  for (const Case& c : cases) {
    std::vector<float> speech(c.in, 0.5f);
    auto padded = Parakeet::padded(speech);
    EXPECT_EQ(padded.size(), c.out) << c.in;
    // Only the tail may be zeros; the speech stays at the front, so times within it don't shift.
    // For the empty input the whole second is silence.
    for (std::size_t i = c.in; i < padded.size(); ++i) ASSERT_EQ(padded[i], 0) << c.in;
    // Without this check the empty case would compute index 0 - 1, which wraps around for an
    // unsigned size.
    if (c.in) {
      EXPECT_EQ(padded[c.in - 1], 0.5f);
    }
  }
}

// Three threads ask for the recogniser while the load is held back by release. All of them must
// get the load's error, and a later call must start a new load rather than return the remembered
// failure.
TEST(Parakeet, CallersShareOneLoadAndAFailedLoadIsTriedAgain) {
  std::atomic<int> loads{0};
  std::atomic<bool> fail{true};
  std::atomic<bool> release{false};
  auto recogniser = std::make_shared<Echoing>();
  Parakeet p(SpeechBackend{[] { return SpeechModelState::ready; },
                           [&]() -> std::expected<std::shared_ptr<SpeechRecogniser>, std::string> {
                             // Counted before the wait, so the main thread can tell that a load
                             // has begun while it is still blocked.
                             ++loads;
                             while (!release) std::this_thread::yield();
                             if (fail) return std::unexpected(std::string("model unreadable"));
                             return recogniser;
                           }});
  // Sized before the threads start: each thread writes only its own slot, so no lock is needed and
  // the vector never reallocates under them.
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
  // A thread that reaches manager() only after the shared load has failed starts one of its own,
  // so the count lies between 1 and 3, depending on scheduling.
  EXPECT_LE(loads, 3);
  for (const std::string& e : errors) EXPECT_EQ(e, "model unreadable");
  fail = false;
  // Taken after the joins, since the number of failed loads isn't fixed; the checks below count
  // from here.
  const int before = loads;
  auto loaded = p.manager();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loads, before + 1) << "a failed load is forgotten";
  EXPECT_EQ(*p.manager(), recogniser);
  EXPECT_EQ(loads, before + 1) << "a loaded recogniser is kept";
  // 8000 samples are half a second, which the padding brings up to the 16000 the recogniser sees.
  auto heard = p.transcribeWithTimings(std::vector<float>(8000, 0.1f));
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->text, "heard");
  EXPECT_EQ(recogniser->lastSize, 16000u) << "transcribed padded";
}

// Preloading must not start a load when the model is missing or unsupported. With a ready model,
// two preloads and the manager() call after them all share one load.
TEST(Parakeet, OnlyAReadyModelIsPreloaded) {
  for (SpeechModelState state : {SpeechModelState::missing, SpeechModelState::unsupported, SpeechModelState::ready}) {
    std::atomic<int> loads{0};
    // Declared after loads, so it is destroyed first; the load writes to that counter through a
    // reference.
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
  // A backend without callbacks counts as unsupported, so state() can be asked on it.
  EXPECT_EQ(Parakeet(SpeechBackend{}).state(), SpeechModelState::unsupported);
  EXPECT_TRUE(Parakeet::modelsRoot().string().ends_with("Pemma/Models"));
}

// The load's lambda refers to locals of this test, as a real one may refer to things its owner
// holds, so destruction has to block until the load has returned.
TEST(Parakeet, AnInstanceGoneDuringItsPreloadWaitsForTheLoad) {
  std::atomic<bool> started{false}, finished{false};
  auto p = std::make_unique<Parakeet>(SpeechBackend{[] { return SpeechModelState::ready; },
                                                    [&]() -> std::expected<std::shared_ptr<SpeechRecogniser>, std::string> {
                                                      started = true;
                                                      // Long enough that the load is still running when
                                                      // the instance is reset below; otherwise the test
                                                      // would pass without any waiting.
                                                      std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                                      finished = true;
                                                      return std::make_shared<Echoing>();
                                                    }});
  p->preload();
  // Waits up to 60 s for the thread to enter the load, because resetting earlier would not test a
  // load in progress.
  for (int i = 0; i < 12000 && !started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(started);
  p.reset();
  EXPECT_TRUE(finished) << "the load's thread is joined before the instance goes";
}

// A zero rate or channel count gives no resampler. The rest feeds one stream block by block, the
// way captured audio arrives, and measures length, level and pitch of the joined output.
TEST(Resampler16k, CapacityMixAndRate) {
  EXPECT_FALSE(Resampler16k::from(0, 1));
  EXPECT_FALSE(Resampler16k::from(48000, 0));
  auto r = Resampler16k::from(48000, 2);
  ASSERT_TRUE(r);
  // Capacity is asked in input frames, not samples: 1024 * 16000 / 48000 is 341, plus a margin of
  // 64.
  EXPECT_EQ(r->capacity(1024), 405u) << "341 + 64";
  // One second of a 440 Hz tone in the left channel only, in blocks of 1024.
  std::vector<float> stereo(48000 * 2);
  // Samples are interleaved, so even indexes are the left channel and the odd ones stay zero.
  // Averaging then halves the 0.8 amplitude to 0.4.
  for (std::size_t f = 0; f < 48000; ++f) stereo[f * 2] = 0.8f * std::sin(2 * float(M_PI) * 440 * float(f) / 48000);
  std::vector<float> out;
  for (std::size_t at = 0; at < stereo.size(); at += 2048) {
    // 2048 floats are 1024 stereo frames. 96000 isn't a multiple of that, so the last block is cut
    // to the 1792 floats that remain.
    auto block = r->convert(std::span<const float>(stereo).subspan(at, std::min<std::size_t>(2048, stereo.size() - at)));
    EXPECT_LE(block.size(), r->capacity(1024));
    out.insert(out.end(), block.begin(), block.end());
  }
  EXPECT_NEAR(double(out.size()), 16000, 200) << "the rate is a third";
  float peak = 0;
  // The first 2000 samples, an eighth of a second, are left out so that the start of the stream
  // doesn't affect the peak.
  for (std::size_t i = 2000; i < out.size(); ++i) peak = std::max(peak, std::abs(out[i]));
  EXPECT_NEAR(peak, 0.4f, 0.03f) << "the two channels are averaged";
  // Zero crossings count the tone's frequency: 440 Hz keeps 880 crossings a second.
  int crossings = 0;
  for (std::size_t i = 2001; i < out.size(); ++i) crossings += (out[i - 1] < 0) != (out[i] < 0);
  // Scales the count from the measured stretch to a full second; a tolerance of 20 crossings is 10
  // Hz.
  EXPECT_NEAR(crossings * 16000.0 / double(out.size() - 2001), 880, 20);
  EXPECT_TRUE(r->convert({}).empty());
  // With equal rates and one channel the length must be kept: ten blocks of 1600 in, about 16000
  // out.
  auto same = Resampler16k::from(16000, 1);
  std::vector<float> ones(1600, 0.25f);
  std::size_t total = 0;
  for (int i = 0; i < 10; ++i) total += same->convert(ones).size();
  EXPECT_NEAR(double(total), 16000, 100);
}

}  // namespace
}  // namespace pemma

#include <OlvaneKit/Notes/NoteTaker.hpp>
#include <sndfile.h>

#include "temp_home.hpp"

namespace pemma {
namespace {

// Samples are interleaved when there is more than one channel. It returns void because ASSERT_NE
// needs that.
void writeWav(const std::filesystem::path& path, const std::vector<float>& samples, int rate = 16000, int channels = 1) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  // This call counts frames, not samples, hence the division: 64000 samples in two channels are
  // 32000 frames.
  sf_writef_float(f, samples.data(), sf_count_t(samples.size() / std::size_t(channels)));
  sf_close(f);
}

/// Hears one word a quarter second into each utterance it is given.
struct OneWordEach : SpeechRecogniser {
  std::vector<std::size_t> sizes;
  std::optional<SpeechError> failWith;
  std::expected<SpeechResult, SpeechError> transcribe(std::span<const float> samples) override {
    // Recorded before the failure check, so a refused call is counted too.
    sizes.push_back(samples.size());
    if (failWith) return std::unexpected(*failWith);
    // The word's number is that of the call, and its times are relative to the utterance, so
    // words() has to add the offset itself.
    return SpeechResult{"w", 1, 0, 0, {{"w" + std::to_string(sizes.size()), 0.25, 0.5}}};
  }
};

TEST(NoteWords, AFileIsRecognisedInUtterancesCutAtPauses) {
  tw_test::TempHome home;
  std::vector<float> audio;
  auto add = [&](double seconds, float level) {
    // Alternating signs give every sample the same magnitude with a mean of zero, so the loudness
    // is exactly the level asked for.
    for (std::size_t i = 0; i < std::size_t(seconds * 16000); ++i) audio.push_back(level * ((i % 2) ? 1.0f : -1.0f));
  };
  add(3.5, 0.2f);   // speech
  add(0.7, 0.0f);   // a pause: the first utterance ends here (4.1 s or so)
  add(19, 0.2f);    // talking without a pause: cut at 18 s
  add(1.0, 0.0f);   // the rest
  const auto wav = home.path() / "mic.wav";
  writeWav(wav, audio);
  OneWordEach asr;
  auto words = NoteTaker::words(wav, asr);
  ASSERT_TRUE(words) << words.error();
  // The audio is 24.2 s long: about 4.0 s up to the pause, 18 s cut at the limit, and the
  // remaining 2.2 s or so.
  ASSERT_EQ(asr.sizes.size(), 3u);
  EXPECT_NEAR(double(asr.sizes[0]) / 16000, 4.0, 0.15);
  EXPECT_NEAR(double(asr.sizes[1]) / 16000, 18.0, 0.15);
  ASSERT_EQ(words->size(), 3u);
  EXPECT_DOUBLE_EQ((*words)[0].start, 0.25);
  EXPECT_DOUBLE_EQ((*words)[1].start, double(asr.sizes[0]) / 16000 + 0.25) << "offset by where the utterance starts";
  // The third utterance starts after the first two, at about 22 s, so its word ends near 22.5 s.
  EXPECT_DOUBLE_EQ((*words)[2].end, double(asr.sizes[0] + asr.sizes[1]) / 16000 + 0.5);

  struct Case {
    const char* what;
    std::vector<float> samples;
    int rate, channels;
  } silentCases[] = {
      {"under 0.1 s", std::vector<float>(1599, 0.2f), 16000, 1},
      {"not 16 kHz", std::vector<float>(48000, 0.2f), 48000, 1},
      {"two channels", std::vector<float>(64000, 0.2f), 16000, 2},
  };
  for (const Case& c : silentCases) {
    writeWav(wav, c.samples, c.rate, c.channels);
    OneWordEach none;
    auto w = NoteTaker::words(wav, none);
    ASSERT_TRUE(w) << c.what;
    EXPECT_TRUE(w->empty()) << c.what;
    EXPECT_TRUE(none.sizes.empty()) << c.what;
  }
  // Writes a usable file again, since the last case above left a two-channel one at this path.
  writeWav(wav, std::vector<float>(16000 * 2, 0.2f));
  OneWordEach refusing;
  // The flag decides the outcome: true marks the audio as invalid and gives an empty list, false
  // passes the message on as an error.
  refusing.failWith = SpeechError{"invalid audio data", true};
  EXPECT_TRUE(NoteTaker::words(wav, refusing)->empty()) << "invalid audio counts as silence";
  OneWordEach failing;
  failing.failWith = SpeechError{"decoder broke", false};
  EXPECT_EQ(NoteTaker::words(wav, failing).error(), "decoder broke");
  EXPECT_FALSE(NoteTaker::words(home.path() / "missing.wav", failing));
}

}  // namespace
}  // namespace pemma
