// The file explorer's tree in the real window (under xvfb-run, on an X
// server of its own) at 1280 × 720 and at the window's smallest size, on a
// folder thirteen levels deep with many files named beyond ASCII, in the
// sidebar and in the right panel: every row's text is drawn inside the
// tree's frame, at the top and once the wheel has scrolled it to the end,
// where the last row is shown whole (read from the frame's draw lists).
// Screenshots go to <build>/screenshots/explorer-frame-*.png to be looked at.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <platform/process.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/explorer/explorer_state.hpp>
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
using tw_test::DrawnRun;
using window_shots::Step;

constexpr const char* PROJECT = "0000aaaa-0000-4000-8000-00000000000a";
constexpr const char* SESSION = "aaaaaaaa-1111-4111-8111-111111111111";
constexpr int LEVELS = 13;
constexpr int FILES = 40;

bool git(const fs::path& dir, std::vector<std::string> args) {
  platform::process::Command c;
  c.argv = {"git", "-C", dir.string()};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.env_set = {{"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@example.com"}, {"GIT_COMMITTER_NAME", "t"},
               {"GIT_COMMITTER_EMAIL", "t@example.com"}};
  c.timeout = std::chrono::seconds(60);
  auto r = platform::process::run(c);
  return r && r->ok();
}

std::string level_name(int n) { return fmt::format("Ebene {:02} 层级 🌲", n); }
std::string file_name(int n) { return fmt::format("Datei {:02} 文件 📄.txt", n); }

// The tree's child window, as the last frame drew it.
const ImGuiWindow* tree_window() {
  for (const ImGuiWindow* w : GImGui->Windows)
    if (w->Active && !w->Hidden && std::string_view(w->Name).find("explorer-tree") != std::string_view::npos) return w;
  return nullptr;
}

// Every text the tree drew, clipped away or not: a row drawn over the
// frame's edge counts as drawn.
std::vector<DrawnRun> tree_runs(const ImGuiWindow* tree) {
  ImDrawList* lists[] = {tree->DrawList};
  ImDrawData data;
  data.Valid = true;
  data.CmdLists = lists;
  data.CmdListsCount = 1;
  return platform::window::drawn_text::runs(&data, false);
}

// The frame a user sees the tree in: its child window, within the window
// that holds it.
ImRect tree_frame(const ImGuiWindow* tree) {
  ImRect frame = tree->Rect();
  for (const ImGuiWindow* up = tree->ParentWindow; up; up = up->ParentWindow) frame.ClipWith(up->InnerClipRect);
  return frame;
}

void expect_rows_inside(const std::string& what, const ImGuiWindow* tree) {
  const ImRect frame = tree_frame(tree);
  int texts = 0;
  for (const DrawnRun& r : tree_runs(tree)) {
    ++texts;
    EXPECT_TRUE(r.box.Min.y >= frame.Min.y - 0.5f && r.box.Max.y <= frame.Max.y + 0.5f && r.box.Min.x >= frame.Min.x - 0.5f &&
                r.box.Max.x <= frame.Max.x + 0.5f)
        << what << ": \"" << r.text << "\" at (" << r.box.Min.x << ", " << r.box.Min.y << ")-(" << r.box.Max.x << ", "
        << r.box.Max.y << ") leaves the tree's frame (" << frame.Min.x << ", " << frame.Min.y << ")-(" << frame.Max.x
        << ", " << frame.Max.y << ")";
  }
  EXPECT_GT(texts, 5) << what << ": the tree drew too few rows";
}

// A window size and the panel the tree is shown in.
struct Case {
  int width = 0, height = 0;
  bool left = true;  ///< the sidebar's Files tab, else the right panel's
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.width << " × " << c.height << (c.left ? ", sidebar" : ", right panel"); }

class ExplorerFrameWindow : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "needs a display (run under xvfb-run)";
    env_.set(tw_test::window_folders(home_.path()));
    repo_ = fs::canonical(home_.path()) / "tiefer Baum 树";
    fs::path deep = repo_;
    tarnwick_core::explorer_state::PathSet open;
    fs::path rel;
    for (int n = 1; n <= LEVELS; ++n) {
      rel /= level_name(n);
      deep /= level_name(n);
      open.insert(rel);
    }
    fs::create_directories(deep);
    for (int n = 1; n <= FILES; ++n) std::ofstream(deep / file_name(n)) << "Inhalt " << n << " 内容\n";
    std::ofstream(repo_ / "README.md") << "# Baum 🌲\n";
    ASSERT_TRUE(git(repo_, {"init", "-q", "-b", "main"}));
    ASSERT_TRUE(git(repo_, {"add", "."}));
    ASSERT_TRUE(git(repo_, {"commit", "-q", "-m", "first"}));

    tarnwick_core::store::Store store = frame_test::development_store(home_.path() / "tarnwick" / "state.json");
    store.state.settings.file_explorer = true;
    frame_test::add_project(store.state, PROJECT, "Baum", repo_).default_branch = "main";
    frame_test::add_session(store.state, SESSION, PROJECT, "Den Baum aufräumen 🧹", repo_);
    store.state.explorer.roots[repo_] = open;
    ASSERT_TRUE(store.write_state(false));
  }
  tw_test::TempHome home_;
  fs::path repo_;
  tw_test::ScopedEnv env_;
};

