// The sound engine: the names it keeps, its preload from the built-in and
// the custom folder, three overlapping players per name and the master gain,
// checked on a recording output; then real sound on a private PulseAudio
// server's null sink, recorded from its monitor.

#include <OlvaneKit/Sound/SoundEngine.hpp>
#include <OlvaneKit/Sound/SoundSynth.hpp>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>

#include <platform/process.hpp>

#include "PulseNullSink.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;

TEST(SoundEngine, KeepsOnlyTheLatestSounds) {
  // No output is set and nothing is preloaded here: a played name is recorded all the same, even
  // one such as "tick 7".
  SoundEngine sounds;
  sounds.play("open");
  sounds.play("close");
  EXPECT_EQ(sounds.plays(), (std::vector<std::string>{"open", "close"}));
  for (int i = 0; i < 10'000; ++i) sounds.play("tick " + std::to_string(i));
  ASSERT_EQ(sounds.plays().size(), SoundEngine::KEPT);
  // The loop plays tick 0 to tick 9999, so the oldest name kept is number 10000 minus KEPT. With a
  // KEPT of 50, for example, that would be tick 9950, and "open" and "close" are long gone.
  EXPECT_EQ(sounds.plays().front(), "tick " + std::to_string(10'000 - SoundEngine::KEPT));
  EXPECT_EQ(sounds.plays().back(), "tick 9999");
  sounds.clear();
  EXPECT_TRUE(sounds.plays().empty());
}

/// An output that records what it was asked to do.
struct RecordingOutput : SoundOutput {
  struct Start {
    const SoundPcm* pcm;
    float volume;
  };
  // These point at vectors the fixture owns. The output itself is moved into the engine, so the
  // tests read what happened through the fixture.
  std::vector<Start>* starts;
  std::vector<std::uint64_t>* stops;
  std::vector<std::pair<std::uint64_t, float>>* volumes;
  std::uint64_t next = 0;
  std::uint64_t start(std::shared_ptr<const SoundPcm> pcm, float volume) override {
    // Only the raw address is kept, to tell buffers apart; it does not keep the samples alive.
    starts->push_back({pcm.get(), volume});
    // Voices are numbered from 1 in the order they start, which lets the tests name the first
    // voice as 1.
    return ++next;
  }
  void stop(std::uint64_t voice) override { stops->push_back(voice); }
  void setVolume(std::uint64_t voice, float volume) override { volumes->push_back({voice, volume}); }
  std::string_view name() const override { return "recording"; }
};

class SoundEngineFolders : public ::testing::Test {
 protected:
  tw_test::TempHome home;
  fs::path builtIn = home.path() / "sounds";
  fs::path custom = home.path() / "custom";
  double now = 100;
  std::vector<RecordingOutput::Start> starts;
  std::vector<std::uint64_t> stops;
  std::vector<std::pair<std::uint64_t, float>> volumes;
  // Declared last, so it is destroyed first, while the vectors, the clock value and the folders
  // that its output and callbacks refer to still exist.
  SoundEngine engine;

  // Sets up folders, clock and output but does not preload. Each test calls preload() itself, so
  // it can put custom files in place first.
  void SetUp() override {
    ASSERT_TRUE(writeBuiltInSounds(builtIn));
    fs::create_directories(custom);
    engine.builtInFolderOverride = builtIn;
    engine.customFolderOverride = custom;
    // The engine's time is the fixture's number, so a test lets sounds end by adding to now and
    // does not have to sleep.
    engine.clock = [this] { return now; };
    auto out = std::make_unique<RecordingOutput>();
    out->starts = &starts;
    out->stops = &stops;
    out->volumes = &volumes;
    engine.useOutput(std::move(out));
  }

  /// A custom sound: a built-in one under another name and extension.
  void customFile(const std::string& file, const std::string& from = "finish") {
    // The bytes are WAV data whatever extension the new name has, so "approval.mp3" holds a WAV
    // too. Overwriting lets a test replace a file it made before.
    fs::copy_file(builtIn / (from + ".wav"), custom / file, fs::copy_options::overwrite_existing);
  }
};

TEST_F(SoundEngineFolders, EveryNameHasThreePlayersOfItsBuiltInSound) {
  engine.preload();
  for (auto name : SoundEngine::soundNames) {
    EXPECT_EQ(engine.playerCount(name), SoundEngine::PLAYERS) << name;
    ASSERT_NE(engine.sound(name), nullptr) << name;
    EXPECT_GT(engine.sound(name)->seconds(), 0.02) << name;
  }
  EXPECT_TRUE(engine.customized().empty());
  engine.play("not-a-sound");
  EXPECT_TRUE(starts.empty()) << "a name outside the table plays nothing";
}

TEST_F(SoundEngineFolders, AFourthQuickPlayRestartsTheFirstPlayer) {
  engine.preload();
  // The clock stands still, so all four plays fall at the same instant. The first three take one
  // player each; the fourth finds none free and stops voice 1 before it starts as voice 4.
  for (int i = 0; i < 4; ++i) engine.play("approval");
  ASSERT_EQ(starts.size(), 4u);
  EXPECT_EQ(stops, (std::vector<std::uint64_t>{1})) << "the first voice is cut for the fourth";
  // The recording output never reports an end, so it is the clock that frees the players: five
  // seconds on, the sounds are over and the fifth play cuts nothing.
  now += 5;
  engine.play("approval");
  EXPECT_EQ(stops.size(), 1u) << "players that have ended are free again";
}

TEST_F(SoundEngineFolders, SoundsOffTouchesNoPlayer) {
  engine.preload();
  bool on = false;
  // The callback is asked at each play, so changing the flag takes effect without setting it
  // again.
  engine.soundEnabled = [&] { return on; };
  engine.play("open");
  EXPECT_TRUE(starts.empty());
  EXPECT_TRUE(stops.empty());
  on = true;
  engine.play("open");
  EXPECT_EQ(starts.size(), 1u);
}

TEST_F(SoundEngineFolders, TheVolumeIsEveryStartsGainAndReachesPlayingVoices) {
  engine.preload();
  engine.play("open");
  // 0.12 is the gain the engine starts with when setVolume has not been called.
  EXPECT_FLOAT_EQ(starts.back().volume, 0.12f);
  engine.setVolume(0.5f);
  // Voice 1 is still sounding because the clock has not moved, so it gets the new gain at once.
  EXPECT_EQ(volumes, (std::vector<std::pair<std::uint64_t, float>>{{1, 0.5f}}));
  engine.play("close");
  EXPECT_FLOAT_EQ(starts.back().volume, 0.5f);
}

// A fade lowers only the voices still sounding, follows a volume change made
// meanwhile, and ends by stopping them; the player is free again afterwards.
TEST_F(SoundEngineFolders, AFadeLowersThePlayingVoicesThenStopsThem) {
  engine.preload();
  std::vector<std::pair<double, std::function<void()>>> steps;
  // The steps are collected and not run, so the test can call them one by one and change the
  // volume in between.
  engine.after = [&](double at, std::function<void()> step) { steps.emplace_back(at, std::move(step)); };
  engine.fadeOut("greeting", 0.25);
  EXPECT_TRUE(steps.empty()) << "nothing is scheduled for a sound that is not playing";
  engine.fadeOut("not-a-sound", 0.25);
  EXPECT_TRUE(steps.empty());

  engine.play("greeting");
  engine.play("open");
  engine.fadeOut("greeting", 0.25);
  ASSERT_FALSE(steps.empty());
  EXPECT_DOUBLE_EQ(steps.back().first, 0.25) << "the last step comes when the fade's time is up";
  for (const auto& [at, step] : steps) {
    EXPECT_GT(at, 0);
    EXPECT_LE(at, 0.25);
  }
  // The greeting is voice 1 and "open" is voice 2, so a fade that touched every voice would show
  // up here as 2.
  steps.front().second();
  ASSERT_FALSE(volumes.empty());
  EXPECT_EQ(volumes.back().first, 1u) << "only the greeting's voice fades";
  EXPECT_LT(volumes.back().second, 0.12f);
  engine.setVolume(0.5f);
  // Runs all steps between the first and the last, which is kept back because it stops the voice.
  // The bounds also hold for a short list, as i + 1 cannot underflow.
  for (std::size_t i = 1; i + 1 < steps.size(); ++i) steps[i].second();
  EXPECT_EQ(volumes.back().first, 1u);
  EXPECT_GT(volumes.back().second, 0.0f);
  // By the step before the last, less than half of the gain is left. Measured against the new
  // volume of 0.5, that is a value between 0 and 0.25.
  EXPECT_LT(volumes.back().second, 0.5f / 2) << "later steps scale the new volume";
  EXPECT_TRUE(stops.empty());
  steps.back().second();
  EXPECT_EQ(stops, (std::vector<std::uint64_t>{1}));

  // The faded player is free: the next play starts at the engine's volume
  // and cuts no voice.
  engine.play("greeting");
  EXPECT_FLOAT_EQ(starts.back().volume, 0.5f);
  EXPECT_EQ(stops.size(), 1u);
}

TEST_F(SoundEngineFolders, TheCustomFolderReplacesByNameAndExtensionOrder) {
  customFile("approval.mp3", "tick");
  customFile("approval.wav", "finish");
  customFile("error.ogg", "tick");       // not an accepted extension
  customFile("applause.wav", "tick");    // not a name of the table
  std::ofstream(custom / "question.wav") << "not audio at all";
  engine.preload();
  EXPECT_EQ(engine.customized(), (std::vector<std::string>{"approval"}));
  ASSERT_NE(engine.sound("approval"), nullptr);
  // The number of samples serves as a fingerprint: the WAV was copied from "finish" and the MP3
  // from "tick", so the length tells which file was loaded.
  EXPECT_EQ(engine.sound("approval")->samples.size(), synthesizeSound("finish").size()) << "the WAV comes first";
  EXPECT_EQ(engine.sound("error")->samples.size(), synthesizeSound("error").size());
  EXPECT_EQ(engine.sound("question")->samples.size(), synthesizeSound("question").size())
      << "a file that does not decode falls back to the built-in sound";
  fs::remove(custom / "approval.wav");
  fs::remove(custom / "approval.mp3");
  // customized() reports what the last preload found and does not look at the folder again.
  EXPECT_EQ(engine.customized().size(), 1u) << "nothing changes until the next preload";
  engine.preload();
  EXPECT_TRUE(engine.customized().empty());
}

TEST_F(SoundEngineFolders, OnlyRegularFilesOfAtMostFiveMebibytesAreRead) {
  ASSERT_EQ(::mkfifo((custom / "open.wav").c_str(), 0600), 0);
  // The link leads to a good WAV, so it is the link itself that is refused, not its content.
  fs::create_symlink(builtIn / "tick.wav", custom / "close.wav");
  {
    // The file begins with a valid WAV and is then padded by the whole limit, so its size is just
    // over it and is the reason it is passed over.
    std::ofstream big(custom / "peek.wav", std::ios::binary);
    std::ifstream wav(builtIn / "tick.wav", std::ios::binary);
    big << wav.rdbuf();
    big << std::string(SoundEngine::MAX_CUSTOM_BYTES, '\0');
  }
  engine.preload();  // a FIFO would block a reader that opened it
  EXPECT_TRUE(engine.customized().empty());
  EXPECT_EQ(engine.sound("peek")->samples.size(), synthesizeSound("peek").size());
}

TEST(SoundEngineFolder, TheCustomFolderIsUnderTheDataHome) {
  tw_test::TempHome home;
  const char* before = std::getenv("XDG_DATA_HOME");
  // The value is copied before setenv, because the pointer from getenv may no longer be valid once
  // the environment changes.
  const std::string saved = before ? before : "";
  ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  EXPECT_EQ(SoundEngine::customFolder(), home.path() / "Lumkin" / "Sounds");
  if (before) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");
}

// ---- on a real PulseAudio server ------------------------------------------

TEST_F(PulseNullSink, EveryNameIsHeard) {
  SoundEngine engine;
  engine.useOutput(systemSoundOutput(nullptr));
  // Stops the test if another output was chosen, since the recording would then say nothing about
  // the engine.
  ASSERT_EQ(engine.output()->name(), "pulseaudio");
  engine.setVolume(0.8f);
  engine.preload();
  record();
  for (auto name : SoundEngine::soundNames) {
    const int loudest = loudestWhile([&] { engine.play(name); });
    EXPECT_GT(loudest, 1000) << name << " was not heard";
  }
}

TEST_F(PulseNullSink, TheVolumeIsALinearGain) {
  SoundEngine engine;
  engine.useOutput(systemSoundOutput(nullptr));
  ASSERT_EQ(engine.output()->name(), "pulseaudio");
  engine.preload();
  record();
  engine.setVolume(0.8f);
  const int full = loudestWhile([&] { engine.play("greeting"); });
  engine.setVolume(0.2f);
  const int quarter = loudestWhile([&] { engine.play("greeting"); }, 50);
  // Guards the division below against a recording with no sound in it.
  ASSERT_GT(quarter, 0);
  // 0.8 / 0.2 = 4, so the ratio of the peaks must lie between 3.6 and 4.4. If the gain were passed
  // on as a cubic volume, the ratio would be near 64.
  EXPECT_NEAR(double(full) / quarter, 4.0, 0.4);
}

}  // namespace
}  // namespace pemma
