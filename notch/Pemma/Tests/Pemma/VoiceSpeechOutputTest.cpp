// Spoken answers on their real parts: espeak-ng through the interface
// sounds' PulseAudio client into a null sink whose monitor is recorded. An
// answer is heard and its end reported; a stop silences what plays and
// nothing more follows; an MP3 from memory plays; bad bytes do not.

#include <Pemma/Voice/EspeakSpeech.hpp>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include <platform/process.hpp>

#include "pulse_server.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(EspeakVoices, ListedWithLanguagesAndGenderVariants) {
  MainQueue queue;
  std::unique_ptr<SoundOutput> silent = systemSoundOutput([](const std::string&) {});
  EspeakOutput output(queue, *silent);
  const auto voices = output.voices();
  ASSERT_FALSE(voices.empty());
  EXPECT_TRUE(std::any_of(voices.begin(), voices.end(), [](const SpeechVoice& v) { return v.language == "en-us"; }));
  EXPECT_TRUE(std::any_of(voices.begin(), voices.end(), [](const SpeechVoice& v) { return v.language == "fr-fr"; }));
  const SpeechVoice en{"English", "en-us", "en-us", SpeechVoice::Gender::male, 0};
  struct Case {
    std::optional<SpeechVoice> voice;
    const char* gender;
    const char* name;
  };
  const Case cases[] = {
      {en, "male", "en-us"},
      {en, "female", "en-us+f3"},
      {std::nullopt, "female", "en+f3"},
      {SpeechVoice{"x", "fr-fr", "fr-fr", SpeechVoice::Gender::unspecified, 0}, "male", "fr-fr+m3"},
      {SpeechVoice{"x", "en-us+klatt", "en-us", SpeechVoice::Gender::unspecified, 0}, "male", "en-us+klatt"},
  };
  for (const Case& c : cases) {
    SpeechStyle style;
    style.voice = c.voice;
    style.gender = c.gender;
    EXPECT_EQ(espeakVoiceName(style), c.name);
  }
}

TEST(EspeakWithoutADevice, ASentenceLastsItsTimeSoItsCaptionCanBeRead) {
  MainQueue queue;
  ::setenv("PULSE_SERVER", "unix:/nonexistent/pulse", 1);  // no server answers
  std::unique_ptr<SoundOutput> silent = systemSoundOutput([](const std::string&) {});
  ::unsetenv("PULSE_SERVER");
  ASSERT_EQ(silent->name(), "silence") << "the machine has no sound device in tests";
  EspeakOutput output(queue, *silent);
  SpeechStyle style;
  style.gender = "female";
  // Twelve words: about four seconds at 175 words a minute.
  const std::string sentence = "Turn on web search in Voice settings and ask me again about the café.";
  struct Case {
    bool stopped;
  } cases[] = {{false}, {true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stopped ? "stopped" : "played out");
    bool done = false;
    const auto started = std::chrono::steady_clock::now();
    output.say(sentence, style, [&] { done = true; });
    const auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    while (!done && seconds() < (c.stopped ? 1.0 : 60.0)) {
      queue.runReady();
      std::this_thread::sleep_for(10ms);
    }
    if (c.stopped) {
      EXPECT_FALSE(done) << "the sentence did not end at once";
      output.stop();
      for (int i = 0; i < 600; ++i) {
        queue.runReady();
        std::this_thread::sleep_for(10ms);
      }
      EXPECT_FALSE(done) << "a stopped sentence reports no end";
    } else {
      ASSERT_TRUE(done);
      EXPECT_GE(seconds(), 2.5) << "the sentence took its reading time";
    }
  }
}

struct SpeechOnPulse : ::testing::Test {
  tw_test::TempHome home;
  tw_test::PulseServer pulse;
  MainQueue queue;
  std::unique_ptr<SoundOutput> sound;
  std::unique_ptr<EspeakOutput> output;

