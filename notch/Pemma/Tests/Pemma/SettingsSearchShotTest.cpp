// A revealed group box of the settings window on the real renderer: the
// chat pane's "Local models" box brought into view and lit in the hub's
// accent colour. Saved as build/screenshots/pemma-settings-reveal.png.

#include <Pemma/Settings/SettingsHost.hpp>
#include <Pemma/Settings/SettingsSearch.hpp>

#include <filesystem>

#include <platform/window/png_io.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Recap/RecapStore.hpp>

#include "gl_window.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

// Draws the settings view into a real GL window frame by frame, asks the shared search state to
// reveal one box, then checks both the glow value and the pixels that reached the picture.
class RevealShot : public tw_test::GlWindow {
 protected:
  // The same size as the ImGui window set in `draw`, so the view fills the picture; change both
  // together.
  RevealShot() : GlWindow(760, 560) {}
};

TEST_F(RevealShot, TheLocalModelsBoxIsBroughtIntoViewAndLit) {
  // The search state is shared across the process, so a target or glow left by another test would
  // carry over.
  SettingsSearch::shared() = SettingsSearch{};
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults(home.path() / "defaults.json", queue);
  AppState state(defaults);
  RecapStore recap;
  SettingsView view;
  view.paths = {home.path(), home.path() / "lk-hook"};
  view.chatModels = std::make_shared<ChatModels>(defaults, ModelServices{});
  view.chatServices = {};
  view.selectedSection = "chat";
  const auto draw = [&](ImDrawList*) {
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({760, 560});
    ImGui::Begin("##settings", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    drawSettingsView(view, defaults, recap, state);
    ImGui::End();
  };
  // The pane is already on show when the reveal arrives.
  frame(draw);
  SettingsSearch::shared().reveal("chat.local");
  // Lands between the rise, which starts at 0.25 s, and the fade from 1.9 s.
  for (int i = 0; i < 45; ++i) frame(draw);  // 0.75 s at 60 frames a second
  EXPECT_FLOAT_EQ(SettingsSearch::shared().glow("chat.local"), 1);
  int accent = 0;
  // Columns left of 180 stay uncounted, so accent colour there cannot satisfy the check.
  for (int y = 0; y < height_; ++y)
    for (int x = 180; x < width_; ++x) {
      const tw_test::Pixel p = at(x, y);
      // Adds 1 when all three channels are within 11 of the accent: green 0x92 is 146, so 135 to
      // 157 passes.
      accent += std::abs(p.r - 0xFB) < 12 && std::abs(p.g - 0x92) < 12 && std::abs(p.b - 0x3C) < 12;
    }
  EXPECT_GT(accent, 200) << "the outline in the accent colour";
  // The expectations above do not end the test, so the picture is written even when they fail.
  const auto dir = std::filesystem::path(TW_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(platform::window::png_io::write_file(dir / "pemma-settings-reveal.png", picture()).has_value());
  SettingsSearch::shared() = SettingsSearch{};
}

}  // namespace
}  // namespace pemma
