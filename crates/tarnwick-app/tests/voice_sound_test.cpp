// The voice with real sound: speech played into a virtual microphone is
// recognised and typed into a real tmux pane, and a reading reaches a real
// sink. A private PulseAudio server stands in for the desktop's.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include <platform/process.hpp>
#include <tarnwick_app/terminal/terminal.hpp>
#include <tarnwick_app/voice/control.hpp>
#include <tarnwick_app/voice/macos.hpp>
#include <tarnwick_app/voice/reader.hpp>
#include "pulse_server.hpp"
#include "temp_home.hpp"

using namespace tarnwick::voice;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace dict = tarnwick_core::voice::dictation;

namespace {

// "the world is three" as espeak-ng says it slowly.
fs::path spoken_sentence(const fs::path& dir) {
  // An empty path means that espeak-ng failed, which the caller has to check. The options slow the
  // speech to 140 words a minute and widen the gaps between words, to help the recogniser.
  const fs::path words = dir / "words.wav";
  auto said = platform::process::run(
      {.argv = {"espeak-ng", "-v", "en-us", "-s", "140", "-g", "6", "-w", words.string(), "the world is three"},
       .timeout = 60s});
  if (!said || !said->ok()) return {};
  return words;
}

class Sound : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"espeak-ng", "tmux"})
      if (!platform::process::find_program(p)) FAIL() << p << " is missing: run ./scripts/deps";
    // Started only after the programs are found. Being declared after home, the server is also
    // destroyed before the folder.
    pulse = std::make_unique<tw_test::PulseServer>();
    if (!pulse->ready()) FAIL() << "no private PulseAudio server (scripts/deps installs pulseaudio and pulseaudio-utils)";
  }
  tw_test::TempHome home;
  std::unique_ptr<tw_test::PulseServer> pulse;
};

// The socket name "voice" and TMUX_TMPDIR together select the tmux server, so both must match
// those used to create the session. A failure gives an empty string, which a polling caller treats
// as "not there yet".
std::string capture(const fs::path& socket_dir) {
  auto r = platform::process::run({.argv = {"tmux", "-L", "voice", "capture-pane", "-p", "-t", "dictated"},
                                   .env_set = {{"TMUX_TMPDIR", socket_dir.string()}},
                                   .timeout = 10s});
  return r && r->ok() ? r->out : std::string();
}

}  // namespace

