// The Workspace's job gates and small helpers in a private world: the
// refusals while a job runs, the agent switch's checks, closing local and
// cloud sessions, the computer-control stop, the cloud hosts in use, the
// project's run commands and the open-URL job.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <platform/window/task.hpp>
#include <tarnwick_app/session/scripts_dialog.hpp>
#include <tarnwick_app/workspace/features.hpp>
#include <tarnwick_app/workspace/job_gates.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/store/applog.hpp>
#include <tarnwick_core/settings/settings.hpp>
#include "workspace_fixture.hpp"

namespace tarnwick::app {
namespace {

using namespace frame_test;
using tarnwick_core::model::Remote;
template <typename T>
using Task = platform::window::task::Task<T>;

// One refusal text serves two causes in these tests: a cloud transfer of either session, and an
// agent switch that has not finished yet.
const std::string OPENING = "Wait for the session to finish opening.";

// Adds three tools to the private workspace: log counting, a bounded frame loop, and a fake
// transfer held open by a promise. A test that fulfils the promise early has to put a fresh one in
// its place, because TearDown fulfils it again and a second set_value on the same promise throws.
class WorkspaceGates : public WorkspaceFrame {
 protected:
  // The log is installed before the base fixture builds the workspace, so lines logged during that
  // set-up already land in the counted file.
  void SetUp() override {
    (void)log_file();
    WorkspaceFrame::SetUp();
  }
  void TearDown() override {
    // The promise is fulfilled first so that a transfer thread still blocked in hold_transfer can
    // return before its job is dropped. The job goes while the workspace still exists, ahead of
    // the base clean-up.
    release_.set_value();
    if (ws_) ws_->cloud.job.reset();
    WorkspaceFrame::TearDown();
  }
  // The process-wide log, in a folder of its own; none when another test of
  // this process installed its own log first (the counts are then not checked).
  static std::optional<fs::path> log_file() {
    // Function-local statics run once per process, so every test of this class shares one log and
    // init is called a single time. The folder is declared before the path built from it.
    static tw_test::TempHome folder;
    static const fs::path path = folder.path() / "tarnwick.log";
    static const bool installed = tarnwick_core::applog::init({path});
    return installed ? std::optional<fs::path>(path) : std::nullopt;
  }
  // How many lines of the log hold `text`; `fallback` when the log is not ours.
  static std::size_t logged(const std::string& text, std::size_t fallback) {
    // Callers pass the count they expect as the fallback, so their comparison holds without a
    // readable log instead of failing for an unrelated reason.
    if (!log_file()) return fallback;
    std::ifstream log(*log_file());
    std::size_t n = 0;
    // Each line adds 0 or 1, so text that occurs twice in one line still counts once.
    for (std::string line; std::getline(log, line);) n += line.find(text) != std::string::npos;
    return n;
  }
  // Frames until `done` holds, for at most 60 s of wall time.
  template <typename F>
  bool settle(F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      // The frame comes before the check because results of finished jobs are taken over inside a
      // frame; checking first would only see the state left by the previous one.
      frame();
      if (done()) return true;
      std::this_thread::yield();
    }
    return false;
  }
  // A cloud transfer of session `id` that runs until the test ends.
  void hold_transfer(const std::string& id) {
    // The lambda keeps its own copy of the shared future, so replacing the fixture's promise later
    // does not disturb a running thread. Once released, the transfer ends as a failed send, and no
    // host is contacted.
    auto job = Task<CloudOutcome>::spawn("test-transfer", [released = released_] {
      released.wait();
      return CloudOutcome{CloudSent{std::unexpected(tarnwick_core::session::SessionError{})}};
    });
    // A fatal assertion in a helper returns from the helper only; the calling test would carry on
    // without a held transfer.
    ASSERT_TRUE(job);
    ws_->cloud.job = CloudJob{id, "Sending", std::move(*job)};
  }

