// The computer-control dialog drawn for real under Xvfb with its Chrome
// area in each of its answers, saved as <build>/screenshots/control-*.png
// to be looked at. The first picture comes from a real look into a Chrome
// profile made in a temporary home.

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "gl_window.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"
#include <platform/lang.hpp>
#include <tarnwick_app/control/control_ui.hpp>
#include <tarnwick_app/shell/theme.hpp>

namespace {

namespace fs = std::filesystem;
namespace cu = tarnwick::control_ui;
using tarnwick_core::control::ExtensionState;

// Fixed answers for the permission rows, so the pictures do not depend on what the machine running
// the test has granted.
cu::Grants all_granted() { return {.screen_recording = true, .accessibility = true}; }
cu::Grants none_granted() { return {.screen_recording = false, .accessibility = false}; }

class ControlDialogGl : public tw_test::GlWindow {
 protected:
  ControlDialogGl() : GlWindow(520, 620) {}
  void SetUp() override {
    GlWindow::SetUp();
    // A skip or fatal failure in the base's SetUp only returns from that function, so it has to be
    // looked for here before ImGui is touched.
    if (IsSkipped() || HasFatalFailure()) return;
    platform::lang::OVERRIDE = platform::lang::Lang::En;
    tarnwick::theme::set(tarnwick::theme::UiTheme::Solar);
    ImGui::GetStyle() = tarnwick::theme::visuals();
    // Set before the first draw, because the grants are read when the rows are first shown and
    // then kept.
    perms_.probe = &all_granted;
  }
  void TearDown() override {
    platform::lang::OVERRIDE.reset();
    GlWindow::TearDown();
  }
  // One frame with the dialog's contents filling the whole 520 by 620 window. The set, permissions
  // and error are members, so what a test changes between draws shows in the next one.
  void draw() {
    frame([&](ImDrawList*) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(520, 620));
      ImGui::Begin("dialog", nullptr, ImGuiWindowFlags_NoDecoration);
      (void)cu::show_dialog(tarnwick_core::model::Agent::ClaudeCode, set_, perms_, error_);
      ImGui::End();
    });
  }
  void shoot(const std::string& name) {
    // ImGui lays some things out from sizes measured in the frame before, so a few frames pass
    // before the picture is taken.
    for (int i = 0; i < 3; ++i) draw();
    fs::create_directories(fs::path(TW_BINARY_DIR) / "screenshots");
    ASSERT_TRUE(platform::window::png_io::write_file(fs::path(TW_BINARY_DIR) / "screenshots" / name, picture()));
  }

  tarnwick_core::control::ControlSet set_{.browser = true, .real_chrome = true, .mobile = false, .desktop = true};
  cu::Perms perms_;
  std::optional<std::string> error_;
};

TEST_F(ControlDialogGl, TheChromeAreaInEachOfItsAnswers) {
  // A Chrome profile that holds the extension: the real look finds it.
  tw_test::TempHome home;
  // Must be in place before the first draw, which starts the look into the profile. Declared after
  // the temporary home, it is undone before that folder goes.
  tw_test::ScopedEnv env({{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", (home.path() / ".config").string()}});
  fs::create_directories(home.path() / ".config/google-chrome/Default/Extensions" /
                         std::string(tarnwick_core::control::EXTENSION_ID) / "1.0_0");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Drawing is what starts the look and later picks up its answer, so the wait has to keep drawing
  // frames.
  do {
    draw();
    if (perms_.extension) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  ASSERT_TRUE(perms_.extension) << "the extension check never answered";
  EXPECT_EQ(perms_.extension->state, ExtensionState::Installed);
  shoot("control-1-extension-installed.png");

  // From here on the answers are put in by hand. An answer that is present is kept and starts no
  // new look, so the picture shows exactly this one.
  perms_.extension = cu::ExtensionAnswer{ExtensionState::Missing, {}};
  shoot("control-2-extension-missing.png");
  perms_.extension = cu::ExtensionAnswer{ExtensionState::Denied, home.path() / ".config/chromium/Default"};
  shoot("control-3-extension-denied.png");
  perms_.extension = cu::ExtensionAnswer{ExtensionState::Unknown, {}};
  perms_.probe = &none_granted;
  // Changing the probe alone would show nothing new: the grants read earlier are kept until they
  // are cleared.
  perms_.granted.reset();
  error_ = "Could not save the session: disk full";
  shoot("control-4-unknown-and-no-grants.png");
  set_.desktop = false;
  set_.real_chrome = false;
  error_.reset();
  shoot("control-5-browser-only.png");
}

}  // namespace
