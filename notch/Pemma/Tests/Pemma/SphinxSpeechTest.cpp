// The note taker's recogniser on this computer: pocketsphinx hears speech
// espeak-ng spoke, word by word with times, through the same path a note's
// WAV file takes.

#include <Pemma/Notes/SphinxSpeech.hpp>

#include <gtest/gtest.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <OlvaneKit/Notes/NoteTaker.hpp>
#include <OlvaneKit/Notes/Resampler16k.hpp>

#include "temp_home.hpp"

// Declared at global scope, since inside the namespace it would name another variable. It hands
// the test's own environment to the spawned program.
extern char** environ;

namespace pemma {
namespace {

namespace fs = std::filesystem;

// Runs a program found on PATH and waits for it. The arguments come by value because posix_spawnp
// wants writable char pointers, which stay good as long as this copy lives, and a null ends the
// list. The result is the exit code, or -1 if the program did not start or was ended by a signal.
int run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// espeak-ng's speech of `text`, made 16 kHz mono like a recording.
std::vector<float> spoken(const fs::path& dir, const std::string& text) {
  const fs::path raw = dir / "spoken.wav";
  EXPECT_EQ(run({"espeak-ng", "-s", "140", "-w", raw.string(), text}), 0);
  SF_INFO info{};
  SNDFILE* f = sf_open(raw.c_str(), SFM_READ, &info);
  EXPECT_NE(f, nullptr);
  if (!f) return {};
  // libsndfile counts frames while the buffer holds single values, so the size is frames times
  // channels: 1000 stereo frames need 2000 floats.
  std::vector<float> samples(std::size_t(info.frames) * std::size_t(info.channels));
  sf_readf_float(f, samples.data(), info.frames);
  sf_close(f);
  auto r = Resampler16k::from(info.samplerate, info.channels);
  std::vector<float> out;
  // The resampler keeps going over blocks, as it would for a recording. With 10000 values the
  // blocks are 4096, 4096 and 1808; the min keeps the last span inside the buffer.
  for (std::size_t at = 0; at < samples.size(); at += 4096) {
    auto block = r->convert(std::span<const float>(samples).subspan(at, std::min<std::size_t>(4096, samples.size() - at)));
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

// Returns void because ASSERT_NE leaves the function with a bare return. The floats are stored as
// 16-bit PCM, and with one channel a frame is one sample.
void write16k(const fs::path& path, const std::vector<float>& samples) {
  SF_INFO info{};
  info.samplerate = 16000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  sf_writef_float(f, samples.data(), sf_count_t(samples.size()));
  sf_close(f);
}

// Names in angle brackets, square brackets or double pluses are no words and give nullopt, also
// when an alternative's number follows them. A number after a word is cut, but a bare "(2)" stays,
// as there is no word in front of it.
TEST(SphinxSpeech, MarkersAreDroppedAndAlternativesCut) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {{"<s>", std::nullopt},     {"</s>", std::nullopt},   {"<sil>", std::nullopt},
               {"[NOISE]", std::nullopt}, {"++UM++", std::nullopt}, {"hello(2)", "hello"},
               {"hello", "hello"},        {"it's", "it's"},         {"(2)", "(2)"},
               {"[SPEECH]", std::nullopt}, {"[LAUGH]", std::nullopt}, {"<unk>", std::nullopt},
               {"[SPEECH](2)", std::nullopt}, {"gervais", "gervais"}, {"café", "café"}};
  for (const Case& c : cases) EXPECT_EQ(sphinxWord(c.in), c.out) << c.in;
}

TEST(SphinxSpeech, ANoteFileBecomesTimedWords) {
  SpeechBackend backend = sphinxSpeechBackend();
  ASSERT_EQ(backend.state(), SpeechModelState::ready) << "pocketsphinx-en-us is in scripts/deps";
  auto asr = backend.load();
  ASSERT_TRUE(asr) << asr.error();
  tw_test::TempHome home;
  // At 16 kHz 16000 samples are one second. The silence pushes the first word back, so its start
  // shows whether times count from the beginning of the file; 0.8 below leaves the recogniser some
  // slack.
  std::vector<float> audio(16000, 0.0f);  // a second of silence first
  const std::vector<float> speech = spoken(home.path(), "hello world. the weather is nice today.");
  ASSERT_GT(speech.size(), 16000u);
  audio.insert(audio.end(), speech.begin(), speech.end());
  audio.resize(audio.size() + 16000, 0.0f);
  const fs::path wav = home.path() / "mic.wav";
  write16k(wav, audio);
  auto words = NoteTaker::words(wav, **asr);
  ASSERT_TRUE(words) << words.error();
  ASSERT_GE(words->size(), 3u);
  std::vector<std::string> texts;
  for (const TimedWord& w : *words) texts.push_back(w.text);
  const auto heard = [&](const char* word) { return std::find(texts.begin(), texts.end(), word) != texts.end(); };
  // One of four words is enough: the test is about the path from file to timed words, not about
  // how exactly a synthetic voice is understood.
  EXPECT_TRUE(heard("hello") || heard("world") || heard("weather") || heard("today")) << ::testing::PrintToString(texts);
  std::string timeline;
  for (const TimedWord& w : *words) timeline += w.text + "@" + std::to_string(w.start) + "-" + std::to_string(w.end) + " ";
  EXPECT_GE(words->front().start, 0.8) << timeline;
  for (std::size_t i = 0; i < words->size(); ++i) {
    EXPECT_LT((*words)[i].start, (*words)[i].end);
    // No word may end after the audio does; the hundredth of a second allows for rounding to the
    // decoder's frames.
    EXPECT_LE((*words)[i].end, double(audio.size()) / 16000 + 0.01);
    if (i) {
      EXPECT_LE((*words)[i - 1].start, (*words)[i].start);
    }
    EXPECT_EQ((*words)[i].text.find('('), std::string::npos);
    EXPECT_NE((*words)[i].text, "<sil>");
  }
  // 1000 samples are about 0.06 s, too short to transcribe, and must come back as invalid audio
  // rather than as an empty result.
  auto tooShort = (*asr)->transcribe(std::vector<float>(1000, 0.1f));
  ASSERT_FALSE(tooShort);
  EXPECT_TRUE(tooShort.error().invalidAudio);
  EXPECT_EQ(tooShort.error().message, "invalid audio data");
}

TEST(SphinxSpeech, SpeechFedAsItComesIsHeardWhileTheUtteranceHoldsTheDecoder) {
  SpeechBackend backend = sphinxSpeechBackend();
  ASSERT_EQ(backend.state(), SpeechModelState::ready) << "pocketsphinx-en-us is in scripts/deps";
  auto asr = backend.load();
  ASSERT_TRUE(asr) << asr.error();
  tw_test::TempHome home;
  std::vector<float> audio(8000, 0.0f);  // half a second of silence first
  const std::vector<float> speech = spoken(home.path(), "hello world. the weather is nice today.");
  ASSERT_GT(speech.size(), 8000u);
  audio.insert(audio.end(), speech.begin(), speech.end());
  // The padding is added once, before both uses, so the utterance and the whole transcription hear
  // the same samples and can be compared.
  audio.resize(audio.size() + Parakeet::padding(audio.size()), 0.0f);

  auto utterance = (*asr)->begin();
  ASSERT_NE(utterance, nullptr);
  // A whole transcription asked meanwhile waits for the utterance to end.
  std::atomic<bool> wholeDone{false};
  // Starts as an error and is written by the other thread; it may be read only after the join.
  std::expected<SpeechResult, SpeechError> whole = std::unexpected(SpeechError{});
  std::thread other([&] {
    whole = (*asr)->transcribe(audio);
    wholeDone = true;
  });
  // 320 samples are 20 ms, a block as small as live capture might deliver.
  for (std::size_t at = 0; at < audio.size(); at += 320)
    ASSERT_TRUE(utterance->feed(std::span<const float>(audio).subspan(at, std::min<std::size_t>(320, audio.size() - at))));
  // Has to be looked at before end(), which lets go of the decoder and so lets the other thread
  // finish.
  EXPECT_FALSE(wholeDone) << "the decoder was used by two at once";
  auto heard = utterance->end();
  other.join();
  ASSERT_TRUE(heard) << heard.error().message;
  ASSERT_TRUE(whole) << whole.error().message;
  // As many of the words as the whole transcription hears, give or take one.
  const auto known = [](const std::string& text) {
    int n = 0;
    // Each word adds at most one, however often it was said: "hello world, hello" counts 2.
    for (const char* word : {"hello", "world", "weather", "nice", "today"}) n += text.find(word) != std::string::npos;
    return n;
  };
  // Needed beside the next check, which alone would accept 0 words against a whole transcription's
  // 1.
  EXPECT_GE(known(heard->text), 1) << heard->text << " / whole: " << whole->text;
  EXPECT_GE(known(heard->text), known(whole->text) - 1) << heard->text << " / whole: " << whole->text;
  ASSERT_FALSE(heard->words.empty());
  EXPECT_GE(heard->words.front().start, 0.3) << "times count from the utterance's first sample";
  EXPECT_NEAR(heard->duration, double(audio.size()) / 16000, 0.001);

  // Too little audio is invalid, and the decoder is free again afterwards.
  auto brief = (*asr)->begin();
  ASSERT_TRUE(brief->feed(std::vector<float>(1000, 0.0f)));
  auto tooShort = brief->end();
  ASSERT_FALSE(tooShort);
  EXPECT_TRUE(tooShort.error().invalidAudio);
  // The utterance is dropped before the decoder is used again, since a whole transcription waits
  // for an open one; after this the last call must get through.
  brief.reset();
  EXPECT_TRUE((*asr)->transcribe(audio));
}

}  // namespace
}  // namespace pemma
