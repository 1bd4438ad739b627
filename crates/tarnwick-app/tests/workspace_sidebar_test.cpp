// The sidebar's session list in headless frames: rows out of sight keep
// their place without being drawn, so the list is as long as when every row
// is drawn, and the rows that come into sight are drawn. (What the skipping
// saves is measured in bench/workspace_bench.cpp.)

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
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
#include <tarnwick_app/workspace/dialogs.hpp>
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
    // A mode chosen: no first-run chooser lies over the sidebar.
    store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;
    store.state.settings.telemetry = false;  // the usage notice stays shut
    // No map built in the background: its badge would change the sidebar
    // whenever the build happens to end.
    store.state.settings.knowledge_base = false;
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
      ImGui::SetWindowSize(ImVec2(900, 540));  // room for as many rows as without the mode button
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
  frame();  // the blocks in sight are drawn, the others below take the height of the same shape's
  ImGuiWindow* sidebar = sidebar_window();
  const float full_height = laid_out_height(sidebar);
  // A window of rows holds a few hundred vertices, the 200 blocks many thousands.
  const int every_block = 50000;
  EXPECT_LT(drawn_vertices(sidebar), every_block / 10) << "the first frame lays out only the blocks in sight";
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

// Under a modal dialog the sidebar is put back as last drawn in most frames
// and drawn anew in the others: a change of the store shows within a few
// frames, the picture holds between, and with the dialog closed the sidebar
// is drawn every frame again.
TEST_F(WorkspaceSidebar, UnderADialogTheSidebarIsPutBackAndShowsAChangeSoon) {
  load(3);
  platform::window::motion::reset_all();  // no fold still moving from an earlier test's frames
  frame();
  frame();
  // The first status report marks every row whenever it lands: counting
  // starts after it, so nothing arrives in the background while it goes on.
  for (int i = 0; i < 4000 && ws_->statuses.size() < 3; ++i) {
    frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(ws_->statuses.size(), 3u);
  frame();
  frame();
  // The side panel's child window (the projects' list lies in its card).
  auto panel = [] {
    ImGuiWindow* list = sidebar_window();
    return list && list->ParentWindow ? list->ParentWindow->ParentWindow : nullptr;
  };
  auto list_drawn = [] {
    ImGuiWindow* list = sidebar_window();
    return list && list->LastFrameActive == ImGui::GetFrameCount();
  };
  ASSERT_NE(panel(), nullptr);
  ws_->ask_new_session("p1");
  ASSERT_TRUE(ws_->dialog);
  for (int i = 0; i < 4; ++i) frame();  // the dialog is on screen, the sidebar drawn twice alike
  std::vector<int> vertices;
  int drawn = 0;
  for (int i = 0; i < 12; ++i) {
    frame();
    drawn += list_drawn() ? 1 : 0;
    vertices.push_back(panel()->DrawList->VtxBuffer.Size);
  }
  ASSERT_TRUE(ws_->dialog);
  EXPECT_GE(drawn, 2);
  EXPECT_LE(drawn, 3);
  EXPECT_EQ(std::count(vertices.begin(), vertices.end(), vertices.front()), 12) << "put back as drawn";

  // A session renamed while the dialog is open shows within six frames.
  ws_->store.state.sessions[0].name = "a session with a much longer name";
  int shown_after = -1;
  for (int i = 0; i < 8 && shown_after < 0; ++i) {
    frame();
    if (panel()->DrawList->VtxBuffer.Size > vertices.front()) shown_after = i + 1;
  }
  EXPECT_GE(shown_after, 1);
  EXPECT_LE(shown_after, 6);
  const int renamed = panel()->DrawList->VtxBuffer.Size;
  for (int i = 0; i < 6; ++i) {
    frame();
    EXPECT_EQ(panel()->DrawList->VtxBuffer.Size, renamed) << i;
  }

  ws_->dialog.reset();
  frame();
  for (int i = 0; i < 4; ++i) {
    frame();
    EXPECT_TRUE(list_drawn()) << i;
  }
}

}  // namespace
}  // namespace tarnwick::app

namespace tarnwick::app {
namespace {

// The grid entries of the session menu: add and remove, the card's size
// (saved even for a session outside the grid), the full grid and back.
TEST_F(WorkspaceSidebar, GridEntriesChangeTheGridAndShowTheFullGrid) {
  load(2);
  const std::string a = ws_->store.state.sessions[0].id, b = ws_->store.state.sessions[1].id;
  using tarnwick_core::grid::CardSpan;
  auto members = [&] {
    std::vector<std::pair<std::string, CardSpan>> out;
    for (const auto& m : ws_->store.state.grid.members) out.emplace_back(m.session_id, m.span);
    return out;
  };
  ws_->handle_sidebar(sidebar::SetInGrid{a, true});
  ws_->handle_sidebar(sidebar::SetInGrid{a, true});
  EXPECT_EQ(members(), (std::vector<std::pair<std::string, CardSpan>>{{a, CardSpan::One}}));
  ws_->handle_sidebar(sidebar::SetCardSpan{a, CardSpan::Large});
  ws_->handle_sidebar(sidebar::SetCardSpan{b, CardSpan::Wide});
  EXPECT_EQ(members(), (std::vector<std::pair<std::string, CardSpan>>{{a, CardSpan::Large}}));
  ws_->writer->flush();
  auto stored = tarnwick_core::store::read_state(ws_->store.path);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->grid.members.size(), 1u);
  EXPECT_EQ(stored->grid.members[0].span, CardSpan::Large) << "the grid is written";

  // The full grid adds the session once, shows the grid and selects it.
  ws_->handle_sidebar(sidebar::FocusInGrid{b});
  EXPECT_EQ(ws_->main_mode, tarnwick_core::ui_state::MainMode::Grid);
  EXPECT_EQ(ws_->maximized, b);
  EXPECT_EQ(ws_->selected_id, b);
  EXPECT_EQ(members().size(), 2u);
  ws_->handle_sidebar(sidebar::FocusInGrid{a});
  EXPECT_EQ(ws_->maximized, a);
  EXPECT_EQ(members().size(), 2u) << "no member twice";
  // On the session shown full it only restores the grid.
  ws_->handle_sidebar(sidebar::FocusInGrid{a});
  EXPECT_EQ(ws_->maximized, std::nullopt);
  EXPECT_EQ(ws_->main_mode, tarnwick_core::ui_state::MainMode::Grid);

  ws_->handle_sidebar(sidebar::SetInGrid{a, false});
  EXPECT_EQ(members(), (std::vector<std::pair<std::string, CardSpan>>{{b, CardSpan::One}}));
}

// The new-terminal shortcut in the chat column makes no terminal.
TEST_F(WorkspaceSidebar, NewTerminalDoesNothingInTheChatColumn) {
  load(1);
  const std::string id = ws_->store.state.sessions[0].id;
  ws_->main_mode = tarnwick_core::ui_state::MainMode::Chat;
  ws_->run_shortcut_action({shortcuts::ShortcutAction::Variant::NewTerminal, id});
  EXPECT_EQ(ws_->store.state.sessions.size(), 1u);
  EXPECT_FALSE(ws_->dialog.has_value());
  EXPECT_FALSE(ws_->notice.has_value());
  EXPECT_FALSE(ws_->opening(id));
}

}  // namespace
}  // namespace tarnwick::app
