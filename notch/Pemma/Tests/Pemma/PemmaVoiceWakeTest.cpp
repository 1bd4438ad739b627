// The real `pemma` with the test seam's switch on and a private PulseAudio
// server whose default source is a virtual microphone: flite says the wake
// phrase and a command, the caption comes up under the island with the
// words heard, and the command is carried out. Screenshot:
// build/screenshots/pemma-voice-wake-caption.png.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <OlvaneKit/Shared/Defaults.hpp>

#include "PemmaOnX.hpp"
#include "StandInPlayer.hpp"
#include "pulse_server.hpp"
#include "test_bus.hpp"

namespace {

using namespace pemma_test;

class PemmaVoiceWake : public ::testing::Test, public PemmaOnX {
 protected:
  tw_test::PulseServer pulse;
  pid_t room = -1;
  void SetUp() override {
    if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
    if (!pulse.ready()) FAIL() << "no PulseAudio server (scripts/deps installs pulseaudio and pulseaudio-utils)";
    if (!platform::process::find_program("flite")) FAIL() << "no flite (scripts/deps installs flite)";
    if (!std::filesystem::is_directory("/usr/share/pocketsphinx/model/en-us/en-us")) FAIL() << "no pocketsphinx model (scripts/deps installs pocketsphinx-en-us)";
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
    ASSERT_TRUE(waitFor([&] { return log().find("[Voice] tap buffers") != std::string::npos; }, 90s)) << log();
    std::this_thread::sleep_for(2s);
  }
};

using tw_test::result;

// In a private bus with a stand-in Spotify client: flite says the wake
// phrase and "play some music" into the virtual microphone, the caption
// comes up, and the player is told to play. The answers are French while
// the words heard are English, so the program offers English once, and a
// spoken "yes" switches it.
TEST(PemmaVoiceWakeChild, Run) {
  if (tw_test::bus_child_role() != "voice-wake") GTEST_SKIP() << "runs only inside its private bus";
  tw_test::PulseServer pulse;
  if (!pulse.ready()) return result("no PulseAudio server");
  PemmaOnX p;
  if (!p.x.ok()) return result("no X server");
  StandInClient player(p.home.path() / "spotify.log", "normal");
  if (!p.waitFor([&] { return player.saw("owned"); }, 60s)) return result("no player");
  const auto say = [&](const std::string& text, const char* name) {
    const fs::path wav = p.home.path() / name;
    auto r = platform::process::run({.argv = {"flite", "-voice", "kal16", "-t", text, "-o", wav.string()}, .timeout = 30s});
    return r && r->ok() ? wav : fs::path();
  };
  const fs::path wake = say("okay olvane", "wake.wav"), command = say("play some music", "command.wav"),
                 yes = say("yes", "yes.wav");
  if (wake.empty() || command.empty() || yes.empty()) return result("flite said nothing");
  // A quiet room: silence keeps the virtual microphone delivering.
  auto quiet = platform::process::spawn_detached(
      {.argv = {"pacat", "--playback", "-d", "voice_mic_feed", "--raw", "--format=s16le", "--rate=16000",
                "--channels=1", "--latency-msec=20", "/dev/zero"}});
  if (!quiet) return result("no quiet room");
  struct Room {
    pid_t pid;
    ~Room() {
      platform::process::kill_group(pid);
      ::waitpid(pid, nullptr, 0);
    }
  } room{*quiet};
  p.writeDefaults(nlohmann::json{{"voiceSpeakEnabled", false},
                                 {"voiceLanguage", "fr"},
                                 {"activeIntegrations", {{"$data", pemma::base64Encode(R"(["integration_spotify"])")}}}}
                      .dump());
  auto vars = p.env();
  vars.emplace_back("PEMMA_TEST_VOICE_ENABLED", "1");
  auto child = platform::process::spawn_piped({.argv = {PEMMA_EXE}, .env_set = vars}, false, false, false);
  if (!child) return result("pemma did not start");
  p.pid = child->pid;
  if (!p.waitFor([&] { return (p.island = p.findByPid(p.pid)) != 0; }, 60s)) return result("no island");
  // The pipeline is up and has learnt the room's silence. Every wait below
  // is generous: on a machine with every core busy the decoder runs late.
  if (!p.waitFor([&] { return p.log().find("[Voice] tap buffers") != std::string::npos; }, 90s)) return result("not listening");
  std::this_thread::sleep_for(2s);
  result(p.log().find("[Voice] build ") != std::string::npos ? "build logged" : "no build line");

  // Said again while no caption came, as a user would: with every core busy
  // the decoder can fall so far behind that a phrase goes unheard.
  bool captioned = false;
  for (int said = 0; said < 3 && !captioned; ++said) {
    if (!pulse.speak(wake) || !pulse.speak(command)) return result("the microphone took nothing");
    captioned = p.waitFor([&] { return p.findMapped("Pemma caption") != 0; }, 45s);
  }
  result(captioned ? "caption" : "no caption");
  result(p.waitFor([&] { return player.saw("Play"); }, 90s) ? "played" : "not played: " + p.log());
  std::this_thread::sleep_for(300ms);
  p.screenshot("pemma-voice-wake-caption.png", 400, 0, 800, 480);
  result(p.log().find("play some music") == std::string::npos ? "no transcript logged" : "transcript logged");

  // The offer, then a window for the answer without the wake phrase.
  if (!p.waitFor([&] { return p.log().find("[Voice] direct listen start (firstWordTimeout: 5.0s)") != std::string::npos; }, 90s))
    return result("no offer: " + p.log());
  if (!pulse.speak(yes)) return result("the microphone took nothing");
  const auto language = [&] {
    std::ifstream in(p.home.path() / "config" / "Pemma" / "defaults.json");
    const auto json = nlohmann::json::parse(in, nullptr, false);
    return json.is_object() && json.contains("voiceLanguage") && json["voiceLanguage"].is_string()
               ? json["voiceLanguage"].get<std::string>()
               : std::string();
  };
  result(p.waitFor([&] { return language() == "en"; }, 90s) ? "answers in English" : "still " + language());
  ::kill(p.pid, SIGTERM);
  result("quit " + std::to_string(p.waitExit(60s)));
}

// A plain test: the child makes its own sound server, beside any other.
TEST(PemmaVoiceWakeOnTheBus, TheWakePhraseAndACommandAreCaptionedAndCarriedOut) {
  if (!platform::process::find_program("flite")) FAIL() << "no flite (scripts/deps installs flite)";
  if (!std::filesystem::is_directory("/usr/share/pocketsphinx/model/en-us/en-us")) FAIL() << "no pocketsphinx model (scripts/deps installs pocketsphinx-en-us)";
  tw_test::TempHome bushome;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaVoiceWakeChild.Run", "voice-wake", bushome.path(), std::chrono::seconds(400)),
            (std::vector<std::string>{"build logged", "caption", "played", "no transcript logged", "answers in English",
                                      "quit 0"}));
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
  // Said again while no turn came, as a user would (a decoder far behind on
  // a busy machine can miss a phrase).
  bool turned = false;
  for (int said = 0; said < 3 && !turned; ++said) {
    ASSERT_TRUE(pulse.speak(wake));
    ASSERT_TRUE(pulse.speak(command));
    turned = waitFor([&] { return log().find("[Voice] turn: parse=") != std::string::npos; }, 45s);
  }
  EXPECT_TRUE(turned) << log();
}

}  // namespace
