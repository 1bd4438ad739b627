// The settings window's general pane in headless frames: its ten groups in
// order (the updater's and the phone link's blocks in their places), the
// controls acting at once through the clicks and keys a user gives (sound
// switch and its disabled volume, demo start and stop, "Hide after" typed
// in minutes, the screen picker's saved screen, the stored language) and the
// island hot key recorded with only what changed stored.

#include <Pemma/Settings/GeneralPane.hpp>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Recap/RecapStore.hpp>
#include <OlvaneKit/Shell/Shortcuts.hpp>
#include <Pemma/Demo/DemoEngine.hpp>

#include "ScreenFrames.hpp"
#include "BareText.hpp"
#include "temp_home.hpp"

#include <X11/keysym.h>
#include <platform/x11_names.hpp>

namespace pemma {
namespace {

std::optional<tw_test::DrawnRun> drawn(std::string_view text) { return pemma_test::drawnBare(text); }

struct GeneralPaneTest : ::testing::Test {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  RecapStore recap;
  Bus bus;
  pemma_test::ScreenFrames frames;
  GeneralPane pane;
  GeneralServices services;
  std::vector<SettingsKey> presses;
  int reloads = 0;

  GeneralPaneTest() {
    ImGui::GetIO().DisplaySize = {720, 2600};  // the whole pane in one frame
    services.screens = [] { return std::vector<ConnectedScreen>{{"HDMI-1", "HDMI-1"}}; };
    services.reloadSounds = [this] { return ++reloads; };
    services.updatesBlock = [] { ImGui::TextUnformatted("Updater block"); };
    services.phoneLinkBlock = [] { ImGui::TextUnformatted("Phone link box"); };
  }
  bool draw() {
    const bool cleared = drawGeneralPane(pane, services, state, defaults, recap, presses);
    presses.clear();
    return cleared;
  }
  void frame() { pemma_test::settled(frames, [&] { return draw(); }); }
  void clickOn(std::string_view text) { pemma_test::clickOnText(frames, text, [&] { return draw(); }); }
  nlohmann::json onDisk() const {
    std::ifstream in(home.path() / "defaults.json");
    return nlohmann::json::parse(in, nullptr, false);
  }
};

TEST_F(GeneralPaneTest, TheTenGroupsStandInOrder) {
  frame();
  const std::vector<std::string> order{"Demo mode",    "Sound",    "Behavior",       "Display",
                                       "Hotkey",       "Updater block", "Weekly recap", "Language",
                                       "Phone link box"};
  float last = -1;
  for (const std::string& title : order) {
    const auto run = drawn(title);
    ASSERT_TRUE(run) << title;
    EXPECT_GT(run->box.Min.y, last) << title << " comes after the group before it";
    last = run->box.Min.y;
  }
  EXPECT_TRUE(drawn("60 %")) << "the default volume 0.12 shows 60";
  EXPECT_TRUE(drawn("Start demo"));
}

TEST_F(GeneralPaneTest, SoundsOffDisablesTheVolumeAndTheFolderButtons) {
  clickOn("Reload sounds");
  EXPECT_EQ(reloads, 1);
  frame();
  EXPECT_TRUE(drawn("1 custom"));
  clickOn("Enable sounds");
  EXPECT_FALSE(state.soundEnabled());
  EXPECT_EQ(onDisk()["soundEnabled"], false);
  clickOn("Reload sounds");
  EXPECT_EQ(reloads, 1) << "disabled while sounds are off";
  frame();
  EXPECT_TRUE(drawn("60 %")) << "the value label stays live";
}

TEST_F(GeneralPaneTest, TheDemoButtonStartsAndStopsTheDemo) {
  DemoEngine demo(state, queue, bus);
  services.demo = &demo;
  clickOn("Start demo");
  EXPECT_TRUE(demo.isActive());
  frame();
  EXPECT_TRUE(drawn("Stop demo"));
  clickOn("Stop demo");
  EXPECT_FALSE(demo.isActive());
}

TEST_F(GeneralPaneTest, HideAfterIsTypedInMinutes) {
  frame();
  auto label = drawn("Hide after");
  ASSERT_TRUE(label);
  // The end of the 48-point field right of its label; "3" is erased.
  frames.click(label->box.Max.x + 50, label->centre().y, [&] { return draw(); });
  for (int i = 0; i < 3; ++i) frames.key(ImGuiKey_Backspace, [&] { return draw(); });
  frames.type("0.5", [&] { return draw(); });
  frames.key(ImGuiKey_Enter, [&] { return draw(); });
  frame();
  EXPECT_EQ(state.absenceInterval(), 60) << "below one minute is stored as one minute";
  EXPECT_EQ(onDisk()["absenceInterval"], 60);
}

TEST_F(GeneralPaneTest, TheScreenPickerShowsASavedScreenThatIsNotConnectedAndTheStoredLanguage) {
  state.setIslandDisplay({IslandDisplayChoice::Kind::display, "DP-9"});
  frame();
  EXPECT_TRUE(drawn("Saved screen (not connected)")) << "the stored choice stays shown";
  state.setIslandDisplay({IslandDisplayChoice::Kind::display, "HDMI-1"});
  frame();
  EXPECT_FALSE(drawn("Saved screen (not connected)"));
  EXPECT_TRUE(drawn("HDMI")) << "a connected screen shows its own name";
  EXPECT_TRUE(drawn("System")) << "nothing stored: the system's language";
  storeLanguage(defaults, "pt-BR");
  pane.loaded = false;  // the next showing reads it
  frame();
  EXPECT_TRUE(drawn("Portugu")) << tw_test::drawn_text();
}

TEST_F(GeneralPaneTest, TheHotKeyRecorderStoresOnlyWhatChanged) {
  frame();
  EXPECT_FALSE(drawn("presses this")) << "the recorder row shows only while the hot key is on";
  clickOn("Show island with shortcut");
  EXPECT_TRUE(state.hotkeyEnabled());
  frame();
  auto recorder = drawn("Shift+Super+N");
  ASSERT_TRUE(recorder) << "Command-Shift-N, as the grab takes it";
  // The recorder stands at 78 points, after its label.
  frames.click(100, recorder->centre().y, [&] { return draw(); });
  frame();
  EXPECT_TRUE(drawn("Press keys"));
  presses.push_back({XK_k, 0});  // no modifier: nothing
  frame();
  EXPECT_TRUE(pane.recordingHotKey);
  presses.push_back({XK_k, NS_CONTROL | NS_OPTION});
  frame();
  EXPECT_FALSE(pane.recordingHotKey);
  EXPECT_EQ(onDisk()["hotkeyFlags"], 0xC0000);
  EXPECT_EQ(onDisk()["hotkeyCode"], 40);
  frame();
  EXPECT_TRUE(drawn("Ctrl+Alt+K"));
}

}  // namespace
}  // namespace pemma