// Follows one sentence all the way: played into the microphone, recognised over many ticks, handed
// back as text, inserted into the pane and read off its screen.
TEST_F(Sound, SpeechIntoTheMicrophoneIsTypedIntoARealPane) {
  if (macos::available_locales().empty()) FAIL() << "the English speech model is missing (scripts/deps installs pocketsphinx-en-us)";
  const fs::path wav = spoken_sentence(home.path());
  ASSERT_FALSE(wav.empty());
  const std::string tmpdir = home.path().string();
  // cat keeps the pane open and the typed text visible on it. The config from /dev/null keeps the
  // user's own tmux settings out, and 100 columns leave room for the sentence on one line.
  auto made = platform::process::run({.argv = {"tmux", "-L", "voice", "-f", "/dev/null", "new-session", "-d", "-s",
                                               "dictated", "-x", "100", "-y", "10", "cat"},
                                      .env_set = {{"TMUX_TMPDIR", tmpdir}},
                                      .timeout = 10s});
  ASSERT_TRUE(made && made->ok());
  ::setenv("TMUX_TMPDIR", tmpdir.c_str(), 1);
  tarnwick::terminal::Terminals panes;
  // The environment variable is set before this, so that the attaching client finds the private
  // server. "s1" is the name the voice uses as its target, while "dictated" is tmux's own.
  ASSERT_TRUE(panes.attach("s1", "tmux", {"-L", "voice", "attach", "-t", "dictated"}, false));

  tarnwick_core::settings::Settings settings;
  settings.voice_enabled = true;
  settings.voice_locale = "en-US";
  control::Services services;
  // Answers that no key is saved, so the real keyring is not asked.
  services.get_key = []() -> std::expected<std::optional<std::string>, std::string> { return std::nullopt; };
  control::VoiceControl voice(std::move(services));
  // Holds a pointer to settings, which must live as long as the ticks that read it.
  const control::Inputs in{.target = std::string("s1"), .settings = &settings,
                           .agent_kind = tarnwick_core::model::Agent::ClaudeCode, .agent_state = 1};
  // Only a flag: nothing starts until the next tick picks it up.
  voice.dictate_requested = true;
  // Keeps the text beyond the tick that returned it, since each tick's result is dropped at the
  // end of its round.
  std::optional<std::pair<std::string, std::string>> typed;
  // Ticks the way the frame loop does until `done` holds (two minutes at
  // most: the recogniser runs behind the sound on a loaded machine).
  auto tick_until = [&](const std::function<bool()>& done) {
    for (auto end = std::chrono::steady_clock::now() + 120s; !done() && std::chrono::steady_clock::now() < end;) {
      auto out = voice.tick(in);
      if (out.dictated) typed = out.dictated;
      std::this_thread::sleep_for(10ms);
    }
  };
  // The text is there only in the Listening state; in the others get_if gives null and this is
  // false.
  auto heard = [&] {
    const auto* listening = std::get_if<dict::state::Listening>(&voice.dictation.state);
    return listening && listening->text.find("three") != std::string::npos;
  };
  // Waits for the microphone first, as words played before it listens would be lost.
  tick_until([&] { return std::holds_alternative<dict::state::Listening>(voice.dictation.state); });
  ASSERT_TRUE(std::holds_alternative<dict::state::Listening>(voice.dictation.state));
  std::this_thread::sleep_for(2s);  // silence before the words, as a speaker pauses
  ASSERT_TRUE(pulse->speak(wav));
  // The speaker stops once the words are on the screen: a stop ends the
  // microphone, and sound the recogniser has not read yet is not heard.
  tick_until(heard);
  // Fetched again for the failure message, and null if the dictation has left the Listening state.
  const auto* listening = std::get_if<dict::state::Listening>(&voice.dictation.state);
  ASSERT_TRUE(heard()) << (listening ? listening->text : std::string("not listening"));
  voice.dictate_requested = true;  // the toggle again: stop
  // Also ends when the dictation stops without a text, so that a failure shows without waiting the
  // full two minutes.
  tick_until([&] { return typed.has_value() || !dict::running(voice.dictation.state); });
  ASSERT_TRUE(typed) << "nothing was recognised";
  EXPECT_EQ(typed->first, "s1");
  EXPECT_NE(typed->second.find("three"), std::string::npos) << typed->second;
  // The controller only returns the text; putting it into the terminal is a separate step, done
  // here by the test.
  ASSERT_TRUE(panes.insert_dictation("s1", tarnwick_core::model::Agent::ClaudeCode, typed->second, false,
                                     std::chrono::steady_clock::now()));
  std::string screen;
  // The text reaches the screen through the attached client and cat, so up to 500 tries are made,
  // 20 ms apart.
  for (int i = 0; i < 500 && screen.find("three") == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
    screen = capture(home.path());
  }
  EXPECT_NE(screen.find("three"), std::string::npos) << screen;
  (void)platform::process::run({.argv = {"tmux", "-L", "voice", "kill-server"}, .env_set = {{"TMUX_TMPDIR", tmpdir}},
                                .timeout = 10s});
  ::unsetenv("TMUX_TMPDIR");
}

TEST_F(Sound, AReadingWithTheSystemVoiceReachesTheSink) {
  // Recording starts before the reading, so that its first sounds are not missed.
  ASSERT_TRUE(pulse->record());
  reader::Reader r{reader::Deps{}};
  ASSERT_TRUE(r.speak({.text = "Reading this reply aloud.", .engine = reader::Engine::System,
                       .mac_voice = "English (America)"}));
  // Idle means "finished" only once Speaking has been seen; otherwise an Idle from before the
  // speech would end the loop early.
  bool spoke = false;
  for (int i = 0; i < 3000; ++i) {
    // The status is brought up to date by poll(), so it has to be called in every round.
    r.poll();
    spoke |= std::holds_alternative<reader::status::Speaking>(r.status());
    if (spoke && std::holds_alternative<reader::status::Idle>(r.status())) break;
    if (auto* f = std::get_if<reader::status::Failed>(&r.status())) FAIL() << f->text;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(spoke);
  EXPECT_TRUE(std::holds_alternative<reader::status::Idle>(r.status()));
  // The recording can lag behind the end of the reading, so the peak gets up to 4 seconds to pass
  // 1000.
  for (int i = 0; i < 200 && pulse->loudest() < 1000; ++i) std::this_thread::sleep_for(20ms);
  pulse->stop_recording();
  EXPECT_GT(pulse->loudest(), 1000);
}

TEST_F(Sound, AMissingSystemVoiceIsSaidAndNothingIsPlayed) {
  reader::Reader r{reader::Deps{}};
  // Differs from the installed "English (America)" only in its capitals, so this also shows that
  // names are matched exactly. speak() still accepts it, and the failure comes later through
  // poll().
  ASSERT_TRUE(r.speak({.text = "x", .engine = reader::Engine::System, .mac_voice = "english (america)"}));
  for (int i = 0; i < 3000 && !std::holds_alternative<reader::status::Failed>(r.status()); ++i) {
    r.poll();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(std::holds_alternative<reader::status::Failed>(r.status()));
  EXPECT_EQ(std::get<reader::status::Failed>(r.status()).text,
            "The system voice «english (america)» is not installed. Pick another one in Settings → Voice.");
}
