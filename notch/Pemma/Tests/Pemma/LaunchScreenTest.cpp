// The launch screen in headless frames: the folder button's title, Launch
// and Return starting the session through a recording system and closing
// the island, and a failure kept on the screen.

#include <Pemma/Screens/IslandControls.hpp>
#include <Pemma/Screens/IslandScreens.hpp>
#include <Pemma/Screens/LaunchScreen.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Pills/SessionBoard.hpp>

#include <gtest/gtest.h>

#include "ScreenFrames.hpp"
#include "ScreenState.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

using pemma_test::ScreenFrames;

const ImVec2 A{0, 40};
const ImVec2 B{624, 152};

class LaunchView : public ::testing::Test, protected pemma_test::ScreenState {
 protected:
  SessionLauncher launcher;
  std::vector<platform::process::Command> started;
  bool installed = true;
  int collapses = 0;
  ScreenFrames frames;

  void SetUp() override {
    bus.observe(lumkin::islandCollapse, [this](const BusObject&) { ++collapses; });
    LaunchServices& services = screens.launchServices;
    services.launcher = &launcher;
    services.home = "/home/me";
    services.pickFolder = [](LaunchScreen&) {};
    services.system.find = [this](const std::string& program) -> std::optional<std::filesystem::path> {
      if (installed) return "/usr/bin/" + program;
      return std::nullopt;
    };
    services.system.start = [this](const platform::process::Command& c) {
      started.push_back(c);
      return true;
    };
    services.system.running = [] { return std::set<std::string>{}; };
    services.system.folder = [this]() -> std::expected<std::filesystem::path, std::string> { return home.path(); };
    state.view = IslandView::launch;
  }
  auto drawer() {
    return [this] { return drawIslandScreen(screens, state, bus, ImGui::GetWindowDrawList(), A, B); };
  }
  ImVec2 launchButton() const { return {B.x - 16 - capsuleWidth("Launch") + 8, A.y + 12 + 28 + 15}; }
};

TEST(LaunchViewValues, FolderTitleAndFailureText) {
  SessionLauncher launcher;
  EXPECT_EQ(launchFolderTitle(launcher), "Choose a folder…");
  launcher.selectedFolder = "/srv/my-app";
  EXPECT_EQ(launchFolderTitle(launcher), "my-app");
  EXPECT_EQ(launchFailureText("no terminal found"), "Could not start Claude Code: no terminal found");
}

TEST_F(LaunchView, LaunchStartsTheSessionAndClosesTheIsland) {
  launcher.selectedFolder = "/srv/app";
  frames.frame(drawer());
  frames.frame(drawer());
  frames.type("fix the build", drawer());
  EXPECT_EQ(screens.launchScreen.text, "fix the build");
  const ImVec2 at = launchButton();
  frames.click(at.x, at.y, drawer());
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].argv.at(0), "x-terminal-emulator");
  EXPECT_EQ(collapses, 1);
  EXPECT_EQ(screens.launchScreen.text, "");
  EXPECT_FALSE(screens.launchScreen.failure);
}

TEST_F(LaunchView, ReturnLaunchesToo) {
  launcher.selectedFolder = "/srv/app";
  frames.frame(drawer());
  frames.frame(drawer());
  frames.type("go", drawer());
  frames.key(ImGuiKey_Enter, drawer());
  EXPECT_EQ(started.size(), 1u);
  EXPECT_EQ(collapses, 1);
}

TEST_F(LaunchView, WithoutAFolderNothingStartsAndAFailureStays) {
  frames.frame(drawer());
  const ImVec2 at = launchButton();
  frames.click(at.x, at.y, drawer());
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(collapses, 0);
  launcher.selectedFolder = "/srv/app";
  installed = false;
  frames.click(at.x, at.y, drawer());
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(collapses, 0);
  EXPECT_EQ(screens.launchScreen.failure, "no terminal found");
}

}  // namespace
}  // namespace pemma