// At the top and scrolled to the end by the wheel, every row lies inside
// the tree's frame.
TEST_P(ExplorerFrameWindow, EveryRowLiesInsideTheTreesFrame) {
  tw_test::PrivateX display("1600x1000x24");
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  // Plain copies: the lambdas below capture them, which clang 14 refuses
  // for structured bindings.
  const int width = GetParam().width, height = GetParam().height;
  const bool left = GetParam().left;
  const std::string size = fmt::format("{}x{}-{}", width, height, left ? "left" : "right");
  const std::size_t all_rows = 1 + LEVELS + FILES;  // README.md, the levels, the files
  std::string window;
  auto wheel_down = [&](const ImGuiWindow* tree) {
    const ImVec2 at = tree->Rect().GetCenter();
    EXPECT_TRUE(tw_test::window_driver::tool({"xdotool", "mousemove", "--window", window, std::to_string(int(at.x)),
                                              std::to_string(int(at.y)), "click", "--repeat", "5", "5"}));
  };
  std::vector<Step> road = {
      {"the tree at " + size,
       [&](Workspace& ws) {
         GLFWwindow* own = glfwGetCurrentContext();
         glfwSetWindowPos(own, 0, 0);
         window = std::to_string(glfwGetX11Window(own));
         ws.select_session(SESSION);
         if (left) ws.left_tab = tarnwick_core::ui_state::LeftTab::Files;
         else ws.right_tab = tarnwick_core::ui_state::RightTab::Files;
       },
       [&](Workspace& ws) {
         const ImGuiWindow* tree = tree_window();
         return ImGui::GetIO().DisplaySize.x == float(width) && ImGui::GetIO().DisplaySize.y == float(height) && tree &&
                ws.explorer && ws.explorer->shown_rows().size() == all_rows && tree->ScrollMax.y > 0 &&
                tw_test::drawn(level_name(1), tree_runs(tree)).has_value();
       }},
      {"every row inside at the top",
       [&](Workspace&) {
         expect_rows_inside("at the top", tree_window());
         EXPECT_TRUE(save_screenshot(window_shots::folder() / ("explorer-frame-" + size + "-top.png")));
         wheel_down(tree_window());
       },
       // The wheel goes on until the tree is at its end.
       [&](Workspace&) {
         const ImGuiWindow* tree = tree_window();
         if (!tree) return false;
         if (tree->Scroll.y < tree->ScrollMax.y) {
           wheel_down(tree);
           return false;
         }
         return tree->Scroll.y > 0;
       }},
      {"every row inside at the end",
       [&](Workspace&) {
         expect_rows_inside("scrolled to the end", tree_window());
         const auto last = tw_test::drawn("README.md", tree_runs(tree_window()));
         EXPECT_TRUE(last && tree_frame(tree_window()).Contains(last->box)) << "the last row is not shown at the end";
         EXPECT_TRUE(save_screenshot(window_shots::folder() / ("explorer-frame-" + size + "-end.png")));
       },
       [](Workspace&) { return true; }},
  };
  int waited = 0;
  EXPECT_EQ(window_shots::run_road(road, Launch{.size = std::pair{width, height}}, waited, [&] {
              if (const ImGuiWindow* tree = tree_window())
                for (const auto& r : tree_runs(tree)) std::cerr << "drawn: " << r.text << "\n";
              (void)save_screenshot(window_shots::folder() / ("explorer-frame-" + size + "-late.png"));
            }),
            road.size());
}

INSTANTIATE_TEST_SUITE_P(Sizes, ExplorerFrameWindow,
                         ::testing::Values(Case{1280, 720, true}, Case{1280, 720, false}, Case{900, 600, true},
                                           Case{900, 600, false}),
                         [](const auto& info) {
                           return fmt::format("{}x{}{}", info.param.width, info.param.height, info.param.left ? "Left" : "Right");
                         });

}  // namespace
}  // namespace tarnwick::app
