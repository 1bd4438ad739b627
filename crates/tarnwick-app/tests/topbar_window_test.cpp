// The selected session's top bar in the real window (under xvfb-run, on an
// X server of its own) at every zoom a user reaches with View → Zoom In
// (Ctrl+Shift+=): what it draws, read from the frame's draw lists, never
// lies over another of its parts; the names give way first, and the status
// chip stays while there is room for it. Screenshots of 100 % and 120 % go
// to <build>/screenshots/ to be looked at.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <string>
#include <vector>

#include <platform/process.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/store/store.hpp>

#include "drawn_text.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "window_driver.hpp"
#include "window_shots.hpp"
// Last: the X headers it includes define names such as Status.
#include "private_x.hpp"
#undef Status

extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using window_shots::Step;

constexpr const char* SESSION = "aaaaaaaa-1111-4111-8111-111111111111";

bool tmux(std::vector<std::string> args) {
  platform::process::Command c;
  c.argv = {"tmux", "-L", "tarnwick", "-f", "/dev/null"};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.env_unset = {"TMUX"};
  c.timeout = std::chrono::seconds(10);
  auto out = platform::process::run(c);
  return out && out->ok();
}

// The runs drawn in the central area's top bar, its highest row of text.
std::vector<tw_test::DrawnRun> bar_runs() {
  const ImGuiWindow* main = nullptr;
  for (const ImGuiWindow* w : GImGui->Windows)
    if (std::string_view name = w->Name; w->Active && !main && name.rfind('/') != std::string_view::npos &&
                                          name.substr(name.rfind('/') + 1).starts_with("main_"))
      main = w;
  std::vector<tw_test::DrawnRun> out;
  if (!main) return out;
  auto inside = [&](const tw_test::DrawnRun& r) {
    return r.box.Min.x >= main->Pos.x && r.box.Max.x <= main->Pos.x + main->Size.x && r.box.Min.y >= main->Pos.y;
  };
  const auto runs = tw_test::drawn_runs();
  std::optional<float> row;  // the highest text of the central area is the bar's
  for (const auto& r : runs)
    if (inside(r) && (!row || r.centre().y < *row)) row = r.centre().y;
  if (!row) return out;
  for (const auto& r : runs)
    if (inside(r) && std::abs(r.centre().y - *row) < ImGui::GetFrameHeight() / 2) out.push_back(r);
  return out;
}

TEST(TopbarWindow, EveryZoomLaysThePartsOutSideBySide) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  if (!tw_test::window_driver::tool({"xdotool", "version"})) FAIL() << "xdotool is missing (scripts/deps installs xdotool)";
  tw_test::PrivateX display("1600x1000x24");
  if (!display.ok()) GTEST_SKIP() << "Xvfb did not start";
  tw_test::TempHome home;
  tw_test::ScopedEnv env;
  env.set(tw_test::window_folders(home.path()));
  const fs::path folder = home.path() / "site";
  fs::create_directories(folder);
  tarnwick_core::store::Store store;
  store.path = home.path() / "tarnwick" / "state.json";
  fs::create_directories(store.path.parent_path());
  tarnwick_core::model::Project p;
  p.id = "p1";
  p.name = "tarnwick-site";
  p.path = folder;
  store.state.projects.push_back(p);
  tarnwick_core::model::Session s;
  s.id = SESSION;
  s.project_id = "p1";
  s.name = "Landing page copy";
  s.cwd = folder;
  s.tmux_name = tarnwick_core::model::tmux_name_for(s.id);
  s.created_at = s.updated_at = "2025-01-31T12:00:00.000000000Z";
  store.state.sessions.push_back(s);
  store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;
  store.state.ui.sidebar_visible = true;
  store.state.ui.metrics_visible = true;
  ASSERT_TRUE(store.write_state(false));
  ASSERT_TRUE(tmux({"new-session", "-d", "-s", s.tmux_name, "-x", "100", "-y", "30", "sh", "-c", "exec sleep 600"}));

  GLFWwindow* own = nullptr;
  auto key = [](const char* chord) {
    EXPECT_TRUE(tw_test::window_driver::tool({"xdotool", "key", "--delay", "60", chord})) << chord;
  };
  // No two parts of the bar on one another; the chip, when drawn, left of
  // the actions.
  auto check = [](int percent) {
    const auto runs = bar_runs();
    ASSERT_FALSE(runs.empty()) << percent;
    for (std::size_t i = 0; i < runs.size(); ++i)
      for (std::size_t j = i + 1; j < runs.size(); ++j)
        EXPECT_FALSE(runs[i].box.Overlaps(runs[j].box))
            << percent << " %: \"" << runs[i].text << "\" lies over \"" << runs[j].text << "\"";
    const auto chip = tw_test::drawn("Active", runs);
    if (const auto mode = tw_test::drawn("Development mode", runs); chip && mode) {
      EXPECT_LT(chip->box.Max.x, mode->box.Min.x) << percent << " %: the chip stands left of the actions";
    }
    // The names give way before the chip does.
    if (tw_test::drawn("Landing page copy", runs)) {
      EXPECT_TRUE(chip) << percent << " %: a whole title, no chip";
    }
  };
  std::vector<Step> road = {
      {"the window at the screen's corner, the session shown",
       [&](Workspace& ws) {
         own = glfwGetCurrentContext();
         glfwSetWindowPos(own, 0, 0);
         EXPECT_TRUE(tw_test::window_driver::tool({"xdotool", "windowfocus", "--sync", std::to_string(glfwGetX11Window(own))}));
         ws.select_session(SESSION);
       },
       [](Workspace& ws) {
         auto live = ws.statuses.find(SESSION);
         return live != ws.statuses.end() && live->second == Status::Active && tw_test::drawn("Active", bar_runs());
       }},
      {"100 %", [&](Workspace&) {
         check(100);
         EXPECT_TRUE(save_screenshot(window_shots::folder() / "topbar-zoom-100.png"));
       }, [](Workspace&) { return true; }},
  };
  for (int percent = 110; percent <= 200; percent += 10) {
    road.push_back({std::to_string(percent) + " % with the keys", [&](Workspace&) { key("ctrl+shift+equal"); },
                    [percent](Workspace& ws) { return ws.store.state.settings.zoom_percent == percent; }});
    road.push_back({std::to_string(percent) + " % drawn", [](Workspace&) {}, [](Workspace&) {
                      // A frame drawn at the new zoom: its fonts' height has moved.
                      return !bar_runs().empty();
                    }});
    road.push_back({std::to_string(percent) + " % checked", [&, percent](Workspace&) {
                      check(percent);
                      if (percent == 120) {
                        EXPECT_TRUE(save_screenshot(window_shots::folder() / "topbar-zoom-120.png"));
                      }
                    }, [](Workspace&) { return true; }});
  }
  int waited = 0;
  EXPECT_EQ(window_shots::run_road(road, Launch{}, waited, {}), road.size());
  (void)tmux({"kill-server"});
}

}  // namespace
}  // namespace tarnwick::app
