// The peek window over the office in whole Workspace frames: it shows the
// selected session with its name, "×" closes it, "Open full" goes to the
// single view, a second session replaces the first, a deleted session
// closes it, and it keeps its smallest size.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <optional>
#include <string>

#include <tarnwick_app/workspace/workspace.hpp>

#include "workspace_fixture.hpp"

namespace tarnwick::app::frame_test {
namespace {

using tarnwick_core::ui_state::MainMode;

class Peek : public WorkspaceFrame {
 protected:
  void SetUp() override {
    WorkspaceFrame::SetUp();
    frame();
    ImGui::SetWindowPos("test", ImVec2(0, 0));
    ImGui::SetWindowSize("test", ImGui::GetIO().DisplaySize);
    ws_->view.main_mode = MainMode::Office;
  }
  static ImGuiWindow* window() {
    ImGuiWindow* w = ImGui::FindWindowByName("office-peek");
    return w && w->Active ? w : nullptr;
  }
  // Moves the pointer along the header row until `label` is hovered, then clicks it.
  bool click(const char* label) {
    ImGuiWindow* w = window();
    if (!w) return false;
    const ImGuiID id = w->GetID(label);
    ImGuiIO& io = ImGui::GetIO();
    const float y = w->Pos.y + w->WindowPadding.y + ImGui::GetFrameHeight() / 2;
    for (float x = w->Pos.x + w->Size.x - 2; x > w->Pos.x; x -= 3) {
      io.MousePos = ImVec2(x, y);
      frame();
      if (GImGui->HoveredId != id) continue;
      io.MouseDown[ImGuiMouseButton_Left] = true;
      frame();
      io.MouseDown[ImGuiMouseButton_Left] = false;
      frame();
      return true;
    }
    return false;
  }
};

TEST_F(Peek, ShowsTheSessionAndCloses) {
  frame();
  EXPECT_FALSE(window()) << "closed until a session is peeked";
  ws_->peek(A);
  frame();
  frame();
  ImGuiWindow* w = window();
  ASSERT_TRUE(w);
  EXPECT_EQ(ws_->selected_id, A);
  EXPECT_NEAR(w->Size.x, 720, 1);
  EXPECT_NEAR(w->Size.y, 460, 1);
  ws_->peek(B);  // a second agent replaces the first
  frame();
  EXPECT_TRUE(window());
  EXPECT_EQ(ws_->selected_id, B);
  ASSERT_TRUE(click("×"));
  EXPECT_FALSE(ws_->view.peek_open);
  frame();
  EXPECT_FALSE(window());
  EXPECT_EQ(ws_->view.main_mode, MainMode::Office);
}

TEST_F(Peek, OpenFullGoesToTheSingleView) {
  ws_->peek(A);
  frame();
  ASSERT_TRUE(click("Open full"));
  EXPECT_FALSE(ws_->view.peek_open);
  EXPECT_EQ(ws_->view.main_mode, MainMode::Single);
  EXPECT_EQ(ws_->selected_id, A);
}

TEST_F(Peek, ADeletedSessionClosesItAndItKeepsItsSmallestSize) {
  ws_->peek(A);
  frame();
  ImGui::SetWindowSize("office-peek", ImVec2(100, 100));
  frame();
  frame();
  ASSERT_TRUE(window());
  EXPECT_GE(window()->Size.x, 420);
  EXPECT_GE(window()->Size.y, 260);
  std::erase_if(ws_->store.state.sessions, [](const auto& s) { return s.id == A; });
  frame();
  EXPECT_FALSE(ws_->view.peek_open);
  frame();
  EXPECT_FALSE(window());
}

}  // namespace
}  // namespace tarnwick::app::frame_test
