// A project's header in Workspace frames: a drop above another project
// moves it there in state.json, Escape during the drag leaves the order as
// it was; a click folds the block, "+" opens a new session without folding,
// a press on "+" that drags moves nothing, the actions button opens the
// project's actions menu (also after its press wandered off the row and
// back), and a secondary click opens the project's own menu.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

#include "workspace_fixture.hpp"

namespace tarnwick::app::frame_test {
namespace {

class ProjectDrag : public WorkspaceFrame {
 protected:
  void SetUp() override {
    WorkspaceFrame::SetUp();
    for (const char* id : {"p2", "p3"}) {
      tarnwick_core::model::Project p;
      p.id = id;
      p.name = std::string("project ") + id;
      p.path = tmp_.path();
      ws_->store.state.projects.push_back(p);
    }
    ASSERT_TRUE(ws_->store.write_state(false));
    frame();
    ImGui::SetWindowPos("test", ImVec2(0, 0));
    ImGui::SetWindowSize("test", ImVec2(1200, 900));
    for (int i = 0; i < 3; ++i) frame();
  }
  static ImGuiWindow* sidebar() {
    for (ImGuiWindow* w : GImGui->Windows) {
      if (w->Active && std::string_view(w->Name).find("/sidebar_") != std::string_view::npos &&
          std::string_view(w->Name).find("/projects_") != std::string_view::npos) return w;
    }
    return nullptr;
  }
  // Where each project's header row is hovered, walking down the sidebar.
  std::map<std::string, ImVec2> headers() {
    ImGuiWindow* w = sidebar();
    EXPECT_NE(w, nullptr);
    std::map<std::string, ImVec2> found;
    if (!w) return found;
    std::map<ImGuiID, std::string> ids;
    for (const auto& p : ws_->store.state.projects) ids[ImHashStr("header", 0, w->GetID(p.id.c_str()))] = p.id;
    const float x = w->Pos.x + w->Size.x / 2;
    for (float y = w->Pos.y + 2; y < w->Pos.y + w->Size.y; y += 3) {
      ImGui::GetIO().MousePos = ImVec2(x, y);
      frame();
      if (auto hit = ids.find(GImGui->HoveredId); hit != ids.end()) found.try_emplace(hit->second, ImVec2(x, y));
    }
    return found;
  }
  // Presses at `from` and moves the pointer to `to` in steps, holding the button.
  void drag(ImVec2 from, ImVec2 to) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = from;
    frame();
    io.MouseDown[ImGuiMouseButton_Left] = true;
    frame();
    for (int i = 1; i <= 8; ++i) {
      io.MousePos = ImVec2(from.x + (to.x - from.x) * float(i) / 8, from.y + (to.y - from.y) * float(i) / 8);
      frame();
    }
  }
  void release() {
    ImGui::GetIO().MouseDown[ImGuiMouseButton_Left] = false;
    frame();
    frame();
  }
  // The id of a widget of the project's header scope.
  static ImGuiID id_of(const char* project, const char* name) { return ImHashStr(name, 0, sidebar()->GetID(project)); }
  // The first point, walking down the sidebar's middle and then along that
  // row, where the widget `name` of the project's header is hovered.
  std::optional<ImVec2> find(const char* project, const char* name) {
    ImGuiWindow* w = sidebar();
    if (!w) return std::nullopt;
    const ImGuiID header = id_of(project, "header"), wanted = id_of(project, name);
    for (float y = w->Pos.y + 2; y < w->Pos.y + w->Size.y; y += 3) {
      ImGui::GetIO().MousePos = ImVec2(w->Pos.x + w->Size.x / 2, y);
      frame();
      if (GImGui->HoveredId != header) continue;
      // The row's top edge is found first; its buttons sit around its middle, 13 points lower.
      const float middle = y + 11;
      for (float x = w->Pos.x + 2; x < w->Pos.x + w->Size.x; x += 2) {
        ImGui::GetIO().MousePos = ImVec2(x, middle);
        frame();
        frame();
        if (GImGui->HoveredId == wanted) return ImGui::GetIO().MousePos;
      }
      return std::nullopt;
    }
    return std::nullopt;
  }
  void click(ImVec2 at) {
    drag(at, at);
    release();
  }
  // The pop-up window open in the last frame, if any.
  static ImGuiWindow* open_popup() {
    ImGuiWindow* menu = nullptr;
    for (ImGuiWindow* w : GImGui->Windows) {
      if (w->Active && (w->Flags & ImGuiWindowFlags_Popup)) menu = w;
    }
    return menu;
  }
  // Clicks the menu's entry `label`; false when the menu has none.
  bool choose(ImGuiWindow* menu, const char* label) {
    const ImGuiID wanted = menu->GetID(label);
    for (float y = menu->Pos.y + 2; y < menu->Pos.y + menu->Size.y; y += 2) {
      ImGui::GetIO().MousePos = ImVec2(menu->Pos.x + 20, y);
      frame();
      if (GImGui->HoveredId == wanted) {
        click(ImGui::GetIO().MousePos);
        return true;
      }
    }
    return false;
  }
  bool fold_open(const char* project) {
    return sidebar()->StateStorage.GetBool(ImHashStr("fold", 0, sidebar()->GetID(project)), true);
  }
  std::vector<std::string> stored_order() {
    std::vector<std::string> out;
    for (const auto& p : stored().projects) out.push_back(p.id);
    return out;
  }
};

TEST_F(ProjectDrag, ADropAboveAnotherProjectMovesItThere) {
  auto at = headers();
  ASSERT_EQ(at.size(), 3u) << "every project has a header";
  EXPECT_LT(at["p1"].y, at["p2"].y);
  EXPECT_LT(at["p2"].y, at["p3"].y);
  drag(at["p3"], ImVec2(at["p1"].x, at["p1"].y - 4));
  EXPECT_EQ(stored_order(), (std::vector<std::string>{"p1", "p2", "p3"})) << "nothing is saved while the drag is held";
  release();
  EXPECT_EQ(stored_order(), (std::vector<std::string>{"p3", "p1", "p2"}));
  EXPECT_FALSE(ws_->notice);
}

TEST_F(ProjectDrag, EscapeDuringTheDragLeavesTheOrder) {
  auto at = headers();
  ASSERT_EQ(at.size(), 3u);
  drag(at["p1"], ImVec2(at["p3"].x, at["p3"].y + 40));
  press_escape();
  release();
  EXPECT_EQ(stored_order(), (std::vector<std::string>{"p1", "p2", "p3"}));
  EXPECT_EQ(ws_->store.state.projects[0].id, "p1");
}

TEST_F(ProjectDrag, ADropOntoItselfSavesNothing) {
  auto at = headers();
  ASSERT_EQ(at.size(), 3u);
  const auto before = written();
  drag(at["p2"], ImVec2(at["p2"].x, at["p2"].y + 8));
  release();
  EXPECT_EQ(stored_order(), (std::vector<std::string>{"p1", "p2", "p3"}));
  EXPECT_EQ(written(), before);
}

TEST_F(ProjectDrag, AClickOnAHeaderFoldsTheBlockAndAnotherUnfoldsIt) {
  auto at = headers();
  ASSERT_EQ(at.size(), 3u);
  EXPECT_TRUE(fold_open("p1")) << "blocks start open";
  click(at["p1"]);
  EXPECT_FALSE(fold_open("p1"));
  EXPECT_TRUE(fold_open("p2")) << "one block's fold is its own";
  for (int i = 0; i < 60; ++i) frame();  // the fold animation settles (its clock is ImGui's)
  click(at["p1"]);
  EXPECT_TRUE(fold_open("p1"));
  EXPECT_FALSE(ws_->dialog) << "folding chooses no action";
  EXPECT_EQ(stored_order(), (std::vector<std::string>{"p1", "p2", "p3"}));
}

TEST_F(ProjectDrag, PlusOpensANewSessionWithoutFolding) {
  const auto plus = find("p2", "new-session");
  ASSERT_TRUE(plus) << "the row under the pointer shows +";
  click(*plus);
  EXPECT_TRUE(ws_->dialog) << "the new-session dialog opens";
  EXPECT_TRUE(fold_open("p2"));
}

TEST_F(ProjectDrag, APressOnPlusThatDragsMovesNoProject) {
  const auto plus = find("p1", "new-session");
  ASSERT_TRUE(plus);
  const auto before = written();
  drag(*plus, ImVec2(plus->x, plus->y + 120));
  release();
  EXPECT_EQ(written(), before);
  EXPECT_EQ(stored_order(), (std::vector<std::string>{"p1", "p2", "p3"}));
  EXPECT_TRUE(fold_open("p1"));
}

TEST_F(ProjectDrag, TheActionsMenuTogglesTheMetricsPanel) {
  const auto actions = find("p1", "actions");
  ASSERT_TRUE(actions) << "the row under the pointer shows the actions button";
  const bool shown = ws_->metrics.shown;
  click(*actions);
  ImGuiWindow* menu = nullptr;
  for (ImGuiWindow* w : GImGui->Windows) {
    if (w->Active && (w->Flags & ImGuiWindowFlags_Popup)) menu = w;
  }
  ASSERT_NE(menu, nullptr) << "the actions menu is open";
  EXPECT_TRUE(fold_open("p1")) << "the button does not fold the block";
  const ImGuiID metrics = menu->GetID("Metrics");
  std::optional<ImVec2> entry;
  for (float y = menu->Pos.y + 2; y < menu->Pos.y + menu->Size.y && !entry; y += 2) {
    ImGui::GetIO().MousePos = ImVec2(menu->Pos.x + 20, y);
    frame();
    if (GImGui->HoveredId == metrics) entry = ImGui::GetIO().MousePos;
  }
  ASSERT_TRUE(entry);
  click(*entry);
  EXPECT_EQ(ws_->metrics.shown, !shown);
}

TEST_F(ProjectDrag, ASecondaryClickOpensTheProjectMenu) {
  auto at = headers();
  ASSERT_EQ(at.size(), 3u);
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = at["p2"];
  frame();
  io.MouseDown[ImGuiMouseButton_Right] = true;
  frame();
  io.MouseDown[ImGuiMouseButton_Right] = false;
  frame();
  frame();
  ImGuiWindow* menu = open_popup();
  ASSERT_NE(menu, nullptr) << "the project menu is open";
  EXPECT_EQ(GImGui->OpenPopupStack.back().PopupId, id_of("p2", "project-menu")) << "the menu of the project clicked";
  EXPECT_TRUE(fold_open("p2")) << "a secondary click does not fold the block";
  ASSERT_TRUE(choose(menu, "Hide project"));
  EXPECT_TRUE(ws_->store.state.projects[1].hidden) << "its entry acts on that project";
  EXPECT_FALSE(ws_->store.state.projects[0].hidden);
  EXPECT_EQ(open_popup(), nullptr) << "the menu closes";
}

TEST_F(ProjectDrag, APressOnTheActionsButtonThatLeavesTheRowAndComesBackStillOpensTheMenu) {
  const auto actions = find("p1", "actions");
  ASSERT_TRUE(actions);
  drag(*actions, ImVec2(actions->x, actions->y + 200));
  EXPECT_EQ(GImGui->ActiveId, id_of("p1", "actions")) << "the button stays held off its row";
  drag(ImVec2(actions->x, actions->y + 200), *actions);
  release();
  EXPECT_NE(open_popup(), nullptr) << "released on the button: the actions menu is open";
  EXPECT_EQ(stored_order(), (std::vector<std::string>{"p1", "p2", "p3"}));
}

}  // namespace
}  // namespace tarnwick::app::frame_test
