// Files of another program dropped on the explorer in the real window at an
// interface zoom of 150 % (under xvfb-run, on an X server of its own): a
// small XDND source drags a file with the X server's own pointer onto the
// last folder of the sidebar's Files tab, and the drop asks to copy it into
// that folder, the one under the pointer, not into another.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <platform/desktop/xdnd_source.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/store/store.hpp>

#include "private_x.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "workspace_fixture.hpp"
#include "window_driver.hpp"
#include "window_shots.hpp"

// Writes a project folder and a saved state under a temporary home, then runs the app through a
// road of steps, each an action and the condition awaited after it. The steps share `own`, `drag`
// and `target` by reference: the third sets the last two and the later ones read them, so the
// order is fixed. The button goes down before the drag starts and comes up only once the hover
// place has been checked. What counts in the end is the folder named in the import dialog, and
// that the source's drag has finished.
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
namespace xdnd = platform::desktop::xdnd_source;
using window_shots::Step;

constexpr const char* PROJECT = "0000aaaa-0000-4000-8000-00000000000d";
constexpr const char* SESSION = "aaaaaaaa-4444-4444-8444-444444444444";

// Puts the program's name in front, so callers pass only the subcommand and its arguments. True
// when the tool call gave a value back.
bool xdo(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return tw_test::window_driver::tool(argv).has_value();
}

TEST(ExplorerDropZoomWindow, AFileDroppedAt150PercentGoesIntoTheFolderUnderThePointer) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "needs a display (run under xvfb-run)";
  if (!tw_test::window_driver::tool({"xdotool", "version"})) FAIL() << "xdotool is missing (scripts/deps installs xdotool)";
  tw_test::PrivateX display("1600x1000x24");
  if (!display.ok()) GTEST_FAIL() << "Xvfb did not start";
  tw_test::TempHome home;
  tw_test::ScopedEnv env;
  env.set(tw_test::window_folders(home.path()));
  const fs::path folder = fs::canonical(home.path()) / "notes";
  // `src` comes last by name, with four folders before it. A pointer place wrong by the zoom
  // factor is further off the lower the row lies, so it would hit another row here sooner than at
  // `alpha`.
  for (const char* name : {"alpha", "beta", "docs", "gamma", "src"}) fs::create_directories(folder / name);
  std::ofstream(folder / "readme.txt") << "notes\n";
  const fs::path outside = fs::canonical(home.path()) / "elsewhere" / "brought in.txt";
  fs::create_directories(outside.parent_path());
  std::ofstream(outside) << "from another program\n";

  tarnwick_core::store::Store store = frame_test::development_store(home.path() / "tarnwick" / "state.json");
  store.state.settings.file_explorer = true;
  store.state.settings.zoom_percent = 150;
  frame_test::add_project(store.state, PROJECT, "notes", folder);
  frame_test::add_session(store.state, SESSION, PROJECT, "Sort the notes", folder);
  ASSERT_TRUE(store.write_state(false));

  auto link = xdnd::Link::open(display.display());
  ASSERT_TRUE(link) << link.error();
  // Lives outside the road because one step starts it and later ones read its progress. Declared
  // after `link`, on which it is started, so it is destroyed first.
  std::unique_ptr<xdnd::Drag> drag;
  GLFWwindow* own = nullptr;
  ImVec2 target;
  const std::vector<Step> road = {
      {"the window at the screen's corner at 150 %, the Files tab shown",
       [&](Workspace& ws) {
         own = glfwGetCurrentContext();
         glfwSetWindowPos(own, 0, 0);
         EXPECT_TRUE(xdo({"windowfocus", "--sync", std::to_string(glfwGetX11Window(own))}));
         ws.select_session(SESSION);
         ws.left_tab = tarnwick_core::ui_state::LeftTab::Files;
       },
       [](Workspace& ws) {
         // 150 / 100 is exactly 1.5 in binary, so comparing floats with `==` is sound. Both rows
         // must have a rectangle before the next steps aim at one.
         return ws.zoom_factor() == 1.5f && ws.explorer && ws.explorer->row_rect("src") && ws.explorer->row_rect("readme.txt");
       }},
      {"the button held outside the window", [&](Workspace&) {
         // Pressed at a place away from the window, so the app sees no press of its own on a row
         // and starts no drag of its own rows.
         display.move(1400, 900);
         display.button(true);
       }, [](Workspace&) { return true; }},
      {"another program drags its file onto the last folder",
       [&](Workspace& ws) {
         auto started = xdnd::Drag::start(**link, xdnd::Request{.paths = {outside}, .show_icons = false});
         ASSERT_TRUE(started) << started.error();
         drag = std::move(*started);
         const ImRect row = *ws.explorer->row_rect("src");
         // Whole pixels, as the pointer can stand on no others: a row from x 12.5 gives 52, not
         // 52.5. The window is at 0,0, so the same numbers serve as screen position and as the
         // place expected in the window.
         target = ImVec2(int(row.Min.x + 40), int((row.Min.y + row.Max.y) / 2));
         display.move(int(target.x), int(target.y));
       },
       [&](Workspace& ws) { return drag->progress().accepted && ws.explorer->drop_hover; }},
      {"the pointer's place during the drag is the folder's",
       [&](Workspace& ws) {
         ASSERT_TRUE(ws.explorer->drop_hover);
         // 1.5 pixels leave room for rounding but not for a zoom mistake: x 60 divided by 1.5
         // would be 40, twenty pixels off.
         EXPECT_NEAR(ws.explorer->drop_hover->x, target.x, 1.5f);
         EXPECT_NEAR(ws.explorer->drop_hover->y, target.y, 1.5f);
         EXPECT_TRUE(save_screenshot(window_shots::folder() / "explorer-drop-150.png"));
         // The release is the drop itself, so it follows the checks that need the drag still
         // hovering.
         display.button(false);
       },
       [](Workspace& ws) {
         const auto& d = ws.explorer->dialog();
         return d && std::holds_alternative<explorer::ConfirmImport>(*d);
       }},
      {"the drop asks to copy into that folder",
       [&](Workspace& ws) {
         const auto& asked = std::get<explorer::ConfirmImport>(*ws.explorer->dialog());
         EXPECT_EQ(asked.dest, "src");
         EXPECT_EQ(asked.sources, std::vector<fs::path>{outside});
       },
       [&](Workspace&) { return drag->finished(); }},
  };
  int waited = 0;
  // The result must equal the road's length, here 5, so a road that stops early fails the test.
  EXPECT_EQ(window_shots::run_road(road, Launch{}, waited, [&] { display.button(false); }), road.size());
}

}  // namespace
}  // namespace tarnwick::app
