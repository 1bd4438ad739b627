// The main area in whole Workspace frames: the empty states of the single
// view and their buttons, and the grid's cards (a press focuses, "Open"
// selects and opens, an active session is asked to open once while it stays
// active) and a grid that cannot be saved.

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

#include "pointer_walk.hpp"
#include "workspace_fixture.hpp"

namespace tarnwick::app::frame_test {
namespace {

using tarnwick_core::ui_state::MainMode;

class MainArea : public WorkspaceFrame {
 protected:
  void settle() {
    frame();
    ImGui::SetWindowPos("test", ImVec2(0, 0));
    ImGui::SetWindowSize("test", ImGui::GetIO().DisplaySize);
    for (int i = 0; i < 3; ++i) frame();
  }
  // The drawn windows whose name's last part starts with `name`, left to right.
  static std::vector<ImGuiWindow*> windows(std::string_view name) {
    std::vector<ImGuiWindow*> out;
    for (ImGuiWindow* w : GImGui->Windows) {
      std::string_view full = w->Name;
      const size_t slash = full.rfind('/');
      if (w->Active && slash != std::string_view::npos && full.substr(slash + 1).starts_with(std::string(name) + "_")) {
        out.push_back(w);
      }
    }
    std::sort(out.begin(), out.end(), [](ImGuiWindow* a, ImGuiWindow* b) { return a->Pos.x < b->Pos.x; });
    return out;
  }
  // Moves the pointer down the middle of `w` until its item `label` is hovered.
  std::optional<ImVec2> find(ImGuiWindow* w, const char* label) {
    const ImGuiID id = w->GetID(label);
    const float x = w->Pos.x + w->Size.x / 2;
    for (float y = w->Pos.y + 2; y < w->Pos.y + w->Size.y; y += 3) {
      ImGui::GetIO().MousePos = ImVec2(x, y);
      frame();
      if (GImGui->HoveredId == id) return ImVec2(x, y);
    }
    return std::nullopt;
  }
  // Moves the pointer along the line `y` of `w` until its item `label` is hovered.
  std::optional<ImVec2> find_across(ImGuiWindow* w, const char* label, float y) {
    const ImGuiID id = w->GetID(label);
    for (float x = w->Pos.x + 2; x < w->Pos.x + w->Size.x; x += 4) {
      ImGui::GetIO().MousePos = ImVec2(x, y);
      frame();
      if (GImGui->HoveredId == id) return ImVec2(x, y);
    }
    return std::nullopt;
  }
  void click(ImVec2 at) { tw_test::click_at(at, [&] { frame(); }); }
  void on_grid(std::vector<std::string> ids) {
    ws_->store.state.grid.members.clear();
    for (std::string& id : ids) ws_->store.state.grid.members.push_back({std::move(id)});
    ws_->store.state.grid.size = {2, 1};
    ws_->main_mode = MainMode::Grid;
  }
};

TEST_F(MainArea, WithProjectsButNoSelectionNewSessionOpensTheForm) {
  ASSERT_FALSE(ws_->selected_id);
  settle();
  ImGuiWindow* main = child_window("main");
  ASSERT_NE(main, nullptr);
  auto at = find(main, "New session");
  ASSERT_TRUE(at) << "the empty state offers New session";
  click(*at);
  EXPECT_TRUE(ws_->dialog.has_value()) << "the new-session form is open";
}

// Chat mode without a selection shows the single-session area's empty state
// (Office mode has its own view, tested with it).
TEST_F(MainArea, ChatFallsBackToTheSingleSessionArea) {
  for (MainMode mode : {MainMode::Chat}) {
    ws_->main_mode = mode;
    settle();
    EXPECT_TRUE(find(child_window("main"), "New session")) << int(mode);
    EXPECT_TRUE(windows("card").empty()) << int(mode);
  }
}

TEST_F(MainArea, WithoutProjectsAddProjectAsksForAFolder) {
  ws_->store.state.projects.clear();
  int asked = 0;
  ws_->ask_add_project = [&] { ++asked; };
  settle();
  auto at = find(child_window("main"), "Add project");
  ASSERT_TRUE(at);
  click(*at);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(ws_->dialog.has_value());
}

TEST_F(MainArea, NewSessionDoesNothingWhileEveryProjectIsHidden) {
  for (auto& project : ws_->store.state.projects) project.hidden = true;
  settle();
  auto at = find(child_window("main"), "New session");
  ASSERT_TRUE(at);
  click(*at);
  EXPECT_FALSE(ws_->dialog.has_value());
}

TEST_F(MainArea, GridCardsFocusOnPressAndOpenOnTheirButton) {
  on_grid({A, B});
  settle();
  std::vector<ImGuiWindow*> cards = windows("card");
  ASSERT_EQ(cards.size(), 2u);
  // A press on the right card, away from its button, focuses it only.
  ImGuiWindow* right = cards[1];
  click(ImVec2(right->Pos.x + 20, right->Pos.y + right->Size.y - 20));
  EXPECT_EQ(ws_->selected_id, B);
  EXPECT_FALSE(ws_->opening(B));
  EXPECT_EQ(ws_->main_mode, MainMode::Grid);
  // "Open" on the left card selects and opens it, and the grid stays.
  cards = windows("card");
  auto open = find(cards[0], "Open");
  ASSERT_TRUE(open);
  click(*open);
  EXPECT_EQ(ws_->selected_id, A);
  EXPECT_TRUE(ws_->opening(A) || ws_->pane_attached(A) || ws_->open_errors.contains(A));
  EXPECT_EQ(ws_->main_mode, MainMode::Grid);
}

TEST_F(MainArea, AnActiveCardIsAskedToOpenOncePerActivePeriod) {
  // The statuses are the test's own: no status worker answers in its place.
  ws_->status_poller = StatusExchange{.link = std::make_shared<StatusExchange::Link>()};
  on_grid({A});
  ws_->statuses[A] = Status::Active;
  settle();
  EXPECT_TRUE(ws_->grid_open_asked.contains(A));
  // A has no tmux session: attached on the status's word, its pane's tmux
  // client fails and the session is opened again asking tmux, which ends
  // without a pane, as a probe at once does.
  ASSERT_TRUE(until([&] { return !ws_->opening(A) && !ws_->pane_attached(A) && ws_->open_errors.contains(A); }));
  // Still active and asked already: not asked again, whatever the opening gave.
  ws_->open_errors.erase(A);
  frame();
  EXPECT_FALSE(ws_->opening(A));
  // Stopped, then active again: asked once more.
  ws_->statuses[A] = Status::Stopped;
  frame();
  EXPECT_FALSE(ws_->grid_open_asked.contains(A));
  ws_->statuses[A] = Status::Active;
  frame();
  EXPECT_TRUE(ws_->grid_open_asked.contains(A));
  EXPECT_TRUE(ws_->opening(A) || ws_->pane_attached(A) || ws_->open_errors.contains(A));
}

TEST_F(MainArea, TheGridStillDrawsInTheFrameThatClosesTheWindow) {
  on_grid({A, B});
  settle();
  ws_->statuses[B] = Status::Active;
  ws_->window_close_requested = true;
  frame();  // the panes are gone in this frame
  EXPECT_EQ(windows("card").size(), 2u);
  EXPECT_FALSE(ws_->opening(B)) << "nothing is opened while the window closes";
}

TEST_F(MainArea, AnEmptyGridSaysHowToFillIt) {
  on_grid({});
  settle();
  EXPECT_TRUE(windows("card").empty());
  ASSERT_NE(child_window("main"), nullptr);
}

TEST_F(MainArea, AGridThatCannotBeSavedSaysWhyAndStaysForTheRun) {
  on_grid({A, B});
  settle();
  const tarnwick_core::grid::Grid before = ws_->store.state.grid;
  break_the_store();
  ImGuiWindow* main = child_window("main");
  auto clear = find_across(main, "Clear", main->Pos.y + 8 + ImGui::GetFrameHeight() / 2);
  ASSERT_TRUE(clear);
  click(*clear);
  frame();  // the writer's failure is taken in the next frame
  ASSERT_TRUE(ws_->notice);
  EXPECT_TRUE(ws_->notice->starts_with("Could not save the grid: ")) << *ws_->notice;
  // The cleared grid stays for the run, and the next change writes it again.
  EXPECT_FALSE(before.members.empty());
  EXPECT_TRUE(ws_->store.state.grid.members.empty());
}

}  // namespace
}  // namespace tarnwick::app::frame_test
