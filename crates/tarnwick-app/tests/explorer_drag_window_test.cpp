// A file dragged out of the explorer in the real window (under xvfb-run):
// the pointer presses on a row of the sidebar's Files tab, moves past the
// window's edge with the button held and lets go over another program's
// window, which receives the file's full path as a drop. The pointer and
// button are the X server's own (xdotool), as a user's hand would be.

#include <gtest/gtest.h>
#include <stdlib.h>

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <platform/desktop/drag_out.hpp>
#include <platform/log.hpp>
#include <platform/window/raw_input.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/store/store.hpp>

#include "private_x.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "workspace_fixture.hpp"
#include "window_driver.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* PROJECT = "0000aaaa-0000-4000-8000-00000000000b";
constexpr const char* SESSION = "aaaaaaaa-2222-4222-8222-222222222222";

std::vector<std::vector<std::string>> dropped;
std::vector<std::string> logged;

void keep_line(platform::log::Level, std::string_view text) { logged.emplace_back(text); }

void on_drop(GLFWwindow*, int count, const char** paths) { dropped.emplace_back(paths, paths + count); }

bool pointer(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return tw_test::window_driver::tool(argv).has_value();
}

TEST(ExplorerDragWindow, ARowDraggedOutLandsInAnotherWindowAsItsFullPath) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "needs a display (run under xvfb-run)";
  if (!tw_test::window_driver::tool({"xdotool", "version"})) FAIL() << "xdotool is missing (scripts/deps installs xdotool)";
  // The real pointer drags here: on an X server of its own, so the window
  // tests running beside it on the shared display never move it too.
  tw_test::PrivateX display("1600x1000x24");
  if (!display.ok()) GTEST_FAIL() << "Xvfb did not start";
  tw_test::TempHome home;
  tw_test::ScopedEnv env;
  env.set(tw_test::window_folders(home.path()));
  const fs::path folder = fs::canonical(home.path()) / "notes";
  fs::create_directories(folder / "drafts");
  std::ofstream(folder / "plan final.md") << "# Plan\n";
  std::ofstream(folder / "drafts" / "a.txt") << "a\n";

  tarnwick_core::store::Store store = frame_test::development_store(home.path() / "tarnwick" / "state.json");
  store.state.settings.file_explorer = true;
  frame_test::add_project(store.state, PROJECT, "notes", folder).default_branch = "main";
  frame_test::add_session(store.state, SESSION, PROJECT, "Sort the notes", folder);
  ASSERT_TRUE(store.write_state(false));

  dropped.clear();
  logged.clear();
  platform::log::set_sink(keep_line);
  GLFWwindow* other = nullptr;
  int frame = 0, step = 0, wait = 0, last_step = -1;
  int row_x = 0, row_y = 0;
  auto step_start = std::chrono::steady_clock::now();
  double now = 0;
  Hooks hooks;
  // The splash is over in the first frames; until then a press only skips it.
  hooks.clock = [&] { return now; };
  hooks.after_frame = [&](FrameContext& f) {
    ++frame;
    now = frame < 4 ? 1.0 * frame : 3.6 + 0.05 * frame;
    Workspace* ws = f.workspace;
    if (!ws || frame < 5) return true;
    ++wait;
    if (step != last_step) last_step = step, step_start = std::chrono::steady_clock::now(), wait = 0;
    GLFWwindow* own = glfwGetCurrentContext();
    switch (step) {
      case 0: {
        // The window at the screen's left, another program's window beside it.
        glfwSetWindowPos(own, 0, 0);
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
        other = glfwCreateWindow(300, 300, "drop here", nullptr, nullptr);
        glfwDefaultWindowHints();
        if (!other) {
          ADD_FAILURE() << "no second window";
          return false;
        }
        glfwSetWindowPos(other, 1100, 100);
        glfwSetDropCallback(other, on_drop);
        glfwShowWindow(other);
        glfwMakeContextCurrent(own);
        ws->select_session(SESSION);
        ws->left_tab = tarnwick_core::ui_state::LeftTab::Files;
        ++step;
        break;
      }
      case 1:  // the row is drawn; the pointer goes to it and presses
        if (auto rect = ws->explorer->row_rect("plan final.md"); rect && wait > 20) {
          int wx = 0, wy = 0;
          glfwGetWindowPos(own, &wx, &wy);
          row_x = wx + int(rect->Min.x) + 30;
          row_y = wy + int((rect->Min.y + rect->Max.y) / 2);
          EXPECT_TRUE(pointer({"mousemove", std::to_string(row_x), std::to_string(row_y)}));
          ++step;
        }
        break;
      case 2:
        if (wait > 5) {
          EXPECT_TRUE(pointer({"mousedown", "1"}));
          ++step;
        }
        break;
      case 3:  // a short move inside the tree starts the rows' drag
        if (wait > 5) {
          EXPECT_TRUE(pointer({"mousemove", std::to_string(row_x + 20), std::to_string(row_y + 4)}));
          ++step;
        }
        break;
      case 4:  // past the window's edge the drag goes on outside it
        if (wait > 5) {
          EXPECT_TRUE(pointer({"mousemove", "1200", "200"}));
          ++step;
        }
        break;
      case 5:
        if (platform::desktop::drag_out::state().dragging) {
          EXPECT_EQ(platform::desktop::drag_out::state().paths, std::vector<fs::path>{folder / "plan final.md"});
          // A little move over the target so it hears a position to accept.
          EXPECT_TRUE(pointer({"mousemove", "1210", "210"}));
          ++step;
        }
        break;
      case 6:
        if (auto seen = platform::desktop::drag_out::progress(); seen && seen->accepted) {
          EXPECT_TRUE(pointer({"mouseup", "1"}));
          ++step;
        }
        break;
      case 7:
        if (!dropped.empty() && !platform::desktop::drag_out::state().dragging) {
          EXPECT_EQ(dropped[0], std::vector<std::string>{(folder / "plan final.md").string()});
          EXPECT_EQ(platform::desktop::drag_out::last_outcome(), platform::desktop::xdnd_source::Outcome::Dropped);
          // Nothing was moved inside the tree.
          EXPECT_TRUE(fs::exists(folder / "plan final.md"));
          glfwDestroyWindow(other);
          other = nullptr;
          platform::window::raw_input::request_close();
          ++step;
        }
        break;
      default: break;
    }
    if (step < 8 && std::chrono::steady_clock::now() - step_start > std::chrono::seconds(60)) {
      ADD_FAILURE() << "step " << step << " never came";
      (void)pointer({"mouseup", "1"});
      platform::window::raw_input::request_close();
      step = 99;
    }
    return true;  // a step that never comes is caught above, after 60 s
  };
  Launch launch;
  launch.size = {{900, 700}};
  EXPECT_EQ(run(launch, hooks), 0);
  platform::log::set_sink(nullptr);
  EXPECT_EQ(step, 8);
  for (const std::string& line : logged) EXPECT_FALSE(line.starts_with("Could not start the drag")) << line;
}

}  // namespace
}  // namespace tarnwick::app
