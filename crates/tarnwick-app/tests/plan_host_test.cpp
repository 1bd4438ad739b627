// The plan view in the Workspace's frames: it takes the selected session's
// area while the metrics panel holds that session's plan, and closes on
// Escape, on another selection, on a session diff and when the panel's
// plan goes.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <fstream>

#include <tarnwick_app/workspace/workspace.hpp>

#include "workspace_fixture.hpp"

namespace tarnwick::app::frame_test {
namespace {


class PlanHost : public WorkspaceFrame {
 protected:
  void SetUp() override {
    WorkspaceFrame::SetUp();
    ws_->selected_id = A;
    frame();
    ImGui::SetWindowPos("test", ImVec2(0, 0));
    ImGui::SetWindowSize("test", ImVec2(1200, 800));
    frame();
  }
  // A plan file of session A that the metrics panel's plan lane picks; true
  // once the panel holds it.
  bool write_plan() {
    fs::create_directories(tmp_.path() / "docs/plans");
    std::ofstream(tmp_.path() / "docs/plans/login-aaaaaaaa.md") << "# Login\n\n- [x] read\n- [ ] write\n";
    return until([&] { return ws_->panel_readings_of == A && ws_->panel_readings.plan; });
  }
  bool plan_drawn() {
    ImGuiWindow* w = child_window("plan_view_frame");
    return w && w->Active;
  }
};

TEST_F(PlanHost, ItTakesTheAreaOnlyWhileOpenForThatSessionWithItsPlan) {
  ASSERT_TRUE(write_plan());
  EXPECT_EQ(ws_->panel_readings.plan_text, "# Login\n\n- [x] read\n- [ ] write\n");
  EXPECT_FALSE(ws_->show_plan(A)) << "no plan view open";
  frame();
  EXPECT_FALSE(plan_drawn());

  ws_->plan_session = A;
  frame();
  EXPECT_TRUE(plan_drawn());
  EXPECT_EQ(ws_->plan_session, A);
  EXPECT_FALSE(ws_->show_plan(B)) << "another session's area";
  EXPECT_EQ(ws_->plan_session, A) << "left as it was";

  // The panel's plan is gone (the session has no plan any more): the view
  // closes itself and the area is drawn as usual in the same frame.
  fs::remove(tmp_.path() / "docs/plans/login-aaaaaaaa.md");
  ASSERT_TRUE(until([&] { return !ws_->panel_readings.plan; }));
  EXPECT_FALSE(ws_->plan_session);
  EXPECT_FALSE(plan_drawn());

  // The panel holds another session's readings.
  ASSERT_TRUE(write_plan());
  ws_->plan_session = A;
  frame();
  ASSERT_TRUE(plan_drawn());
  ws_->panel_readings_of = B;
  imgui_.frame(0.016f, [&] { EXPECT_FALSE(ws_->show_plan(A)); });
  EXPECT_FALSE(ws_->plan_session);
}

TEST_F(PlanHost, EscapeAnotherSelectionAndTheDiffCloseIt) {
  ASSERT_TRUE(write_plan());
  ws_->plan_session = A;
  frame();
  ASSERT_TRUE(plan_drawn());
  press_escape();
  EXPECT_FALSE(ws_->plan_session);
  frame();
  EXPECT_FALSE(plan_drawn());

  // Escape in the grid leaves it open for when the mode comes back.
  ws_->plan_session = A;
  ws_->main_mode = tarnwick_core::ui_state::MainMode::Grid;
  press_escape();
  EXPECT_EQ(ws_->plan_session, A);
  ws_->main_mode = tarnwick_core::ui_state::MainMode::Single;
  frame();
  EXPECT_TRUE(plan_drawn());

  ws_->selected_id = B;
  frame();
  EXPECT_FALSE(ws_->plan_session) << "another session was selected";
  ws_->selected_id = A;
  frame();
  EXPECT_FALSE(plan_drawn()) << "coming back shows the session, not the plan";

  ws_->plan_session = A;
  ws_->open_diff(A);
  EXPECT_FALSE(ws_->plan_session);
  ws_->close_diff();
}

}  // namespace
}  // namespace tarnwick::app::frame_test
