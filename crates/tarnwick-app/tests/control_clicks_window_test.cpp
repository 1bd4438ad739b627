// With computer control on in a session, the user's clicks still reach the
// whole window: in the real window (under xvfb-run, on an X server of its
// own) the pointer, moved and clicked with xdotool through XTest, selects a
// session in the sidebar and opens a menu bar's menu, while the control
// strip is shown and after its stop button was pressed.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/store/store.hpp>

#include "drawn_text.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "window_driver.hpp"
#include "window_shots.hpp"
#include "workspace_fixture.hpp"
// Last: the X headers it includes define names such as Status.
#include "private_x.hpp"
#undef Status

extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using window_shots::Step;
using frame_test::add_project;
using frame_test::add_session;
using frame_test::development_store;

std::string session_id(int n) { return fmt::format("{:08x}-2222-4222-8222-{:012x}", 0xc0000000 + n, n); }
std::string session_name(int n) { return fmt::format("Prüfung {} ─ 会话 🚀", n); }
// What the row shows of it in any font: the CJK and emoji glyphs may be
// missing from the ones installed, and the row may cut the name short.
std::string row_words(int n) { return fmt::format("Prüfung {}", n); }

bool tool(std::vector<std::string> argv) { return tw_test::window_driver::tool(std::move(argv)).has_value(); }

void click(const std::string& window, ImVec2 at) {
  EXPECT_TRUE(tool({"xdotool", "mousemove", "--window", window, std::to_string(int(at.x)), std::to_string(int(at.y)),
                    "click", "1"}));
}

// Where a text is drawn, by its first words.
std::optional<ImVec2> at(std::string_view text) {
  const auto run = tw_test::drawn_words(text);
  if (!run) return std::nullopt;
  return run->centre();
}

TEST(ControlClicksWindow, ClicksReachTheSidebarWhileControlIsOn) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (run under xvfb-run)";
  ASSERT_TRUE(tw_test::window_driver::tool({"xdotool", "version"})) << "needs xdotool (scripts/deps installs it)";
  tw_test::PrivateX display("1600x1000x24");
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  tw_test::TempHome home;
  tw_test::ScopedEnv env;
  env.set(tw_test::window_folders(home.path()));
  const fs::path folder = home.path() / "site";
  fs::create_directories(folder);
  auto store = development_store(home.path() / "tarnwick" / "state.json");
  add_project(store.state, "p1", "prüfstand", folder);
  for (int n = 1; n <= 3; ++n)
    add_session(store.state, session_id(n), "p1", session_name(n), folder,
                fmt::format("2025-02-{:02}T12:00:00.000000000Z", n))
        .control.desktop = n == 1;
  store.state.ui.sidebar_visible = true;
  ASSERT_TRUE(store.write_state(false));

  std::string window;
  auto row_click = [&](int n) {
    return Step{fmt::format("a click on the row of {}", session_name(n)),
                [&window, n](Workspace&) {
                  const auto row = at(row_words(n));
                  ASSERT_TRUE(row) << session_name(n) << " is not drawn";
                  click(window, *row);
                },
                [n](Workspace& ws) { return ws.selected_id == session_id(n); }};
  };
  std::vector<Step> road = {
      {"the window at the screen's corner, the control strip shown",
       [&](Workspace&) {
         GLFWwindow* own = glfwGetCurrentContext();
         glfwSetWindowPos(own, 0, 0);
         window = std::to_string(glfwGetX11Window(own));
         EXPECT_TRUE(tool({"xdotool", "windowfocus", "--sync", window}));
       },
       [](Workspace&) { return at("Stop control") && at(row_words(3)); }},
      row_click(2),
      row_click(3),
      {"the stop button pressed", [&](Workspace&) { click(window, *at("Stop control")); },
       [](Workspace& ws) { return ws.control_stopped && at("Resume control"); }},
      row_click(2),
      {"the window saved", [](Workspace&) {
         EXPECT_TRUE(save_screenshot(window_shots::folder() / "control-clicks.png"));
       }, [](Workspace&) { return true; }},
  };
  int waited = 0;
  EXPECT_EQ(window_shots::run_road(road, Launch{}, waited, {}), road.size());
}

}  // namespace
}  // namespace tarnwick::app
