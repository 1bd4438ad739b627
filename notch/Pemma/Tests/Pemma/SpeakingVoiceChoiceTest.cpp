// The voice spoken answers are said in, chosen in the real settings window's
// "Speaking voice" list on a private X server (the pointer through XTest)
// and heard through the program's speech (espeak-ng into a PulseAudio null
// sink whose monitor is recorded): each choice is stored, reaches the
// synthesiser as the voice or gender variant it names, and the next answer
// sounds in that voice, told by its pitch (a male voice near 110 Hz, the
// female variant near 220 Hz).

#include <gtest/gtest.h>

#include <Pemma/Settings/SettingsHost.hpp>
#include <Pemma/Voice/ProgramSpeech.hpp>
#include <Pemma/Voice/VoiceSettingsBlock.hpp>

#include <OlvaneKit/Recap/RecapStore.hpp>
#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>
#include <OlvaneKit/Voice/VoiceSettings.hpp>
#include <platform/window/fonts.hpp>

#include "SettingsWindowDriver.hpp"
#include "pulse_server.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

class SpeakingVoiceChoice : public ::testing::Test {
 protected:
  tw_test::PrivateX x{"1200x900x24"};
  tw_test::TempHome home;
  tw_test::PulseServer pulse;
  MainQueue queue;
  std::unique_ptr<Defaults> defaults;
  std::unique_ptr<AppState> state;
  platform::window::fonts::Atlas atlas;
  std::unique_ptr<SoundOutput> sound;
  std::optional<ProgramSpeech> speech;
  std::unique_ptr<SettingsHost> host;
  std::unique_ptr<pemma_test::SettingsWindowDriver> window;

  void SetUp() override {
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    if (!pulse.ready()) FAIL() << "no PulseAudio server (scripts/deps installs pulseaudio and pulseaudio-utils)";
    ASSERT_TRUE(glfwInit());
    atlas = platform::window::fonts::build();
    defaults = std::make_unique<Defaults>(home.path() / "defaults.json", queue);
    state = std::make_unique<AppState>(*defaults);
    sound = systemSoundOutput([](const std::string&) {});
    ASSERT_EQ(sound->name(), "pulseaudio");
    speech = makeProgramSpeech(queue, *defaults, *sound);
    host = programSettings({.atlas = atlas.atlas.get(),
                            .defaults = *defaults,
                            .state = *state,
                            .recap = std::make_shared<RecapStore>(),
                            .paths = {home.path(), home.path() / "lk-hook"}});
    window = std::make_unique<pemma_test::SettingsWindowDriver>(
        pemma_test::SettingsWindowDriver{x, *host, [this] { queue.runReady(); }});
    host->show("dictation");
    ASSERT_TRUE(window->until([&] { return window->see(VoiceSettingsLabels::SPEAKING_VOICE); })) << window->texts();
    ASSERT_TRUE(pulse.record());
  }
  void TearDown() override {
    window.reset();
    host.reset();
    speech.reset();
    sound.reset();
    glfwTerminate();
  }
  /// The voice list's choice: its shown value clicked, then `label` in the list.
  bool choose(const char* shown, const char* label) {
    const auto field = window->anywhere(VoiceSettingsLabels::SPEAKING_VOICE);
    if (!field) return false;
    // The list's button right of its label, showing the current choice.
    const auto current = window->anywhere(shown);
    if (!current || std::abs(current->centre().y - field->centre().y) > 4) {
      ADD_FAILURE() << shown << " is not shown beside the voice's label in:\n" << window->texts();
      return false;
    }
    window->clickAt(current->centre().x, current->centre().y);
    // The open list: its rows under the button.
    if (!window->until([&] {
          const auto row = window->anywhere(label);
          return row && row->centre().y > current->box.Max.y;
        })) {
      ADD_FAILURE() << "no " << label << " in the open list:\n" << window->texts();
      return false;
    }
    const auto row = window->anywhere(label);
    window->clickAt(row->centre().x, row->centre().y);
    return true;
  }
  /// One answer said with the program's speech; the pitch it was heard at.
  int spokenPitch(const std::string& sentence) {
    const std::uintmax_t from = std::filesystem::file_size(pulse.take());
    speech->speaker->enqueue(sentence, "en-US");
    EXPECT_TRUE(window->until([&] { return !speech->speaker->isBusy(); })) << "the answer never ended";
    // What the sink still carried when the sentence ended reaches the monitor a little later.
    window->until([&] { return std::filesystem::file_size(pulse.take()) > from + 16000; });
    window->frames(60);
    return pulse.speakingPitch(from);
  }
};

TEST_F(SpeakingVoiceChoice, EachChoiceIsStoredAndTheNextAnswerIsSaidInThatVoice) {
  struct Case {
    const char* shown;  ///< the list's value before the choice
    const char* pick;   ///< the row clicked (none: the choice as it is)
    const char* stored;
    const char* voice;  ///< what the synthesiser is asked for
    int lowest, highest;  ///< the voice's pitch, Hz
  };
  const Case cases[] = {
      {"Female", nullptr, nullptr, "en-us+f3", 170, 320},
      {"Female", "Male", "male", "en-us", 70, 160},
      {"Male", "Female", "female", "en-us+f3", 170, 320},
  };
  const std::string sentence = "Claude is on the island now, and the café on Äußere Straße is open.";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pick ? c.pick : "as it is");
    if (c.pick) {
      ASSERT_TRUE(choose(c.shown, c.pick));
      EXPECT_EQ(defaults->stringValue("voiceElevenGender"), c.stored);
      EXPECT_TRUE(window->until([&] {
        const auto field = window->anywhere(VoiceSettingsLabels::SPEAKING_VOICE);
        const auto now = window->anywhere(c.pick);
        return field && now && std::abs(now->centre().y - field->centre().y) <= 4;
      })) << "the list does not show " << c.pick << ":\n" << window->texts();
    }
    EXPECT_EQ(espeakVoiceName(speech->speaker->styleFor("en-US")), c.voice);
    const int hz = spokenPitch(sentence);
    EXPECT_GE(hz, c.lowest) << "heard at " << hz << " Hz";
    EXPECT_LE(hz, c.highest) << "heard at " << hz << " Hz";
    if (c.pick && std::string_view(c.pick) == "Male") window->shot("pemma-speaking-voice-male");
  }
}

}  // namespace
}  // namespace pemma
