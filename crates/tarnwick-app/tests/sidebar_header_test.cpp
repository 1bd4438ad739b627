// A project's header row in Workspace frames: a click folds and unfolds the
// block, "+" opens a new session without folding, a press on "+" that turns
// into a drag moves nothing, and the actions button opens the project's
// actions menu, whose "Metrics" toggles the metrics panel.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>
#include <vector>

#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

#include "workspace_fixture.hpp"

namespace tarnwick::app::frame_test {
namespace {

class ProjectHeader : public WorkspaceFrame {
 protected:
  void SetUp() override {
    WorkspaceFrame::SetUp();
    tarnwick_core::model::Project p;
    p.id = "p2";
    p.name = "second";
    p.path = tmp_.path();
    ws_->store.state.projects.push_back(p);
    ASSERT_TRUE(ws_->store.write_state(false));
    frame();
    ImGui::SetWindowPos("test", ImVec2(0, 0));
    ImGui::SetWindowSize("test", ImVec2(1200, 900));
    for (int i = 0; i < 3; ++i) frame();
  }
  static ImGuiWindow* sidebar() { return child_window("sidebar"); }
  // The id of a widget of the project's header scope.
  static ImGuiID id_of(const char* project, const char* name) {
    return ImHashStr(name, 0, sidebar()->GetID(project));
  }
  // The first point, walking down the sidebar's middle and then along that
  // row, where the widget `name` of the project is hovered.
  std::optional<ImVec2> find(const char* project, const char* name) {
    ImGuiWindow* w = sidebar();
    if (!w) return std::nullopt;
    const ImGuiID header = id_of(project, "header"), wanted = id_of(project, name);
    for (float y = w->Pos.y + 2; y < w->Pos.y + w->Size.y; y += 3) {
      ImGui::GetIO().MousePos = ImVec2(w->Pos.x + w->Size.x / 2, y);
      frame();
      if (GImGui->HoveredId != header) continue;
      if (wanted == header) return ImGui::GetIO().MousePos;
      for (float x = w->Pos.x + 2; x < w->Pos.x + w->Size.x; x += 2) {
        ImGui::GetIO().MousePos = ImVec2(x, y);
        frame();
        frame();
        if (GImGui->HoveredId == wanted) return ImGui::GetIO().MousePos;
      }
      return std::nullopt;
    }
    return std::nullopt;
  }
  void click(ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    frame();
    io.MouseDown[ImGuiMouseButton_Left] = true;
    frame();
    io.MouseDown[ImGuiMouseButton_Left] = false;
    frame();
  }
};

TEST_F(ProjectHeader, AClickFoldsTheBlockAndAnotherUnfoldsIt) {
  const auto header = find("p1", "header");
  ASSERT_TRUE(header);
  ImGuiWindow* w = sidebar();
  const ImGuiID fold = w->GetID("p1");
  auto open = [&] { return w->StateStorage.GetBool(ImHashStr("fold", 0, fold), true); };
  EXPECT_TRUE(open()) << "blocks start open";
  click(*header);
  EXPECT_FALSE(open());
  for (int i = 0; i < 60; ++i) frame();  // the fold animation settles (its clock is ImGui's)
  click(*header);
  EXPECT_TRUE(open());
  EXPECT_FALSE(ws_->dialog) << "folding chooses no action";
}

TEST_F(ProjectHeader, PlusOpensANewSessionWithoutFolding) {
  const auto plus = find("p2", "new-session");
  ASSERT_TRUE(plus) << "the row under the pointer shows +";
  click(*plus);
  EXPECT_TRUE(ws_->dialog) << "the new-session dialog opens";
  EXPECT_TRUE(sidebar()->StateStorage.GetBool(ImHashStr("fold", 0, sidebar()->GetID("p2")), true));
}

TEST_F(ProjectHeader, APressOnPlusThatDragsMovesNoProject) {
  const auto plus = find("p1", "new-session");
  ASSERT_TRUE(plus);
  const auto before = written();
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = *plus;
  frame();
  io.MouseDown[ImGuiMouseButton_Left] = true;
  frame();
  for (int i = 1; i <= 10; ++i) {
    io.MousePos = ImVec2(plus->x, plus->y + float(i) * 12);
    frame();
  }
  io.MouseDown[ImGuiMouseButton_Left] = false;
  frame();
  frame();
  EXPECT_EQ(written(), before);
  EXPECT_EQ(ws_->store.state.projects[0].id, "p1");
}

TEST_F(ProjectHeader, TheActionsMenuTogglesTheMetricsPanel) {
  const auto actions = find("p1", "actions");
  ASSERT_TRUE(actions) << "the row under the pointer shows the actions button";
  const bool shown = ws_->metrics_shown;
  click(*actions);
  ImGuiWindow* menu = nullptr;
  for (ImGuiWindow* w : GImGui->Windows) {
    if (w->Active && (w->Flags & ImGuiWindowFlags_Popup)) menu = w;
  }
  ASSERT_NE(menu, nullptr) << "the actions menu is open";
  // Walk down the menu until its "Metrics" entry is hovered, then click it.
  const ImGuiID metrics = menu->GetID("Metrics");
  std::optional<ImVec2> entry;
  for (float y = menu->Pos.y + 2; y < menu->Pos.y + menu->Size.y && !entry; y += 2) {
    ImGui::GetIO().MousePos = ImVec2(menu->Pos.x + 20, y);
    frame();
    if (GImGui->HoveredId == metrics) entry = ImGui::GetIO().MousePos;
  }
  ASSERT_TRUE(entry);
  click(*entry);
  EXPECT_EQ(ws_->metrics_shown, !shown);
}

}  // namespace
}  // namespace tarnwick::app::frame_test
