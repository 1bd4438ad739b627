// The real `pemma` with the test seam's switch on and a private PulseAudio
// server whose default source is a virtual microphone: flite says the wake
// phrase and a command, the caption comes up under the island with the
// words heard, and the command is carried out. Screenshot:
// build/screenshots/pemma-voice-wake-caption.png.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "PemmaOnX.hpp"
#include "pulse_server.hpp"

namespace {

using namespace pemma_test;

class PemmaVoiceWake : public ::testing::Test, public PemmaOnX {
 protected:
  tw_test::PulseServer pulse;
  pid_t room = -1;
  void SetUp() override {
    if (!x.ok()) GTEST_SKIP() << "Xvfb did not start";
    if (!pulse.ready()) GTEST_SKIP() << "no PulseAudio server";
    if (!platform::process::find_program("flite")) GTEST_SKIP() << "no flite";
    if (!std::filesystem::is_directory("/usr/share/pocketsphinx/model/en-us/en-us")) GTEST_SKIP() << "no model";
    // A quiet room: silence keeps the virtual microphone delivering.
    auto quiet = platform::process::spawn_detached(
        {.argv = {"pacat", "--playback", "-d", "voice_mic_feed", "--raw", "--format=s16le", "--rate=16000",
                  "--channels=1", "--latency-msec=20", "/dev/zero"}});
    ASSERT_TRUE(quiet);
    room = *quiet;
  }
  void TearDown() override {
    if (room > 0) {
      platform::process::kill_group(room);
      ::waitpid(room, nullptr, 0);
    }
  }
  fs::path say(const std::string& text, const char* name) {
    const fs::path wav = home.path() / name;
    auto r = platform::process::run({.argv = {"flite", "-voice", "kal16", "-t", text, "-o", wav.string()}, .timeout = 30s});
    EXPECT_TRUE(r && r->ok());
    return wav;
  }
  Window caption() { return findMapped("Pemma caption"); }
  /// Starts pemma with listening on and waits for its capture to run.
  void startListening() {
    writeDefaults(R"({"voiceSpeakEnabled": false})");
    auto vars = env();
    vars.emplace_back("PEMMA_TEST_VOICE_ENABLED", "1");
    platform::process::Command run{.argv = {PEMMA_EXE}, .env_set = vars};
    auto child = platform::process::spawn_piped(run, false, false, false);
    ASSERT_TRUE(child);
    pid = child->pid;
    ASSERT_TRUE(waitFor([&] { return (island = findByPid(pid)) != 0; }, 60s));
    // The pipeline is up and has learnt the room's silence.
    ASSERT_TRUE(waitFor([&] { return log().find("[Voice] tap buffers") != std::string::npos; }, 30s)) << log();
    std::this_thread::sleep_for(2s);
  }
};

TEST_F(PemmaVoiceWake, TheWakePhraseAndACommandAreCaptionedAndCarriedOut) {
  const fs::path wake = say("okay olvane", "wake.wav"), command = say("play some music", "command.wav");
  ASSERT_NO_FATAL_FAILURE(startListening());
  EXPECT_NE(log().find("[Voice] build "), std::string::npos);
  ASSERT_TRUE(pulse.speak(wake));
  ASSERT_TRUE(pulse.speak(command));
  EXPECT_TRUE(waitFor([&] { return caption() != 0; }, 20s)) << log();
  EXPECT_TRUE(waitFor([&] { return log().find("[Voice] turn: parse=") != std::string::npos; }, 30s)) << log();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(screenshot("pemma-voice-wake-caption.png", 400, 0, 800, 480)) << shotError;
  EXPECT_EQ(log().find("play some music"), std::string::npos) << "no transcript goes to the log";
}

TEST_F(PemmaVoiceWake, SleepingScreensPauseListeningUntilTheyWake) {
  const fs::path wake = say("okay olvane", "wake.wav"), command = say("play some music", "command.wav");
  ASSERT_NO_FATAL_FAILURE(startListening());
  const auto starts = [&] {
    const std::string text = log();
    std::size_t n = 0;
    for (auto at = text.find("[Voice] tap buffers"); at != std::string::npos; at = text.find("[Voice] tap buffers", at + 1)) ++n;
    return n;
  };
  ASSERT_EQ(starts(), 1u) << log();
  // The screen saver comes on as its timeout would bring it: the engine
  // stops listening, so a wake phrase said now goes unheard.
  XForceScreenSaver(x.x(), ScreenSaverActive);
  XSync(x.x(), False);
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(pulse.speak(wake));
  ASSERT_TRUE(pulse.speak(command));
  // Awake again: a new capture starts, and nothing of what was said while
  // asleep was heard.
  XForceScreenSaver(x.x(), ScreenSaverReset);
  XSync(x.x(), False);
  ASSERT_TRUE(waitFor([&] { return starts() == 2; }, 60s)) << log();
  EXPECT_EQ(log().find("[Voice] turn: parse="), std::string::npos) << log();
  EXPECT_EQ(caption(), 0u);
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(pulse.speak(wake));
  ASSERT_TRUE(pulse.speak(command));
  EXPECT_TRUE(waitFor([&] { return log().find("[Voice] turn: parse=") != std::string::npos; }, 30s)) << log();
}

}  // namespace
