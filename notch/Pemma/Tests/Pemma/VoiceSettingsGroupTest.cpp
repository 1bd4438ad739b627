// The settings window's "Voice" group, drawn headless in the Dictation
// section as the window draws it: each spoken answer that sends the user to
// a setting names a control the group shows, and that control, pressed with
// the pointer, is what the answer asked for (the program's voice runner over
// its live data answers otherwise afterwards). ElevenLabs' switch, voice and
// key field are there too.

#include <Pemma/Settings/SettingsHost.hpp>
#include <Pemma/Voice/LiveVoiceInfo.hpp>
#include <Pemma/Voice/VoiceSettingsBlock.hpp>

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <OlvaneKit/Pills/PillCatalog.hpp>
#include <OlvaneKit/Recap/RecapStore.hpp>
#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Voice/VoiceActionRunner.hpp>
#include <OlvaneKit/Voice/VoiceSettings.hpp>

#include "drawn_text.hpp"
#include "ScreenFrames.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

using Result = VoiceActionResult;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

struct VoiceGroup : ::testing::Test {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  RecapStore recap;
  Bus bus;
  SettingsView view;
  pemma_test::ScreenFrames screen;
  VoiceActionRunner& runner = VoiceActionRunner::shared();
  std::shared_ptr<VoiceInfoProviding> before = runner.info;
  std::vector<std::pair<std::string, std::string>> saved;

  VoiceGroup() {
    view.paths = {home.path(), home.path() / "lk-hook"};
    view.selectedSection = "dictation";
    view.integrationServices.save.saveKey = [this](const std::string& account, const std::string& value,
                                                   KeyKeeper::Done done) {
      saved.emplace_back(account, value);
      done({});
    };
    ImGui::GetIO().DisplaySize = {760, 3000};

    // As main sets it: the runner answers over the program's live data.
    runner.info = std::make_shared<LiveVoiceInfo>(programVoiceInfoServices(state, defaults, bus, queue));
  }
  ~VoiceGroup() override {
    runner.info = before;
    KeychainStore::shared().setValue("anthropic-api-key", std::nullopt);
    KeychainStore::shared().setValue("elevenlabs-api-key", std::nullopt);
  }
  void frames(int n = 4) {
    for (int i = 0; i < n; ++i) {
      queue.runReady();
      screen.frame([&] {
        drawSettingsView(view, defaults, recap, state);
        return 0;
      });
    }
  }
  /// The run of the group's control `label`, drawn below the group's title.
  std::optional<tw_test::DrawnRun> control(std::string_view label) {
    const auto runs = tw_test::drawn_runs();
    const auto bare = [](std::string t) {
      std::erase(t, ' ');
      return t;
    };
    std::optional<tw_test::DrawnRun> title;
    for (const auto& r : runs)
      if (bare(r.text) == VoiceSettingsLabels::TITLE) title = r;
    if (!title) return std::nullopt;
    for (const auto& r : runs)
      if (r.centre().y > title->centre().y && bare(r.text) == bare(std::string(label))) return r;
    return std::nullopt;
  }
  void press(ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    frames(1);
    io.MouseDown[0] = true;
    frames(1);
    io.MouseDown[0] = false;
    frames(2);
  }
  /// The runner's answer to `intent`, once the queue brought it.
  std::string said(const VoiceIntent& intent) {
    std::optional<Result> out;
    runner.run(intent, PillCatalog::all(), "", [&out](Result r) { out = std::move(r); });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!out && std::chrono::steady_clock::now() < limit) {
      queue.runReady();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return out ? out->message : "(no answer)";
  }
};