  void SetUp() override {
    if (!pulse.ready()) FAIL() << "no PulseAudio server (scripts/deps installs pulseaudio and pulseaudio-utils)";
    sound = systemSoundOutput([](const std::string&) {});
    ASSERT_EQ(sound->name(), "pulseaudio");
    output = std::make_unique<EspeakOutput>(queue, *sound);
    ASSERT_TRUE(pulse.record());
  }
  void TearDown() override {
    output.reset();
    sound.reset();
  }
  template <class F>
  bool runUntil(F done, std::chrono::seconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) {
      queue.runReady();
      std::this_thread::sleep_for(5ms);
    }
    return done();
  }
  std::uintmax_t recorded() const {
    std::error_code ec;
    return fs::file_size(pulse.take(), ec);
  }
  /// The loudest sample recorded after byte `from`.
  int loudestAfter(std::uintmax_t from) const {
    std::ifstream in(pulse.take(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    int most = 0;
    for (std::int16_t s; in.read(reinterpret_cast<char*>(&s), sizeof s);) most = std::max(most, std::abs(int(s)));
    return most;
  }
};

TEST_F(SpeechOnPulse, AnAnswerIsHeardAndItsEndReported) {
  bool done = false;
  SpeechStyle style;
  style.gender = "female";
  output->say("Claude is on the island now.", style, [&] { done = true; });
  ASSERT_TRUE(runUntil([&] { return done; }));
  ASSERT_TRUE(runUntil([&] { return pulse.loudest() > 1000; }, 10s)) << "the answer was silent";
}

TEST_F(SpeechOnPulse, StopSilencesAndNothingFollows) {
  bool done = false;
  SpeechStyle style;
  style.gender = "male";
  output->say("This is a long answer that goes on and on, sentence after sentence, so that it is still playing "
              "when the user asks for silence, and it keeps going for quite a while longer still.",
              style, [&] { done = true; });
  ASSERT_TRUE(runUntil([&] { return pulse.loudest() > 1000; }));
  output->stop();
  const auto stoppedAt = recorded();
  // Half a second for what was already on its way to the sink; after that
  // the monitor hears nothing.
  const auto margin = static_cast<std::uintmax_t>(16000 * 2 / 2);
  ASSERT_TRUE(runUntil([&] { return recorded() > stoppedAt + margin + 16000 * 2; }));
  EXPECT_LT(loudestAfter(stoppedAt + margin), 50);
  EXPECT_FALSE(done);
}

TEST_F(SpeechOnPulse, ASoundServerDyingMidSentenceEndsThatItem) {
  bool done = false;
  SpeechStyle style;
  style.gender = "male";
  output->say("This answer is long enough to be cut off by the sound server going away, sentence after sentence, "
              "and it would go on for a good while longer if the server stayed.",
              style, [&] { done = true; });
  ASSERT_TRUE(runUntil([&] { return pulse.loudest() > 1000; }));
  ASSERT_EQ(::kill(pulse.pid(), SIGKILL), 0);
  // The sentence is over once its stream is gone, not when it would have
  // ended; and the next one ends too, with nothing to play it on.
  EXPECT_TRUE(runUntil([&] { return done; }, 30s)) << "the item never ended";
  bool next = false;
  output->say("And one more.", style, [&] { next = true; });
  EXPECT_TRUE(runUntil([&] { return next; }, 30s)) << "the next item never ended";
}

TEST_F(SpeechOnPulse, MemoryMp3PlaysAndOtherBytesAreRefused) {
  if (!platform::process::find_program("lame")) FAIL() << "no lame (scripts/deps installs lame)";
  // Speech from espeak-ng's command line, made into an MP3 by lame.
  const fs::path wav = home.path() / "a.wav", mp3 = home.path() / "a.mp3";
  ASSERT_TRUE(platform::process::run({.argv = {"espeak-ng", "-w", wav.string(), "hello there"}})->ok());
  ASSERT_TRUE(platform::process::run({.argv = {"lame", "--quiet", wav.string(), mp3.string()}})->ok());
  std::ifstream in(mp3, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(output->play("not sound at all", [] {}));
  EXPECT_FALSE(output->play(std::string(), [] {}));
  bool done = false;
  ASSERT_TRUE(output->play(bytes, [&] { done = true; }));
  ASSERT_TRUE(runUntil([&] { return done; }));
  ASSERT_TRUE(runUntil([&] { return pulse.loudest() > 1000; }, 10s));
}

}  // namespace
}  // namespace pemma
