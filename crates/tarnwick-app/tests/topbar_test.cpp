// The top bar's actions on a real store: what needs a selected session and
// what does not, the switch to a custom agent by its id, the app mode saved,
// and the views still to come saying so.

#include <gtest/gtest.h>

#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/settings.hpp>
#include "workspace_fixture.hpp"

namespace tarnwick::app {
namespace {

using namespace frame_test;
namespace tb = topbar;
using tarnwick_core::settings::AppMode;

using TopbarActions = WorkspaceFrame;

TEST_F(TopbarActions, WithoutASelectionOnlyTheUpdateAndTheModeAct) {
  ws_->store.state.settings.app_mode = AppMode::Development;
  for (const tb::TopbarAction& a : std::vector<tb::TopbarAction>{tb::DeleteSession{}, tb::ResumeSession{}, tb::RunProject{},
                                                                tb::SwitchAgent{}, tb::ShowChanges{}}) {
    ws_->handle_topbar(a);
  }
  EXPECT_FALSE(ws_->dialog);
  EXPECT_FALSE(ws_->notice);
  ws_->handle_topbar(tb::ShowUpdate{});
  EXPECT_TRUE(ws_->update_notes_request);
  ws_->handle_topbar(tb::ToggleAppMode{});
  EXPECT_EQ(stored().settings.app_mode, AppMode::Vibecoding);
  ws_->handle_topbar(tb::ToggleAppMode{});
  EXPECT_EQ(stored().settings.app_mode, AppMode::Development);
}

TEST_F(TopbarActions, TheModeIsNotChosenHereAndAFailedSavePutsItBack) {
  ws_->store.state.settings.app_mode.reset();  // the first-run chooser's to make
  ws_->handle_topbar(tb::ToggleAppMode{});
  EXPECT_FALSE(ws_->store.state.settings.app_mode);
  ws_->store.state.settings.app_mode = AppMode::Vibecoding;
  break_the_store();
  ws_->handle_topbar(tb::ToggleAppMode{});
  EXPECT_EQ(ws_->store.state.settings.app_mode, AppMode::Vibecoding);
  ASSERT_TRUE(ws_->notice);
  EXPECT_TRUE(ws_->notice->starts_with("Could not save the app mode: ")) << *ws_->notice;
}

TEST_F(TopbarActions, ActionsOnTheSelectedSession) {
  ws_->selected_id = A;
  ws_->handle_topbar(tb::DeleteSession{});
  ASSERT_TRUE(ws_->dialog);
  EXPECT_EQ(std::get<DeleteDialog>(*ws_->dialog).id, A);
  ws_->dialog.reset();
  ws_->store.state.settings.custom_agents.push_back({.id = "mine", .name = "My agent", .command = "mine"});
  ws_->handle_topbar(tb::SwitchAgent{tarnwick_core::model::Agent::Custom, "mine"});
  ASSERT_TRUE(ws_->dialog);
  EXPECT_EQ(std::get<SwitchDialog>(*ws_->dialog).custom_agent, "mine");
  ws_->dialog.reset();
  ws_->handle_topbar(tb::ShowChanges{});
  EXPECT_EQ(ws_->notice, "The changes view is not available yet.");
  ws_->handle_topbar(tb::RunProject{});
  EXPECT_EQ(ws_->notice, "Running the project's run script is not available yet.");
}

}  // namespace
}  // namespace tarnwick::app
