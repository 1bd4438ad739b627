// The guided new project with real tmux and a stand-in claude: the folder,
// the plain project and its guided first session in one step, and what
// happens when the store refuses the project afterwards; Create waiting
// while another job rewrites the state file.

#include <tarnwick_app/session/guided_new.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/dialogs/guided.hpp>

#include "workspace_fixture.hpp"

namespace tarnwick::app::frame_test {
namespace {

class Guided : public WorkspaceFrame {
 protected:
  void SetUp() override {
    WorkspaceFrame::SetUp();
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "/usr/bin:/bin";
    const fs::path bin = tmp_.path() / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "claude") << "#!/bin/sh\nexec sleep 600\n";
    fs::permissions(bin / "claude", fs::perms::owner_all);
    setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    WorkspaceFrame::TearDown();
    setenv("PATH", old_path_.c_str(), 1);
  }
  bool live(const std::string& tmux_name) { return tmux({"has-session", "-t", "=" + tmux_name}); }
  std::string old_path_;
};

TEST_F(Guided, OneStepMakesTheFolderTheProjectAndAGuidedSession) {
  ASSERT_TRUE(ws_->env);
  const fs::path folder = tmp_.path() / "garden";
  auto made = guided_new::create_project(folder, "garden", ws_->store, *ws_->env, true);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_FALSE(fs::exists(folder / ".git"));
  EXPECT_FALSE(made->project.default_branch);
  const auto& s = made->created.session;
  EXPECT_EQ(s.agent, Agent::ClaudeCode);
  EXPECT_TRUE(s.guide.has_value());
  EXPECT_TRUE(s.auto_mode);
  EXPECT_FALSE(s.worktree);
  EXPECT_TRUE(live(s.tmux_name));
  // The job has put the new project and its session into the file already.
  const auto written = stored();
  EXPECT_EQ(written.projects.size(), 2u);
  EXPECT_EQ(written.sessions.size(), 3u);
  const std::string id = s.id;
  ws_->apply_guided(std::move(*made));
  EXPECT_FALSE(ws_->notice) << *ws_->notice;
  EXPECT_EQ(ws_->selected_id, id);
  const auto state = stored();
  EXPECT_EQ(state.projects.size(), 2u);
  EXPECT_EQ(state.sessions.size(), 3u);
  EXPECT_TRUE(state.settings.onboarding.finished);
  EXPECT_EQ(state.settings.onboarding.steps.at(tarnwick_core::onboarding::Step::FirstProject).kind,
            tarnwick_core::onboarding::StepStatus::Kind::Done);
}

TEST_F(Guided, AnExistingFolderOrAMissingParentIsRefusedBeforeAnything) {
  ASSERT_TRUE(ws_->env);
  fs::create_directories(tmp_.path() / "taken");
  std::ofstream(tmp_.path() / "taken" / "keep.txt") << "mine";
  auto taken = guided_new::create_project(tmp_.path() / "taken", "taken", ws_->store, *ws_->env, false);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "Error: the folder " + (tmp_.path() / "taken").string() + " already exists. Choose another name.");
  EXPECT_TRUE(fs::exists(tmp_.path() / "taken" / "keep.txt"));
  auto orphaned = guided_new::create_project(tmp_.path() / "gone" / "x", "x", ws_->store, *ws_->env, false);
  ASSERT_FALSE(orphaned);
  EXPECT_TRUE(orphaned.error().starts_with("Error: could not create the folder ")) << orphaned.error();
  EXPECT_EQ(ws_->store.state.projects.size(), 1u);
  EXPECT_EQ(stored().projects.size(), 1u);
}

TEST_F(Guided, AProjectTheStoreRefusesStopsItsSession) {
  ASSERT_TRUE(ws_->env);
  auto made = guided_new::create_project(tmp_.path() / "shed", "shed", ws_->store, *ws_->env, false);
  ASSERT_TRUE(made) << made.error();
  const std::string tmux_name = made->created.session.tmux_name;
  ASSERT_TRUE(live(tmux_name));
  ASSERT_TRUE(ws_->store.add_project(made->project));  // the id is taken before the result arrives
  ws_->apply_guided(std::move(*made));
  ASSERT_TRUE(ws_->notice);
  EXPECT_TRUE(ws_->notice->ends_with("The folder " + (tmp_.path() / "shed").string() + " was created and stays."))
      << *ws_->notice;
  EXPECT_TRUE(until([&] { return !ws_->side_jobs_pending(); }));
  EXPECT_FALSE(live(tmux_name));
  EXPECT_FALSE(ws_->store.session(tmux_name));
}

// While another job rewrites the state file (here a removal), Create waits
// with the refusal and touches nothing; once it is done, Create starts.
TEST_F(Guided, CreateWaitsForAStoreJobThatRuns) {
  ws_->ask_delete(A);
  ws_->apply_delete({DeleteEvent::Kind::Confirm, false, false});
  ASSERT_FALSE(ws_->removals().empty());
  const fs::path folder = tmp_.path() / "meadow";
  guided_new::GuidedNewForm form;
  form.error = "an old failure";
  guided_new::start_create(*ws_, form, {folder, "meadow"});
  EXPECT_EQ(form.error, "Wait for the job in progress to finish.");
  EXPECT_FALSE(form.job);
  EXPECT_FALSE(fs::exists(folder));
  ASSERT_TRUE(until([&] { return ws_->removals().empty(); }));
  guided_new::start_create(*ws_, form, {folder, "meadow"});
  EXPECT_FALSE(form.error);
  ASSERT_TRUE(form.job);
  for (int i = 0; i < 3000 && !form.job->poll(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::is_directory(folder));
}

}  // namespace
}  // namespace tarnwick::app::frame_test
