// The metrics panel in whole Workspace frames: a click on a card header
// folds it and saves the order and folds at once; a failed save says so.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>

#include <tarnwick_app/workspace/workspace.hpp>

#include "workspace_fixture.hpp"

namespace tarnwick::app::frame_test {
namespace {

class MetricsView : public WorkspaceFrame {
 protected:
  void SetUp() override {
    WorkspaceFrame::SetUp();
    ws_->metrics_shown = true;
    ws_->selected_id = A;
    frame();
    ImGui::SetWindowPos("test", ImVec2(0, 0));
    ImGui::SetWindowSize("test", ImGui::GetIO().DisplaySize);
    for (int i = 0; i < 30; ++i) frame(std::chrono::milliseconds(50));  // the panel slides in
  }
  // Clicks the first card header of the column (Status in the default order).
  bool click_first_card() {
    ImGuiWindow* cards = child_window("metrics-cards");
    if (!cards || !cards->Active) return false;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(cards->Pos.x + cards->Size.x / 2, cards->Pos.y + ImGui::GetFrameHeight() / 2);
    frame();
    if (GImGui->HoveredWindow != cards || GImGui->HoveredId == 0) return false;
    io.MouseDown[ImGuiMouseButton_Left] = true;
    frame();
    io.MouseDown[ImGuiMouseButton_Left] = false;
    frame();
    return true;
  }
};

TEST_F(MetricsView, ACardClickFoldsItAndSavesTheLayout) {
  ASSERT_TRUE(click_first_card());
  using panel_blocks::Block;
  EXPECT_EQ(ws_->blocks.collapsed.back(), Block::Status);
  const auto layout = stored().layout;
  ASSERT_TRUE(layout.panel_collapsed);
  EXPECT_EQ(layout.panel_collapsed->back(), "status");
  EXPECT_EQ(layout.panel_order, panel_blocks::keys(panel_blocks::Blocks::defaults().order));
  EXPECT_FALSE(ws_->notice);
}

TEST_F(MetricsView, AFailedSaveIsReported) {
  break_the_store();
  ASSERT_TRUE(click_first_card());
  ASSERT_TRUE(ws_->notice);
  EXPECT_TRUE(ws_->notice->starts_with("Could not save the panel order: ")) << *ws_->notice;
}

TEST_F(MetricsView, AFilterWithoutMatchesLeavesNoCard) {
  ws_->panel_filter = "nothing matches this";
  frame();
  ImGuiWindow* cards = child_window("metrics-cards");
  ASSERT_NE(cards, nullptr);
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(cards->Pos.x + cards->Size.x / 2, cards->Pos.y + ImGui::GetFrameHeight() / 2);
  frame();
  EXPECT_EQ(GImGui->HoveredId, 0u) << "no card to hover";
}

}  // namespace
}  // namespace tarnwick::app::frame_test
