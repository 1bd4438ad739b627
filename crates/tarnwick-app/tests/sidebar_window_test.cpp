// The sidebar in the real window (under xvfb-run): three projects, one with
// an icon, one hidden, sessions with a pin, a terminal and a hidden one,
// drawn in the three themes and saved as <build>/screenshots/sidebar-*.png
// to be looked at.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <platform/window/png_io.hpp>
#include <platform/window/raw_input.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/store/store.hpp>

#include "scoped_env.hpp"
#include "temp_home.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using tarnwick_core::model::Agent;

tarnwick_core::model::Session session(std::string id, std::string project, std::string name) {
  tarnwick_core::model::Session s;
  s.id = std::move(id);
  s.project_id = std::move(project);
  s.name = std::move(name);
  s.cwd = "/tmp";
  s.tmux_name = tarnwick_core::model::tmux_name_for(s.id);
  s.created_at = s.updated_at = "2025-01-31T12:00:00.000000000Z";
  return s;
}

class SidebarWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "needs a display (run under xvfb-run)";
    env_.set(tw_test::window_folders(home_.path()));
    tarnwick_core::store::Store store;
    store.path = home_.path() / "tarnwick" / "state.json";
    fs::create_directories(store.path.parent_path());
    store.state.settings.app_mode = tarnwick_core::settings::AppMode::Vibecoding;
    const fs::path icon = home_.path() / "icon.svg";
    std::ofstream(icon) << "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'>"
                           "<circle cx='8' cy='8' r='7' fill='#e0533d'/></svg>";
    const char* names[] = {"website", "Straße api", "archive"};
    for (int p = 0; p < 3; ++p) {
      tarnwick_core::model::Project project;
      project.id = "p" + std::to_string(p);
      project.name = names[p];
      project.path = home_.path();
      store.state.projects.push_back(project);
    }
    store.state.projects[1].icon = icon;
    store.state.projects[2].hidden = true;
    auto& sessions = store.state.sessions;
    sessions.push_back(session("aaaaaaaa-1111-4111-8111-111111111111", "p0", "Fix the login form"));
    sessions.push_back(session("bbbbbbbb-2222-4222-8222-222222222222", "p0", "Write the release notes"));
    sessions.push_back(session("cccccccc-3333-4333-8333-333333333333", "p0", "Old experiment"));
    sessions.push_back(session("dddddddd-4444-4444-8444-444444444444", "p1", "Rate limits"));
    sessions.back().pinned = true;
    sessions.push_back(session("eeeeeeee-5555-4555-8555-555555555555", "p1", "shell"));
    sessions.back().agent = Agent::Shell;
    sessions[2].hidden = true;
    ASSERT_TRUE(store.write_state(false));
  }
  tw_test::TempHome home_;
  tw_test::ScopedEnv env_;
};

TEST_F(SidebarWindow, ThreeThemes) {
  const fs::path dir = fs::path(TW_BINARY_DIR) / "screenshots";
  fs::create_directories(dir);
  const theme::UiTheme themes[] = {theme::UiTheme::Solar, theme::UiTheme::Mono, theme::UiTheme::Glass};
  const char* files[] = {"sidebar-solar.png", "sidebar-mono.png", "sidebar-glass.png"};
  double now = 0;
  int frame = 0, shot = 0;
  Hooks hooks;
  hooks.clock = [&] { return now; };
  // The intro ends at 3.5 s of this clock; from then each theme gets a few
  // frames (its icon decodes off the frame thread) before its picture.
  hooks.after_frame = [&](FrameContext& f) {
    ++frame;
    now = frame < 4 ? 1.0 * frame : 3.6 + 0.1 * frame;
    if (f.workspace && frame >= 6 && frame % 6 == 0 && shot < 3) {
      EXPECT_TRUE(save_screenshot(dir / files[shot]));
      if (++shot < 3) f.workspace->set_theme(themes[shot]);
      else platform::window::raw_input::request_close();
    } else if (f.workspace && frame == 5) {
      f.workspace->set_theme(themes[0]);
    }
    return frame < 200;
  };
  EXPECT_EQ(run(Launch{}, hooks), 0);
  ASSERT_EQ(shot, 3) << "every theme was drawn";
  std::ifstream in(dir / files[1], std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto image = platform::window::png_io::decode(bytes);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 1280u);
}

}  // namespace
}  // namespace tarnwick::app
