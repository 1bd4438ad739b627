// The main window under a window manager (openbox, on an X server of its
// own), as a user meets it: the manager frames it with a title bar (its
// close, minimise and maximise buttons) and lets it be moved, resized,
// minimised and closed.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <GLFW/glfw3.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <platform/process.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/store/store.hpp>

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
using tw_test::window_driver::tool;
using window_shots::Step;

// A property of the window as xprop prints it ("" when unset).
std::string property(const std::string& window, const char* name) {
  auto out = tool({"xprop", "-id", window, name});
  if (!out || out->find("not found") != std::string::npos || out->find("no such atom") != std::string::npos) return "";
  return *out;
}

// The four numbers of _NET_FRAME_EXTENTS (left, right, top, bottom), or none.
std::vector<int> frame_extents(const std::string& window) {
  std::string text = property(window, "_NET_FRAME_EXTENTS");
  const auto equals = text.find('=');
  if (equals == std::string::npos) return {};
  std::replace(text.begin(), text.end(), ',', ' ');
  std::istringstream in(text.substr(equals + 1));
  std::vector<int> out;
  for (int n; in >> n;) out.push_back(n);
  return out;
}

TEST(WindowFrame, TheWindowManagerFramesTheWindowAndOffersEveryAction) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (run under xvfb-run)";
  ASSERT_TRUE(tool({"xdotool", "version"})) << "needs xdotool (scripts/deps installs it)";
  auto openbox = platform::process::find_program("openbox");
  ASSERT_TRUE(openbox) << "needs openbox (scripts/deps installs it)";
  tw_test::PrivateX display("1600x1000x24");
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  platform::process::Command manager{.argv = {openbox->string(), "--sm-disable"}};
  auto wm = platform::process::spawn_detached(manager);
  ASSERT_TRUE(wm);
  ASSERT_TRUE(tw_test::window_driver::wait_until([] {
    auto root = tool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
    return root && root->find("window id") != std::string::npos;
  }, std::chrono::seconds(20))) << "openbox did not start";

  tw_test::TempHome home;
  tw_test::ScopedEnv env;
  env.set(tw_test::window_folders(home.path()));
  auto store = frame_test::development_store(home.path() / "tarnwick" / "state.json");
  ASSERT_TRUE(store.write_state(false));

  std::string id;
  std::vector<Step> road = {
      {"the window mapped and framed",
       [&](Workspace&) { id = std::to_string(glfwGetX11Window(glfwGetCurrentContext())); },
       [&](Workspace&) { return frame_extents(id).size() == 4; }},
      {"the frame has a title bar and the manager offers every action",
       [&](Workspace&) {
         const auto extents = frame_extents(id);
         EXPECT_GT(extents[2], 8) << "no title bar above the window";
         const std::string allowed = property(id, "_NET_WM_ALLOWED_ACTIONS");
         for (const char* action : {"_NET_WM_ACTION_MOVE", "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MINIMIZE",
                                    "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_CLOSE"})
           EXPECT_NE(allowed.find(action), std::string::npos) << action << " missing from " << allowed;
         EXPECT_TRUE(save_screenshot(window_shots::folder() / "window-frame-openbox.png"));
       },
       [](Workspace&) { return true; }},
  };
  int waited = 0;
  EXPECT_EQ(window_shots::run_road(road, Launch{}, waited, {}), road.size());
  platform::process::kill_group(*wm);
}

}  // namespace
}  // namespace tarnwick::app
