// The settings window's content in headless frames: the general pane's
// weekly recap group writes its switches to the defaults at once and clears
// the recap's history; the machine vitals' switch stops and starts them.

#include <Pemma/Settings/SettingsWindow.hpp>

#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Mascot/MachineVitals.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <filesystem>
#include <vector>

#include "ScreenFrames.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;

const Instant t0 = instantFromUnix(1'800'000'000);

TEST(SettingsWindow, TheRecapGroupWritesItsSwitchesAndClearsTheHistory) {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults(home.path() / "defaults.json", queue);
  RecapStore recap;
  const fs::path file = home.path() / "Pemma" / "recap.json";
  // The store starts from a path where no file exists yet. One turn, from a prompt at t0 to its
  // stop two seconds later, must then put the file on disk, since its going away is what later
  // proves the clearing.
  recap.load(file, t0);
  recap.userPromptSubmit("s1", "integration_claude", "app", t0);
  recap.stop("s1", t0 + secondsOf(2));
  ASSERT_TRUE(fs::exists(file));

  pemma_test::ScreenFrames frames;
  ImGuiID hovered = 0;
  // The hovered id is read inside the frame, right after the pane is drawn, because it is ImGui
  // state of the frame at hand. The lambda hands on the pane's own result, so frame and click
  // report whether the history was cleared.
  auto content = [&] {
    const bool cleared = settingsWindowContent(defaults, recap);
    hovered = ImGui::GetHoveredID();
    return cleared;
  };
  // The group's controls, top to bottom: the pointer goes down the pane and
  // notes where each new control starts.
  std::vector<float> controls;
  ImGuiID last = 0;
  // Steps of two points with three added on a hit put the later clicks inside the control rather
  // than on its edge: one first hovered at y = 40 is noted as 43.
  for (float y = 0; y < 400; y += 2) {
    ImGui::GetIO().MousePos = {60, y};
    EXPECT_FALSE(frames.frame(content)) << "nothing is cleared by hovering";
    // An id counts once while the pointer stays on it. A gap gives 0, which also goes into last,
    // so two controls count apart whether they touch or have space between them.
    if (hovered != 0 && hovered != last) controls.push_back(y + 3);
    last = hovered;
  }
  // No MachineVitals is shared in this test, so the recap's first switch tops the list; the
  // vitals' switch would shift the three indexes below.
  ASSERT_EQ(controls.size(), 3u) << "the two switches and the button";
  const float keepHistory = controls[0], hideProjects = controls[1], clearHistory = controls[2];

  EXPECT_EQ(defaults.boolValue("recapEnabled"), std::nullopt);
  // The key is still unset here, and one click stores false: unset must be read as on.
  EXPECT_FALSE(frames.click(60, keepHistory, content));
  EXPECT_EQ(defaults.boolValue("recapEnabled"), false) << "recording is on until turned off";
  // The order of clicks matters. The second switch is tried while recording is off, where the key
  // must stay unset, and again once recording is back on, where it goes to true and then to false.
  EXPECT_FALSE(frames.click(60, hideProjects, content));
  EXPECT_EQ(defaults.boolValue("recapHideProjects"), std::nullopt) << "greyed out while recording is off";
  EXPECT_FALSE(frames.click(60, keepHistory, content));
  EXPECT_EQ(defaults.boolValue("recapEnabled"), true);
  EXPECT_FALSE(frames.click(60, hideProjects, content));
  EXPECT_EQ(defaults.boolValue("recapHideProjects"), true);
  EXPECT_FALSE(frames.click(60, hideProjects, content));
  EXPECT_EQ(defaults.boolValue("recapHideProjects"), false);
  EXPECT_EQ(recap.turns.size(), 1u) << "the switches leave the history alone";
  EXPECT_TRUE(fs::exists(file));

  EXPECT_TRUE(frames.click(60, clearHistory, content));
  EXPECT_TRUE(recap.turns.empty());
  EXPECT_TRUE(recap.decisions.empty());
  EXPECT_TRUE(recap.drafts.empty());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(defaults.boolValue("recapEnabled"), true) << "the switches keep their values";
  EXPECT_EQ(defaults.boolValue("recapHideProjects"), false);

  // Written through at once: a new store reads them back.
  Defaults reread(home.path() / "defaults.json", queue);
  EXPECT_EQ(reread.boolValue("recapEnabled"), true);
  EXPECT_EQ(reread.boolValue("recapHideProjects"), false);
}

TEST(SettingsWindow, TheVitalsSwitchStopsAndStartsTheSampling) {
  tw_test::TempHome home;
  double clock = 0;
  // The queue's clock reads a local that stays 0, so no time passes for it during the test.
  MainQueue queue{[&] { return clock; }};
  Defaults defaults(home.path() / "defaults.json", queue);
  RecapStore recap;
  Bus bus;
  VitalsSources sources;
  sources.thermalState = [] { return ThermalState::fair; };
  MachineVitals vitals(queue, bus, defaults, sources);
  // The pane is given no vitals as an argument; it reaches them through this shared pointer. It
  // points to a local, so it has to be taken back before the test returns.
  MachineVitals::setShared(&vitals);
  vitals.start();
  ASSERT_TRUE(vitals.running());

  pemma_test::ScreenFrames frames;
  ImGuiID hovered = 0;
  auto content = [&] {
    const bool cleared = settingsWindowContent(defaults, recap);
    hovered = ImGui::GetHoveredID();
    return cleared;
  };
  float first = -1;
  // The walk ends at the first control found. If nothing is hovered within 400 points, first keeps
  // its -1 and the assertion below stops the test before it clicks at a meaningless place.
  for (float y = 0; y < 400 && first < 0; y += 2) {
    ImGui::GetIO().MousePos = {60, y};
    frames.frame(content);
    if (hovered != 0) first = y + 3;
  }
  ASSERT_GT(first, 0) << "the vitals switch comes first";
  frames.click(60, first, content);
  EXPECT_EQ(defaults.boolValue("tuffetFeelsTheMac"), false);
  EXPECT_FALSE(vitals.running());
  EXPECT_EQ(vitals.mood(), TuffetMood{}) << "off clears the mood";
  frames.click(60, first, content);
  EXPECT_EQ(defaults.boolValue("tuffetFeelsTheMac"), true);
  EXPECT_TRUE(vitals.running());
  // The fair state from the fake source gives a heat of 0.4, and it must be there straight after
  // the click, without the queue being run by the test.
  EXPECT_EQ(vitals.mood().hot, 0.4);
  MachineVitals::setShared(nullptr);
}

}  // namespace
}  // namespace pemma
