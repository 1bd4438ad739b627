// The settings window's "Dictation" group, drawn headless: its rows show
// the stored choices and their fallbacks (the pane places it with its
// anchor: SettingsSearchTest).

#include <Pemma/Flow/DictationSettingsBlock.hpp>
#include <Pemma/SettingsHost.hpp>
#include <imgui.h>

#include <OlvaneKit/AppState.hpp>
#include <OlvaneKit/Defaults.hpp>
#include <OlvaneKit/MainQueue.hpp>
#include <OlvaneKit/RecapStore.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "drawn_text.hpp"
#include "imgui_headless.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

struct DictationRow : ::testing::Test {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  RecapStore recap;
  SettingsView view;
  tw_test::HeadlessImGui imgui;
  DictationRow() {
    view.paths = {home.path(), home.path() / "lk-hook"};
    view.selectedSection = "general";
  }
  std::string drawn() {
    auto body = [&] {
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize({600, 600});
      ImGui::Begin("##dictation", nullptr, ImGuiWindowFlags_NoDecoration);
      drawDictationSettings(defaults);
      ImGui::End();
    };
    imgui.frame(0.1f, body);
    imgui.frame(0.1f, body);
    return tw_test::drawn_text();
  }
};

TEST_F(DictationRow, ShowsTheStoredChoices) {
  struct Case {
    std::function<void()> store;
    std::vector<const char*> shown;
  };
  const std::vector<Case> cases = {
      {[] {}, {"Dictation", "Hold a key to dictate into any program", "Right Alt", "Bottom", "Natural", "Parakeet", "Off"}},
      {[&] {
         defaults.setString("flowDictationKey", "rightControl");
         defaults.setString("flowPillEdge", "left");
         defaults.setString("flowDefaultStyle", "polished");
         defaults.setString("flowTranslateTo", "fr-CA");
       },
       {"Right Ctrl", "Left", "Polished", "fr-CA"}},
      {[&] {
         defaults.setString("flowDictationKey", "custom");
         defaults.setValue("flowCustomShortcut", nlohmann::json::array({59, 93}));
       },
       {"Ctrl #93"}},
  };
  for (const Case& c : cases) {
    c.store();
    const std::string text = drawn();
    for (const char* s : c.shown) EXPECT_NE(text.find(s), std::string::npos) << s;
  }
}

}  // namespace
}  // namespace pemma
