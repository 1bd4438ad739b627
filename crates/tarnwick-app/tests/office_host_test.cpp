// What the Workspace does with the office's debate links and with leaving
// the office: a link opens its file in the author's folder beside the
// author, a link whose author is gone says so and opens nothing, and
// leaving ends the peek, office-only mode and the debate's own view.

#include <gtest/gtest.h>

#include <fstream>

#include <tarnwick_app/debate_run/debate_run.hpp>
#include "workspace_fixture.hpp"

namespace tarnwick::app::frame_test {
namespace {

using tarnwick_core::ui_state::MainMode;
namespace db = tarnwick_core::debate;

class OfficeHost : public WorkspaceFrame {
 protected:
  // A debate of session A with the grid hidden and the office on screen,
  // its report file written in A's folder.
  void SetUp() override {
    WorkspaceFrame::SetUp();
    const Session* author = ws_->store.session(A);
    ASSERT_NE(author, nullptr);
    fs::create_directories(author->cwd / "docs/plans/debate-aaaaaaaa");
    std::ofstream(author->cwd / REPORT) << "# Informe\n\nSin hallazgos\n\n<!-- fin -->\n";
    auto runner = debate_runner::DebateRunner::create(author->cwd.string(),
                                                      {A, author->tmux_name, author->name, Agent::ClaudeCode});
    ASSERT_TRUE(runner);
    db::Debate d;
    d.author = A;
    d.folder = "docs/plans/debate-aaaaaaaa";
    d.phase = db::Phase::resolving();
    ws_->debates().run = debate_run::DebateRun{.debate = std::move(d),
                                               .runner = std::move(*runner),
                                               .phase_since = std::chrono::steady_clock::now(),
                                               .show_grid = true};
    ws_->main_mode = MainMode::Office;
    ws_->office_panels = std::pair(true, true);
    ws_->sidebar_shown = ws_->metrics_shown = false;
    ws_->peek_open = true;
    ws_->selected_id = B;
  }
  static constexpr const char* REPORT = "docs/plans/debate-aaaaaaaa/r1-claude.md";
};

TEST_F(OfficeHost, ADebateLinkOpensItsFileBesideTheAuthor) {
  ws_->open_debate_doc(REPORT);
  EXPECT_EQ(ws_->main_mode, MainMode::Single);
  EXPECT_EQ(ws_->selected_id, A);
  EXPECT_FALSE(ws_->peek_open);
  EXPECT_FALSE(ws_->office_panels);
  EXPECT_TRUE(ws_->sidebar_shown && ws_->metrics_shown) << "the panels come back";
  EXPECT_FALSE(ws_->debates().run->show_grid);
  ASSERT_TRUE(ws_->doc_viewer);
  EXPECT_EQ(ws_->doc_viewer->path, ws_->store.session(A)->cwd / REPORT);
}

TEST_F(OfficeHost, ALinkWhoseAuthorIsGoneSaysSoAndOpensNothing) {
  std::erase_if(ws_->store.state.sessions, [](const Session& s) { return s.id == A; });
  ws_->open_debate_doc(REPORT);
  EXPECT_EQ(ws_->notice, "The author session of the debate no longer exists.");
  EXPECT_EQ(ws_->main_mode, MainMode::Office);
  EXPECT_EQ(ws_->selected_id, B);
  EXPECT_FALSE(ws_->doc_viewer);
}

TEST_F(OfficeHost, LeavingTheOfficeEndsThePeekThePanelsAndTheDebatesView) {
  ws_->leave_office();
  EXPECT_EQ(ws_->main_mode, MainMode::Single);
  EXPECT_FALSE(ws_->peek_open);
  EXPECT_FALSE(ws_->office_panels);
  EXPECT_TRUE(ws_->sidebar_shown && ws_->metrics_shown);
  EXPECT_FALSE(ws_->debates().run->show_grid);
}

}  // namespace
}  // namespace tarnwick::app::frame_test
