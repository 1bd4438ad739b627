// The sidebar's session list in headless frames: rows out of sight keep
// their place without being drawn, so the list is as long as when every row
// is drawn, and the rows that come into sight are drawn. (What the skipping
// saves is measured in bench/workspace_bench.cpp.)

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "imgui_headless.hpp"
#include <platform/window/motion.hpp>
#include "temp_home.hpp"
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/store/store.hpp>

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;

// The sidebar's scrolling list of projects in the last frame.
ImGuiWindow* sidebar_window() {
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
    if (std::string_view(w->Name).find("/sidebar_") != std::string_view::npos &&
        std::string_view(w->Name).find("/projects_") != std::string_view::npos) return w;
  }
  return nullptr;
}

// The height of what the sidebar laid out in the last frame.
float laid_out_height(ImGuiWindow* w) { return w->DC.CursorMaxPos.y - w->DC.CursorStartPos.y; }

// Vertices the sidebar drew in the last frame.
int drawn_vertices(ImGuiWindow* w) { return w->DrawList->VtxBuffer.Size; }

class WorkspaceSidebar : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "TMUX_TMPDIR", "TARNWICK_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("HOME", tmp_.path().c_str(), 1);
    setenv("TMUX_TMPDIR", tmp_.path().c_str(), 1);
    setenv("TARNWICK_HOME", (tmp_.path() / "state").c_str(), 1);
    setenv("XDG_DATA_HOME", (tmp_.path() / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (tmp_.path() / "logs").c_str(), 1);
  }
  void TearDown() override {
    ws_.reset();
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  // `count` sessions spread over `projects` projects, and a Workspace loaded from them.
  void load(int count, int projects = 1) {
    tarnwick_core::store::Store store;
    store.path = tmp_.path() / "state" / "state.json";
    fs::create_directories(store.path.parent_path());
    store.state.projects.push_back({.id = "p1", .name = "site", .path = tmp_.path()});
    for (int p = 2; p <= projects; ++p) {
      store.state.projects.push_back({.id = fmt::format("p{}", p), .name = fmt::format("site {}", p), .path = tmp_.path()});
    }
    for (int i = 0; i < count; ++i) {
      tarnwick_core::model::Session s;
      s.id = fmt::format("{:08x}-0000-4000-8000-{:012x}", 0x10000000 + i, i);
      s.project_id = fmt::format("p{}", i % projects + 1);
      s.name = fmt::format("session {}", i);
      s.cwd = tmp_.path();
      s.tmux_name = tarnwick_core::model::tmux_name_for(s.id);
      s.created_at = s.updated_at = "2025-01-31T12:00:00.000000000Z";
      store.state.sessions.push_back(s);
    }
    ASSERT_TRUE(store.write_state(false));
    auto loaded = Workspace::load(std::nullopt);
    ASSERT_TRUE(loaded) << loaded.error();
    ws_.emplace(std::move(*loaded));
    ws_->detect_request = false;
  }
  // The vertices of a sidebar without sessions (its frame and buttons); 0 when it is not found.
  int vertices_without_rows() {
    load(0);
    frame();
    frame();  // the list exists from the second frame
    // The cloud machines' section below the projects is shut: its note and
    // button are no rows (with rows it lies out of sight).
    if (ImGuiWindow* w = sidebar_window()) {
      w->StateStorage.SetBool(ImHashStr("open", 0, ImHashStr("cloud-section", 0, w->ID)), false);
    }
    platform::window::motion::reset_all();  // the fold shuts at once
    frame();
    frame();
    const int vertices = sidebar_window() ? drawn_vertices(sidebar_window()) : 0;
    ws_.reset();
    return vertices;
  }
  void frame() {
    imgui_.frame(0.016f, [&] {
      ImGui::SetWindowSize(ImVec2(900, 500));
      ws_->ui(false, std::nullopt, false);
    });
  }

  tw_test::TempHome tmp_;
  tw_test::HeadlessImGui imgui_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::optional<Workspace> ws_;
};

// Heights are compared within 2 points: ImGui floors the cursor per line,
// while a row's height drifting by a point would add up over the list. Drawn
// rows are told by the vertices they add to a sidebar without sessions.
TEST_F(WorkspaceSidebar, RowsOutOfSightKeepTheirPlaceUndrawn) {
  const int no_rows = vertices_without_rows();
  ASSERT_GT(no_rows, 0);

  load(300);
  frame();  // every row is drawn once and its height kept
  ImGuiWindow* sidebar = sidebar_window();
  const float full_height = laid_out_height(sidebar);
  EXPECT_GT(full_height, sidebar->Size.y * 10) << "the list should reach far below the window";
  frame();
  sidebar = sidebar_window();
  EXPECT_NEAR(laid_out_height(sidebar), full_height, 2);
  EXPECT_GT(drawn_vertices(sidebar), no_rows + 400) << "the rows in sight are drawn";

  // Scrolled to its end, the list is as long and the last rows are drawn.
  sidebar->Scroll.y = sidebar->ScrollMax.y;
  frame();
  frame();
  sidebar = sidebar_window();
  EXPECT_GT(sidebar->Scroll.y, full_height / 2);
  EXPECT_NEAR(laid_out_height(sidebar), full_height, 2);
  EXPECT_GT(drawn_vertices(sidebar), no_rows + 400) << "the rows in sight are drawn";
}

// Many projects: the blocks out of sight are stepped over together, the list
// keeps its length and the blocks in sight are drawn, also after a change of
// the store regroups the rows.
TEST_F(WorkspaceSidebar, ProjectBlocksOutOfSightAreSteppedOver) {
  const int no_rows = vertices_without_rows();
  ASSERT_GT(no_rows, 0);

  load(400, 200);
  frame();  // every block is drawn once and its height kept
  ImGuiWindow* sidebar = sidebar_window();
  const float full_height = laid_out_height(sidebar);
  // A window of rows holds a few hundred vertices, the 200 blocks many thousands.
  const int every_block = 50000;
  EXPECT_GT(full_height, sidebar->Size.y * 20) << "the list should reach far below the window";
  frame();
  sidebar = sidebar_window();
  EXPECT_NEAR(laid_out_height(sidebar), full_height, 2);
  EXPECT_LT(drawn_vertices(sidebar), every_block / 10) << "only the blocks in sight are drawn";

  // In the middle, and at the end, the list is as long and the blocks there are drawn.
  for (const float part : {0.5f, 1.0f}) {
    sidebar->Scroll.y = std::floor(sidebar->ScrollMax.y * part);
    frame();
    frame();
    sidebar = sidebar_window();
    EXPECT_GT(sidebar->Scroll.y, full_height * part / 2);
    EXPECT_NEAR(laid_out_height(sidebar), full_height, 2) << part;
    EXPECT_GT(drawn_vertices(sidebar), no_rows + 400) << part;
    EXPECT_LT(drawn_vertices(sidebar), every_block / 10) << part;
  }

  // A project moved to the front regroups the rows; the kept heights follow their projects.
  auto& projects = ws_->store.state.projects;
  std::rotate(projects.begin(), projects.end() - 1, projects.end());
  frame();
  frame();
  sidebar = sidebar_window();
  EXPECT_NEAR(laid_out_height(sidebar), full_height, 2);
  EXPECT_GT(drawn_vertices(sidebar), no_rows + 400);
  EXPECT_LT(drawn_vertices(sidebar), every_block / 10);
}

}  // namespace
}  // namespace tarnwick::app