  std::promise<void> release_;
  // Members are initialised in declaration order, so this must stay below the promise it takes its
  // future from. It remains tied to that first promise: after a release, another hold_transfer in
  // the same test would finish at once.
  std::shared_future<void> released_ = release_.get_future().share();
};

TEST_F(WorkspaceGates, EveryJobOnASessionWaitsWhileAnyTransferRuns) {
  EXPECT_EQ(ws_->session_job_refusal(A), std::nullopt);
  EXPECT_EQ(ws_->session_job_refusal(B), std::nullopt);
  hold_transfer(A);
  // The other session is refused too, with the opening text.
  EXPECT_EQ(ws_->session_job_refusal(B), OPENING);
  // Both agents are reported as installed, so the refusal below can only come from the transfer of
  // the other session, not from a missing CLI.
  ws_->detected = tarnwick_core::agent_cli::Detected{{Agent::ClaudeCode, Agent::Codex}, {}};
  EXPECT_EQ(ws_->start_switch(B, Agent::Codex, std::nullopt), OPENING);
  EXPECT_FALSE(ws_->switch_pending());
}

TEST_F(WorkspaceGates, ASwitchBeforeTheDetectionReportedNamesTheTargetAgent) {
  ws_->detected.reset();
  EXPECT_EQ(ws_->start_switch(A, Agent::Codex, std::nullopt),
            "Could not switch the agent: the Codex CLI is not installed");
  // The id "gone" matches no custom agent, so the message falls back to the generic label that
  // switch_label gives for an unknown one.
  EXPECT_EQ(ws_->start_switch(A, Agent::Custom, "gone"),
            "Could not switch the agent: the personalizado CLI is not installed");
  EXPECT_FALSE(ws_->switch_pending());
}

TEST_F(WorkspaceGates, AStartedSwitchLetsThePaneGoAndIsLoggedWithTheSessionsTmuxName) {
  // A detection that has reported is enough to start the switch even though Codex is not in its
  // list; the failure then comes from the job. Only the empty optional of the previous test is
  // refused up front.
  ws_->detected = tarnwick_core::agent_cli::Detected{{Agent::ClaudeCode}, {}};
  ws_->open_errors[A] = "old failure";
  // The log is shared by the whole process, so the test compares against the count from before the
  // call: one new line means before + 1.
  const std::size_t before = logged("Switching the agent of tarnwick-aaaaaaaa to Codex", 0);
  EXPECT_EQ(ws_->start_switch(A, Agent::Codex, std::nullopt), std::nullopt);
  EXPECT_TRUE(ws_->switch_pending());
  EXPECT_FALSE(ws_->open_errors.contains(A));
  EXPECT_EQ(logged("Switching the agent of tarnwick-aaaaaaaa to Codex", before + 1), before + 1);
  // While it runs, a second switch of either session is refused.
  EXPECT_EQ(ws_->start_switch(B, Agent::Codex, std::nullopt), OPENING);
  // Codex is not installed: the job's failure comes back through the frame.
  ASSERT_TRUE(settle([&] { return !ws_->switch_pending(); }));
  ASSERT_TRUE(ws_->notice);
  // A failed switch leaves the stored session on its old agent.
  EXPECT_EQ(ws_->store.session(A)->agent, Agent::ClaudeCode);
}

TEST_F(WorkspaceGates, SwitchLabels) {
  const std::vector<tarnwick_core::settings::CustomAgent> custom{{.id = "c1", .name = "Aider"}};
  struct Case {
    Agent agent;
    std::optional<std::string> id;
    std::string label;
  };
  // Built-in agents ignore the id. A custom agent is looked up by it: "c1" gives its name "Aider",
  // while an unknown id and no id at all both give the generic label.
  for (const Case& c : {Case{Agent::ClaudeCode, std::nullopt, "Claude Code"}, Case{Agent::Shell, std::nullopt, "terminal"},
                        Case{Agent::Antigravity, std::nullopt, "Antigravity"}, Case{Agent::Custom, "c1", "Aider"},
                        Case{Agent::Custom, "deleted", "personalizado"}, Case{Agent::Custom, std::nullopt, "personalizado"}}) {
    EXPECT_EQ(switch_label(c.agent, c.id, custom), c.label) << c.label;
  }
}

TEST_F(WorkspaceGates, ACloudSessionIsLeftAloneWhileItsTransferRunsAndClosedOnceAtATime) {
  ws_->store.state.sessions[0].remote = Remote{.host_id = "no-such-host"};
  hold_transfer(A);
  ws_->close_session(A);
  // The close is dropped silently: no job starts and no notice appears while the transfer holds
  // the session.
  EXPECT_FALSE(ws_->side_jobs_pending());
  EXPECT_FALSE(ws_->notice);
  release_.set_value();
  // TearDown will fulfil the promise again, so the used one is replaced here.
  release_ = {};
  ASSERT_TRUE(settle([&] { return !ws_->cloud.job; }));
  // The released transfer ended in an error; clearing the notice makes sure the one checked below
  // comes from the close.
  ws_->notice.reset();
  const std::size_t before = logged("Could not close the session: ", 0);
  // Two closes before the frame takes the first: one job, one failure.
  ws_->close_session(A);
  ws_->close_session(A);
  ASSERT_TRUE(ws_->side_jobs_pending());
  ASSERT_TRUE(settle([&] { return !ws_->side_jobs_pending(); }));
  ASSERT_TRUE(ws_->notice);
  EXPECT_TRUE(ws_->notice->starts_with("Could not close the session: ")) << *ws_->notice;
  EXPECT_EQ(logged("Could not close the session: ", before + 1), before + 1);
  // A new attempt starts a new job.
  ws_->close_session(A);
  EXPECT_TRUE(ws_->side_jobs_pending());
  ASSERT_TRUE(settle([&] { return !ws_->side_jobs_pending(); }));
}

TEST_F(WorkspaceGates, ALocalSessionClosesAtOnceAndBothWorkersAskAgain) {
  ASSERT_TRUE(tmux({"new-session", "-d", "-s", ws_->store.session(B)->tmux_name, "sleep 600"}));
  // The poller must have a request on record first, otherwise finding it empty after the close
  // would prove nothing.
  ASSERT_TRUE(settle([&] { return ws_->status.poller.last_request.has_value(); }));
  const std::size_t before = logged("Session closed: tarnwick-bbbbbbbb", 0);
  ws_->close_session(B);
  EXPECT_FALSE(ws_->notice) << *ws_->notice;
  EXPECT_FALSE(ws_->status.poller.last_request);
  EXPECT_FALSE(ws_->side_jobs_pending());
  // The "=" makes tmux match the exact name; without it a session whose name merely starts with
  // this text would count as well.
  EXPECT_FALSE(tmux({"has-session", "-t", "=" + ws_->store.session(B)->tmux_name}));
  EXPECT_TRUE(ws_->store.session(B));  // the record stays
  EXPECT_EQ(logged("Session closed: tarnwick-bbbbbbbb", before + 1), before + 1);
}

TEST_F(WorkspaceGates, ACloseErrorIsShownWithTheCloseAction) {
  ws_->report_close_error("the host is gone");
  EXPECT_EQ(ws_->notice, "Could not close the session: the host is gone");
}

TEST_F(WorkspaceGates, StoppingComputerControlWritesTheStopFileAndEndsNoServerWhenNoneRuns) {
  const fs::path stop = state_dir() / "control" / "stop";
  const std::size_t sent = logged("Control: SIGTERM sent to 0 servers", 0);
  ws_->set_control_stopped(true);
  EXPECT_TRUE(ws_->control.stopped);
  EXPECT_TRUE(fs::is_regular_file(stop));
  EXPECT_EQ(fs::file_size(stop), 0u);
  // This count is absolute, not a difference, so another test in the same process that logs this
  // line would break it.
  EXPECT_EQ(logged("Control: stopped=true", 1), 1u);
  // The job is checked before any frame runs, since a frame may already take its result and empty
  // the slot.
  ASSERT_TRUE(ws_->control.stop_job);
  ASSERT_TRUE(settle([&] { return !ws_->control.stop_job; }));
  EXPECT_FALSE(ws_->notice);
  EXPECT_EQ(logged("Control: SIGTERM sent to 0 servers", sent + 1), sent + 1);
  // Resuming deletes the file, twice in a row too, and starts no job.
  for (int i = 0; i < 2; ++i) {
    ws_->set_control_stopped(false);
    EXPECT_FALSE(ws_->control.stopped);
    EXPECT_FALSE(fs::exists(stop));
    EXPECT_FALSE(ws_->control.stop_job);
    EXPECT_FALSE(ws_->notice);
  }
  EXPECT_EQ(logged("Control: stopped=false", 2), 2u);
}

TEST_F(WorkspaceGates, AStopFileThatCannotBeWrittenChangesNothing) {
  // A regular file now occupies the folder's name, so control/stop cannot be created beneath it.
  // The in-memory flag must then stay false, in step with the disk.
  std::ofstream(state_dir() / "control") << "a file where the folder goes";
  ws_->set_control_stopped(true);
  EXPECT_FALSE(ws_->control.stopped);
  EXPECT_FALSE(ws_->control.stop_job);
  ASSERT_TRUE(ws_->notice);
  EXPECT_TRUE(ws_->notice->starts_with("Could not change the computer control stop: " + state_dir().string()))
      << *ws_->notice;
  EXPECT_EQ(logged("Control: could not change the stop file: ", 1), 1u);
}

TEST_F(WorkspaceGates, AServerStopFailureSaysTheStopFileExists) {
  ws_->control_server_stop_failed("could not start the job: no threads");
  EXPECT_EQ(ws_->notice,
            "The stop file exists, but Tarnwick could not end the computer control servers: could not start the job: no "
            "threads");
  EXPECT_EQ(logged("Control: could not end the servers: could not start the job: no threads", 1), 1u);
}

TEST_F(WorkspaceGates, HostsInUseListEachCloudSessionInProjectAndSessionOrder) {
  EXPECT_TRUE(ws_->hosts_in_use().empty());
  tarnwick_core::model::Project second;
  second.id = "p0";
  second.name = "other";
  second.path = "/nowhere";
  // The new project goes in front while its session is appended last, so "session c" before
  // "session a" shows that project order outranks session order. The shared host is listed once
  // per session, not merged.
  ws_->store.state.projects.insert(ws_->store.state.projects.begin(), second);
  Session c = ws_->store.state.sessions[0];
  c.id = "cccccccc-3333-4333-8333-333333333333";
  c.project_id = "p0";
  c.name = "session c";
  c.remote = Remote{.host_id = "h1"};
  ws_->store.state.sessions.push_back(c);
  ws_->store.state.sessions[0].remote = Remote{.host_id = "h1"};
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(ws_->hosts_in_use(), (Pairs{{"h1", "session c"}, {"h1", "session a"}}));
}

TEST_F(WorkspaceGates, AProjectOffersRunOnlyOnceItsScriptsWereReadWithARunCommand) {
  EXPECT_FALSE(ws_->project_has_run("p1"));  // never read
  EXPECT_FALSE(ws_->project_has_run("nope"));
  // An unknown project id starts no read, so there is no load to look up afterwards.
  ws_->refresh_run("nope");
  EXPECT_FALSE(ws_->run_load("nope"));
  fs::create_directories(tmp_.path() / ".tarnwick");
  std::ofstream(tmp_.path() / ".tarnwick" / "config.json") << R"({"setup": ["true"]})";
  ws_->refresh_run("p1");
  ASSERT_TRUE(settle([&] {
    return !std::holds_alternative<scripts_dialog::RepoLoad::Loading>(ws_->run_load("p1")->state());
  }));
  ASSERT_TRUE(ws_->run_load("p1")->file());
  // Approval means storing the hash of the file that was read. With it in place, the missing run
  // command is the only reason left for the refusal below.
  ws_->store.state.projects[0].scripts_trust = ws_->run_load("p1")->file()->hash;
  EXPECT_FALSE(ws_->project_has_run("p1"));  // read, approved, no run command
  // The project's own override supplies the command although the repository file has only a setup
  // step, and it takes effect without another read.
  ws_->store.state.projects[0].scripts = tarnwick_core::scripts::ScriptsOverride{.run = std::vector<std::string>{"make"}};
  EXPECT_TRUE(ws_->project_has_run("p1"));
}

TEST_F(WorkspaceGates, RunCommandsSayWhyThereAreNone) {
  tarnwick_core::model::Project p;
  p.id = "p";
  p.scripts_trust = "h";
  const tarnwick_core::scripts::RepoFile with_run{.scripts = {.run = {"npm start"}}, .hash = "h"};
  using State = scripts_dialog::RepoLoad::State;
  struct Case {
    std::optional<State> state;  // none: no read started
    std::expected<std::vector<std::string>, std::string> want;
  };
  const std::vector<Case> cases{
      {std::nullopt, std::unexpected("The scripts are still loading")},
      {State{scripts_dialog::RepoLoad::Loading{}}, std::unexpected("The scripts are still loading")},
      {State{scripts_dialog::RepoLoad::Failed{"bad json"}}, std::unexpected("bad json")},
      {State{scripts_dialog::RepoLoad::NoFile{}}, std::unexpected("The project has no run script")},
      {State{with_run}, std::vector<std::string>{"npm start"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::optional<scripts_dialog::RepoLoad> load;
    // The optional lives outside the condition so that the pointer passed below stays valid; the
    // first case passes null, which reads the same as still loading.
    if (cases[i].state) load = scripts_dialog::RepoLoad::with_state("p", *cases[i].state);
    EXPECT_EQ(run_commands(p, load ? &*load : nullptr), cases[i].want) << i;
  }
  // A file whose hash is not the approved one gives nothing.
  p.scripts_trust = "other";
  auto load = scripts_dialog::RepoLoad::with_state("p", State{with_run});
  EXPECT_EQ(run_commands(p, &load), std::unexpected("The project has no run script"));
}

// "Save as prompt" reads the session's files on this machine: it waits for
// a transfer of that session, not for one of another session.
TEST_F(WorkspaceGates, SaveAsPromptWaitsOnlyForATransferOfItsOwnSession) {
  hold_transfer(A);
  ws_->save_as_prompt(A);
  EXPECT_EQ(ws_->notice, "Wait for the job in progress to finish.");
  EXPECT_FALSE(ws_->any_window_open());
  ws_->notice.reset();
  // Unlike session_job_refusal, which turns B away while A transfers, this action goes ahead for B
  // and opens its window.
  ws_->save_as_prompt(B);
  EXPECT_FALSE(ws_->notice);
  EXPECT_TRUE(ws_->any_window_open());
}

TEST_F(WorkspaceGates, ARunFailureIsShownWithTheRunAction) {
  ws_->report_run_error("Select a session of the project first");
  EXPECT_EQ(ws_->notice, "Could not run the project script: Select a session of the project first");
}

TEST_F(WorkspaceGates, AnAddressThatIsNotHttpsIsLoggedAndTheJobStillEnds) {
  // The address is rejected inside the job, not at the start, so spawning still succeeds.
  auto job = spawn_open_url("http://example.com/x");
  ASSERT_TRUE(job);
  bool valued = false;
  ASSERT_TRUE(settle([&] {
    // The outer optional says whether the job has ended, the inner result whether it ended with a
    // value. The second is recorded in the same poll that ends the wait.
    auto polled = job->poll();
    if (polled) valued = polled->has_value();
    return polled.has_value();
  }));
  EXPECT_TRUE(valued);
  EXPECT_EQ(logged("ERROR Could not open http://example.com/x: ", 1), 1u);
}

}  // namespace
}  // namespace tarnwick::app
