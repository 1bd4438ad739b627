// The agents pane drawn by the real renderer with Antigravity and Hermes
// installed: their approval switches show under their rows, Hermes's
// greyed with the orange line asking for a newer Hermes while it lacks
// the approval transport. Saved as build/screenshots/pemma-agents-switches.png.

#include <Pemma/Settings/AgentsPane.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "gl_window.hpp"
#include "private_x.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;

class AgentsPaneShot : public tw_test::GlWindow {
 protected:
  AgentsPaneShot() : GlWindow(600, 1000) {}
  tw_test::PrivateX x{"800x1100x24"};
};

TEST_F(AgentsPaneShot, ApprovalSwitchesShowUnderTheirInstalledAgents) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults(home.path() / "defaults.json", queue);
  AppState state(defaults);
  const fs::path relay = home.path() / "lk-hook";
  std::ofstream(relay) << "#!/bin/sh\n";
  AgentsPane pane = makeAgentsPane({home.path(), relay});
  for (const char* title : {"Antigravity", "Hermes"})
    for (InstallerRow& row : pane.rows)
      if (row.title == title) {
        previewRow(pane, row, true);
        confirmRow(pane, row);
        ASSERT_TRUE(row.isInstalled) << pane.statusMessage;
      }
  defaults.setBool("agyApprovalsEnabled", true);
  pane.agyHookTimeout = 10;  // an older install: the pane asks for another
  for (int i = 0; i < 500 && pane.hermesApprovals.checkedFor != true; ++i) {
    followHermesTransport(pane);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  int orange = 0;
  for (int f = 0; f < 3; ++f) {
    frame([&](ImDrawList*) {
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize({600, 1000});
      ImGui::Begin("##pane", nullptr, ImGuiWindowFlags_NoDecoration);
      drawAgentsPane(pane, state, defaults);
      ImGui::End();
    });
  }
  for (int yy = 0; yy < 1000; ++yy)
    for (int xx = 0; xx < 600; ++xx) {
      const auto p = at(xx, yy);
      if (p.r > 200 && p.g > 120 && p.g < 180 && p.b < 60) ++orange;
    }
  const auto dir = fs::path(TW_BINARY_DIR) / "screenshots";
  fs::create_directories(dir);
  ASSERT_TRUE(platform::window::png_io::write_file(dir / "pemma-agents-switches.png", picture()).has_value());
  EXPECT_GT(orange, 100) << "the reinstall and newer-Hermes lines";
}

}  // namespace
}  // namespace pemma