TEST_F(VoiceGroup, EachAnswerSendingTheUserToASettingNamesAControlThatDoesIt) {
  struct Case {
    const char* what;
    std::function<void()> given;
    VoiceIntent intent;
    const char* label;            ///< the control the answer names
    std::function<void()> act;    ///< what the user then does with it (empty: a click)
    std::function<bool()> done;   ///< what the answer asked for is so
    bool asksAgain = true;        ///< the answer is asked again (not: it would ask the forecast's server)
  };
  const Case cases[] = {
      {"weather off", [] {}, VoiceIntent::query(VoiceTopic::weatherToday), VoiceSettingsLabels::WEATHER, {},
       [&] { return defaults.boolValue("voiceWeatherEnabled") == true; }},
      {"weather without a city", [] {}, VoiceIntent::query(VoiceTopic::weatherTomorrow), VoiceSettingsLabels::CITY,
       [&] {
         // The field right of its label, typed into.
         const auto label = control(VoiceSettingsLabels::CITY);
         press({label->box.Max.x + 200, label->centre().y});
         ImGui::GetIO().AddInputCharactersUTF8("Zürich");
         frames(2);
       },
       [&] { return VoiceSettings::weatherCity(defaults) == "Zürich"; }, false},
      {"web search off, key there", [] { KeychainStore::shared().setValue("anthropic-api-key", "sk-test"); },
       VoiceIntent::webSearch("capital of France"), VoiceSettingsLabels::WEB_SEARCH, {},
       [&] { return runner.info->webSearchEnabled(); }},
  };
  frames();
  ASSERT_TRUE(tw_test::drew(VoiceSettingsLabels::TITLE)) << tw_test::drawn_text();
  for (const Case& c : cases) {
    c.given();
    const std::string answer = said(c.intent);
    // The answer sends the user to the Voice group and names the control.
    EXPECT_NE(answer.find("Voice"), std::string::npos) << c.what << ": " << answer;
    EXPECT_NE(lower(answer).find(lower(c.label)), std::string::npos) << c.what << ": " << answer;
    frames();
    const auto shown = control(c.label);
    ASSERT_TRUE(shown) << c.what << ": no " << c.label << " in\n" << tw_test::drawn_text();
    if (c.act) c.act();
    else press(shown->centre());
    EXPECT_TRUE(c.done()) << c.what;
    if (c.asksAgain) EXPECT_NE(said(c.intent), answer) << c.what << ": the answer changed once the setting was made";
  }
  // The key missing: the answer names web search in Voice too.
  KeychainStore::shared().setValue("anthropic-api-key", std::nullopt);
  const std::string noKey = said(VoiceIntent::webSearch("capital of France"));
  EXPECT_NE(lower(noKey).find(lower(VoiceSettingsLabels::WEB_SEARCH)), std::string::npos) << noKey;
  EXPECT_NE(noKey.find("Voice"), std::string::npos) << noKey;
}

TEST_F(VoiceGroup, ElevenLabsSpeaksOnceSwitchedOnWithAKeySaved) {
  frames();
  const auto toggle = control(VoiceSettingsLabels::ELEVENLABS);
  ASSERT_TRUE(toggle) << tw_test::drawn_text();
  press(toggle->centre());
  EXPECT_EQ(defaults.stringValue("voiceTTSEngine"), "elevenlabs");
  EXPECT_TRUE(tw_test::drew("Without a key the system voice speaks."));

  // The voice's list shows beside its label.
  ASSERT_TRUE(control(VoiceSettingsLabels::SPEAKING_VOICE));
  EXPECT_TRUE(tw_test::drew("Female"));

  // The key typed and saved through the keeper's save.
  const auto key = control(VoiceSettingsLabels::ELEVEN_KEY);
  ASSERT_TRUE(key);
  press({key->box.Max.x + 120, key->centre().y});
  ImGui::GetIO().AddInputCharactersUTF8("xi-secret");
  frames(2);
  EXPECT_FALSE(tw_test::drew("xi-secret")) << "the key is not shown";
  const auto save = tw_test::drawn_words("Save");  // the section's one Save
  ASSERT_TRUE(save) << tw_test::drawn_text();
  press(save->centre());
  EXPECT_EQ(saved, (std::vector<std::pair<std::string, std::string>>{{"elevenlabs-api-key", "xi-secret"}}));
  EXPECT_TRUE(tw_test::drew("Key saved."));

  press(toggle->centre());
  EXPECT_EQ(defaults.stringValue("voiceTTSEngine"), "system");
}

}  // namespace
}  // namespace pemma
