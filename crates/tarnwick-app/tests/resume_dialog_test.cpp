// The resume picker as the Workspace's dialog: opened for a project over
// real Claude Code transcripts, its listing taken in the frame, a held
// conversation selecting its session, and the failures of a resume kept in
// the open picker.

#include <gtest/gtest.h>

#include <fstream>

#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_core/conversations/chat.hpp>
#include "workspace_fixture.hpp"

namespace tarnwick::app {
namespace {

using namespace frame_test;
namespace rp = resume_picker;

const std::string HELD = "11111111-2222-4333-8444-555555555555";
const std::string FREE = "33333333-4444-4555-8666-777777777777";

class ResumeDialog : public WorkspaceFrame {
 protected:
  void SetUp() override {
    WorkspaceFrame::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(ws_->env);
    const fs::path folder = ws_->env->claude_projects / tarnwick_core::chat::cwd_folder(tmp_.path());
    fs::create_directories(folder);
    for (const std::string& id : {HELD, FREE}) {
      std::ofstream(folder / (id + ".jsonl"))
          << R"({"type":"user","message":{"role":"user","content":"hello"},"cwd":")" << tmp_.path().string()
          << R"("})" << "\n";
    }
    ws_->store.state.sessions[0].agent_session_id = HELD;
  }
  ResumePickerDialog* picker() { return ws_->dialog ? std::get_if<ResumePickerDialog>(&*ws_->dialog) : nullptr; }
  // Frames until the listing is in; its rows.
  std::vector<rp::Row> rows() {
    EXPECT_TRUE(until([&] { return picker() && !std::holds_alternative<rp::Loading>(picker()->picker.load); }));
    if (!picker()) return {};
    const auto* listed = std::get_if<std::vector<rp::Row>>(&picker()->picker.load);
    EXPECT_TRUE(listed) << std::get<rp::Failed>(picker()->picker.load).text;
    return listed ? *listed : std::vector<rp::Row>{};
  }
};

TEST_F(ResumeDialog, TheProjectsConversationsAreListedAndAHeldOneSelectsItsSession) {
  ws_->ask_resume("p1");
  ASSERT_TRUE(picker());
  EXPECT_TRUE(picker()->picker.loading);
  const auto listed = rows();
  ASSERT_EQ(listed.size(), 2u);
  for (const rp::Row& row : listed) {
    const std::optional<std::string> holder = row.conversation.id == HELD ? std::optional<std::string>(A) : std::nullopt;
    EXPECT_EQ(row.open_session, holder) << row.conversation.id;
  }
  apply_resume(*ws_, *picker(), rp::Select{A});
  EXPECT_FALSE(ws_->dialog);
  EXPECT_EQ(ws_->selected_id, A);
}

TEST_F(ResumeDialog, OpensOnlyOnAFreeSlotForAProjectThatExists) {
  ws_->ask_resume("nope");
  EXPECT_FALSE(ws_->dialog);
  ws_->dialog = RenameDialog{.id = A, .name = "kept"};
  ws_->ask_resume("p1");
  EXPECT_EQ(ws_->dialog->kind(), Dialog::Kind::Rename);
  ws_->dialog.reset();
  ws_->selected_id = B;
  ws_->ask_resume_current();
  ASSERT_TRUE(picker());
  EXPECT_EQ(picker()->picker.project_id, "p1");
  apply_resume(*ws_, *picker(), rp::Cancel{});
  EXPECT_FALSE(ws_->dialog);
}

// File → Resume Conversation… without a selected session picks the first
// project the sidebar shows, passing over hidden ones before it.
TEST_F(ResumeDialog, WithoutASelectionTheFirstShownProjectIsChosen) {
  tarnwick_core::model::Project hidden{.id = "p0", .name = "old", .path = tmp_.path(), .hidden = true};
  ws_->store.state.projects.insert(ws_->store.state.projects.begin(), hidden);
  ASSERT_FALSE(ws_->selected_id);
  ws_->ask_resume_current();
  ASSERT_TRUE(picker());
  EXPECT_EQ(picker()->picker.project_id, "p1");
  apply_resume(*ws_, *picker(), rp::Cancel{});
  // A selected session whose project is gone counts as no selection.
  ws_->store.state.sessions[0].project_id = "gone";
  ws_->selected_id = A;
  ws_->ask_resume_current();
  ASSERT_TRUE(picker());
  EXPECT_EQ(picker()->picker.project_id, "p1");
  apply_resume(*ws_, *picker(), rp::Cancel{});
  // With every project hidden there is nothing to resume.
  ws_->store.state.projects[1].hidden = true;
  ws_->selected_id.reset();
  ws_->ask_resume_current();
  EXPECT_FALSE(ws_->dialog);
}

TEST_F(ResumeDialog, AFailedResumeLeavesItsErrorInTheOpenPicker) {
  ws_->ask_resume("p1");
  ASSERT_EQ(rows().size(), 2u);
  // The project went away while the picker was open.
  auto projects = ws_->store.state.projects;
  ws_->store.state.projects.clear();
  apply_resume(*ws_, *picker(), rp::Resume{FREE, "hello"});
  ASSERT_TRUE(picker());
  EXPECT_EQ(picker()->picker.error, "The project no longer exists.");
  EXPECT_FALSE(picker()->create);
  ws_->store.state.projects = projects;
  // The creation job refuses a conversation id that is no UUID; the picker stays, usable again.
  apply_resume(*ws_, *picker(), rp::Resume{"not-an-id", "x"});
  ASSERT_TRUE(picker());
  EXPECT_TRUE(picker()->picker.creating);
  EXPECT_FALSE(picker()->picker.error) << "a new attempt clears the old error";
  ASSERT_TRUE(until([&] { return picker() && !picker()->picker.creating; }));
  ASSERT_TRUE(picker()->picker.error);
  EXPECT_TRUE(picker()->picker.error->starts_with("Error: ")) << *picker()->picker.error;
  EXPECT_FALSE(picker()->create);
  EXPECT_EQ(ws_->store.state.sessions.size(), 2u) << "nothing was created";
}

}  // namespace
}  // namespace tarnwick::app
