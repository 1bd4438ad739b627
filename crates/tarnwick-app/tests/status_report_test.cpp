// A status report applied to the Workspace: statuses and per-session
// records of the polled sessions, the wheel watch, and the waiting
// notifications with their withdrawals and the window's attention.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <algorithm>
#include <fstream>

#include "workspace_fixture.hpp"
#include <platform/lang.hpp>
#include <tarnwick_app/workspace/scheduled.hpp>
#include <tarnwick_core/host/git.hpp>
#include <tarnwick_core/checkpoint/checkpoint.hpp>
#include <tarnwick_core/checkpoint/snapshot.hpp>
#include <tarnwick_core/host/tmux.hpp>

namespace tarnwick::app {
namespace {

using namespace frame_test;
using tarnwick_core::agent_state::AgentState;

// Replaces the workspace's alert hooks with recorders, so a test can compare exactly what was
// posted, withdrawn and asked of the window. Tests here feed in reports by hand, so no poll has to
// run first.
class StatusReportApplied : public WorkspaceFrame {
 protected:
  void SetUp() override {
    WorkspaceFrame::SetUp();
    ws_->alerts.window_focused = [this] { return focused_; };
    ws_->alerts.request_attention = [this] { ++attention_; };
    // Each notification becomes one string, id|title|body, which lets a test compare a whole list
    // at once. The last argument is dropped, so nothing here depends on it.
    ws_->alerts.post = [this](const std::string& id, const std::string& title, const std::string& body, bool) {
      posted_.push_back(id + "|" + title + "|" + body);
    };
    ws_->alerts.withdraw = [this](const std::vector<std::string>& ids) {
      withdrawn_.insert(withdrawn_.end(), ids.begin(), ids.end());
    };
  }
  // Builds a report in which A and B are both polled, whatever the arguments say. A session left
  // out of `states` is therefore polled without a state, and one left out of `alive_ids` is polled
  // and found gone. To get a session that was not polled at all, build a StatusReport directly.
  status::StatusReport report(std::map<std::string, AgentState> states, std::set<std::string> alive_ids = {A, B}) {
    status::StatusReport r;
    for (const char* id : {A, B}) r.polled.push_back(tarnwick_core::model::tmux_name_for(id));
    for (const auto& id : alive_ids) r.alive.insert(tarnwick_core::model::tmux_name_for(id));
    r.states = std::move(states);
    return r;
  }
  bool focused_ = false;
  int attention_ = 0;
  std::vector<std::string> posted_;
  std::vector<std::string> withdrawn_;
};

// Four records per session are followed through three reports: both alive, both gone, and neither
// polled. Being gone clears a record, while being absent from the batch says nothing about a
// session and must leave its record alone.
TEST_F(StatusReportApplied, GoneSessionsLoseTheirRecordsAndUnpolledOnesKeepThem) {
  // The conversation id is what sets B apart once both are gone: B becomes Resumable, while A,
  // which gets none here, becomes Stopped.
  ws_->store.state.sessions[1].agent_session_id = "conversation";
  auto r = report({{A, AgentState::Busy}, {B, AgentState::Idle}});
  r.halts[B] = status::Halt{status::Halt::Kind::Trust, {}};
  r.changes[B] = true;
  ws_->apply_report(r);
  // B is idle and still Active, because this status follows whether the session is alive and not
  // what its agent is doing.
  EXPECT_EQ(ws_->statuses, (std::map<std::string, Status>{{A, Status::Active}, {B, Status::Active}}));
  EXPECT_EQ(ws_->agent_states.size(), 2u);
  EXPECT_EQ(ws_->branch_changes, (std::map<std::string, bool>{{B, true}}));
  EXPECT_EQ(ws_->agent_halts.size(), 1u);
  ws_->apply_report(report({{A, AgentState::Busy}, {B, AgentState::Idle}}, {}));  // nothing alive
  EXPECT_EQ(ws_->statuses, (std::map<std::string, Status>{{A, Status::Stopped}, {B, Status::Resumable}}));
  EXPECT_TRUE(ws_->agent_states.empty());
  EXPECT_TRUE(ws_->agent_halts.empty());
  EXPECT_TRUE(ws_->branch_changes.empty());
  // The previous report emptied this map, so an entry is put back by hand. Without it the check
  // that unpolled sessions keep their state would have nothing to keep.
  ws_->agent_states[A] = AgentState::Busy;
  status::StatusReport none;  // A and B were not in this batch
  ws_->apply_report(none);
  EXPECT_EQ(ws_->agent_states.at(A), AgentState::Busy);
  EXPECT_EQ(ws_->statuses.at(A), Status::Stopped);
}

// The count belongs to each pane and must be unbroken. After the third call a is back at none and
// b at 1; the fourth gives a 1 and b 2, the fifth a 2 and b 3, the sixth a 3. So b is listed one
// call before a.
TEST_F(StatusReportApplied, APaneLosesTheWheelAfterThreeReportsInARow) {
  const std::vector<std::string> ids = {"a", "b"};
  WheelWatch watch;
  EXPECT_TRUE(watch_wheel(watch, ids, {"a"}).empty());
  EXPECT_TRUE(watch_wheel(watch, ids, {"a"}).empty());
  EXPECT_TRUE(watch_wheel(watch, ids, {"b"}).empty());  // a clean report resets a
  EXPECT_EQ(watch.counts, (std::map<std::string, std::uint8_t>{{"b", 1}}));
  EXPECT_TRUE(watch_wheel(watch, ids, {"a", "b"}).empty());
  EXPECT_EQ(watch_wheel(watch, ids, {"a", "b"}), (std::vector<std::string>{"b"}));  // b's third
  EXPECT_EQ(watch_wheel(watch, ids, {"a", "b"}), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(watch_wheel(watch, ids, {"a", "b"}).empty());  // lost once, listed once
  // The count has to stop at the top of its 8-bit range. If it wrapped, a long run of reports
  // would bring it back through three, and the pane could be listed as lost a second time.
  for (int i = 0; i < 300; ++i) watch_wheel(watch, ids, {"a"});
  EXPECT_EQ(watch.counts.at("a"), 255);
  // One report without the pane clears the lost mark as well as the count, so a pane that recovers
  // can be lost and listed again later.
  watch_wheel(watch, ids, {});
  EXPECT_TRUE(watch.counts.empty());
  EXPECT_TRUE(watch.lost.empty());
}

// A wait is identified by session and kind. Repeating the same state is silent, going from a
// permission to a question notifies again, and leaving the waiting states withdraws the alert. B
// stays busy at first to show that only the waiting session is touched.
TEST_F(StatusReportApplied, EachWaitIsNotifiedOnceAndTakenBackWhenItEnds) {
  ws_->apply_report(report({{A, AgentState::Permission}, {B, AgentState::Busy}}));
  EXPECT_EQ(posted_, (std::vector<std::string>{std::string(A) + "|site \u00b7 session a|Waiting for your permission"}));
  EXPECT_EQ(attention_, 1);
  EXPECT_TRUE(ws_->alert_times.contains(A));
  ws_->apply_report(report({{A, AgentState::Permission}, {B, AgentState::Busy}}));
  EXPECT_EQ(posted_.size(), 1u);  // still the same wait
  ws_->apply_report(report({{A, AgentState::Question}, {B, AgentState::Busy}}));
  ASSERT_EQ(posted_.size(), 2u);
  EXPECT_EQ(posted_.back(), std::string(A) + "|site \u00b7 session a|Asked you a question");
  ws_->apply_report(report({{A, AgentState::Busy}, {B, AgentState::Busy}}));
  // The list holds A once: the change from permission to question posted a new alert without
  // withdrawing the earlier one, and B had nothing to take back.
  EXPECT_EQ(withdrawn_, (std::vector<std::string>{A}));
  ws_->apply_report(report({{A, AgentState::Permission}}));
  EXPECT_EQ(posted_.size(), 3u);  // a new wait notifies again
  // One request for attention goes with each post: the first permission, the question, and the
  // permission after the busy spell.
  EXPECT_EQ(attention_, 3);
  // A is still alive but has no state now, which ends its wait and drops the recorded alert time.
  ws_->apply_report(report({}));
  EXPECT_TRUE(ws_->alert_times.empty());
}

TEST_F(StatusReportApplied, TheSessionThePersonLooksAtIsRecordedWithoutANotification) {
  // A counts as looked at through three things together: the window has the focus, A is selected,
  // and the main view shows a single session. B waits in the same report and is notified, so the
  // silence concerns A alone.
  focused_ = true;
  ws_->selected_id = A;
  ws_->main_mode = tarnwick_core::ui_state::MainMode::Single;
  ws_->apply_report(report({{A, AgentState::Permission}, {B, AgentState::Question}}));
  EXPECT_EQ(posted_, (std::vector<std::string>{std::string(B) + "|site \u00b7 session b|Asked you a question"}));
  // Looking away from A must not bring a late alert. Its wait was recorded when the first report
  // came in, so the second report holds nothing new for either session.
  ws_->selected_id = B;
  ws_->apply_report(report({{A, AgentState::Permission}, {B, AgentState::Question}}));
  EXPECT_EQ(posted_.size(), 1u);  // A keeps waiting the same way: never notified
  // In the office view nobody is looked at.
  ws_->main_mode = tarnwick_core::ui_state::MainMode::Office;
  // The empty report ends both waits. Without it A's next permission would be the wait already on
  // record and would post nothing.
  ws_->apply_report(report({}));
  ws_->apply_report(report({{A, AgentState::Permission}}));
  EXPECT_EQ(posted_.size(), 2u);
}

// The setting silences the post and the call for attention but not the bookkeeping. The wait is
// still recorded and timed, and its end still reaches the withdraw hook.
TEST_F(StatusReportApplied, WithNotificationsOffTheTrackerStillMoves) {
  ws_->store.state.settings.notifications = false;
  ws_->apply_report(report({{A, AgentState::Permission}}));
  EXPECT_TRUE(posted_.empty());
  EXPECT_EQ(attention_, 0);
  EXPECT_TRUE(ws_->notify_tracker.notified.contains(A));
  EXPECT_TRUE(ws_->alert_times.contains(A));
  ws_->apply_report(report({}));
  EXPECT_EQ(withdrawn_, (std::vector<std::string>{A}));
}

// The title is the project's name and the session's shown name (the
// agent's own title once the session takes its name from it); a session
// whose project is gone cannot be titled and is not notified.
TEST_F(StatusReportApplied, ANotificationIsTitledWithTheProjectAndTheShownName) {
  // With `name_auto` set, the title the agent reported replaces the session's own name, as the
  // next check shows. The stored name is left as it was.
  ws_->store.state.sessions[0].name_auto = true;
  ws_->titles[A] = "Fix the login";
  EXPECT_EQ(ws_->session_title(A), "site \u00b7 Fix the login");
  EXPECT_EQ(ws_->session_title("nobody"), std::nullopt);
  // B still exists but its project id leads nowhere, so no title can be made. In the report below
  // B asks a question and A a permission, and only A's alert is posted.
  ws_->store.state.sessions[1].project_id = "gone";
  EXPECT_EQ(ws_->session_title(B), std::nullopt);
  ws_->apply_report(report({{A, AgentState::Permission}, {B, AgentState::Question}}));
  EXPECT_EQ(posted_, (std::vector<std::string>{std::string(A) + "|site \u00b7 Fix the login|Waiting for your permission"}));
}

// A turn is recorded when it ends (busy before, not busy now, or no state
// before), not when it starts; a session left out of the report, or idle
// twice in a row, or on another machine, gets no checkpoint.
TEST_F(StatusReportApplied, TurnsThatEndAreTheOnesCheckpointed) {
  using M = std::map<std::string, AgentState>;
  // `before` and `now` are the agent states of two successive reports, and `ended` lists the
  // sessions whose turn ended between them, in the order of the workspace's sessions.
  struct Case {
    const char* name;
    M before, now;
    std::vector<std::string> ended;
  };
  const std::vector<Case> cases = {
      {"a turn starts", {{A, AgentState::Idle}}, {{A, AgentState::Busy}}, {}},
      {"a turn ends", {{A, AgentState::Busy}}, {{A, AgentState::Idle}}, {A}},
      {"it ends asking", {{A, AgentState::Busy}}, {{A, AgentState::Permission}}, {A}},
      {"first seen idle", {}, {{A, AgentState::Idle}, {B, AgentState::Error}}, {A, B}},
      {"first seen busy", {}, {{A, AgentState::Busy}}, {}},
      {"idle again", {{A, AgentState::Idle}}, {{A, AgentState::Idle}}, {}},
      {"not in the report", {{A, AgentState::Busy}}, {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> ids;
    // The current states are passed ahead of the earlier ones, the reverse of the order in Case.
    // Both maps have the same type, so swapping them would compile and turn starts into ends.
    for (const auto* s : status::ended_turns(ws_->store.state.sessions, c.now, c.before)) ids.push_back(s->id);
    EXPECT_EQ(ids, c.ended) << c.name;
  }
  // Works on a copy, so A stays local for the end-to-end part. The states are those of the "a turn
  // ends" case; only the remote host makes the result empty.
  auto remote = ws_->store.state.sessions;
  remote[0].remote = tarnwick_core::model::Remote{"h", "/x", "t"};
  EXPECT_TRUE(status::ended_turns(remote, {{A, AgentState::Idle}}, {{A, AgentState::Busy}}).empty());

  // End to end: the report that ends the turn sends the job, and the worker
  // records the folder.
  const fs::path work = tmp_.path() / "work";
  fs::create_directories(work);
  std::ofstream(work / "notes.txt") << "done\n";
  // The folder has to exist, hold a file and be set as A's cwd before the turn ends, since the
  // Shadow below is opened on this same folder.
  ws_->store.state.sessions[0].cwd = work;
  ws_->apply_report(report({{A, AgentState::Busy}}));
  EXPECT_FALSE(ws_->checkpoints.jobs) << "a starting turn sends no job";
  ws_->apply_report(report({{A, AgentState::Idle}}));
  // `jobs` stays unset until a first job is sent, so its presence is the sign that this report,
  // going from busy to idle, sent one.
  ASSERT_TRUE(ws_->checkpoints.jobs);
  auto dir = tarnwick_core::checkpoint::shadow_dir(ws_->checkpoints.base, A);
  ASSERT_TRUE(dir);
  const tarnwick_core::checkpoint::Shadow shadow{*dir, work};
  // The worker records in its own time, so the list is read repeatedly. A failed read counts as
  // not there yet and does not fail the test at once.
  ASSERT_TRUE(until([&] {
    auto listed = shadow.list();
    return listed && listed->size() == 1;
  }));
}

// With alerts sent to the notch, a session its feed shows gets no posted notification. B waits in
// the same way but is not in the feed, so its alert is still posted.
TEST_F(StatusReportApplied, TheNotchFeedTakesTheAlertsItShows) {
  ws_->store.state.settings.notch_settings.alerts_to = tarnwick_core::settings::AlertsTo::Notch;
  ws_->alerts.notch_feed = [] { return std::set<std::string>{A}; };
  ws_->apply_report(report({{A, AgentState::Permission}, {B, AgentState::Permission}}));
  EXPECT_EQ(posted_, (std::vector<std::string>{std::string(B) + "|site \u00b7 session b|Waiting for your permission"}));
  EXPECT_EQ(waiting::macos_alert_ids({"x", "y"}, false, {}), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(waiting::macos_alert_ids({"x", "y"}, true, {"x"}), (std::vector<std::string>{"x", "y"}));
}

}  // namespace
}  // namespace tarnwick::app

namespace tarnwick::app {
namespace {

// Automatic answers driven by reports: a session whose pane shows Claude
// Code's permission dialog for `command`, answered by a fake `claude`.
class AutoAnswersApplied : public StatusReportApplied {
 protected:
  void SetUp() override {
    StatusReportApplied::SetUp();
    const fs::path work = tmp_.path() / "work";
    fs::create_directories(work);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"init", "-q"}, {"config", "user.email", "t@example.invalid"}, {"config", "user.name", "t"}})
      ASSERT_TRUE(tarnwick_core::git::git_in(work, args));
    Session& a = ws_->store.state.sessions[0];
    a.auto_respond = true;
    a.worktree = tarnwick_core::model::Worktree{work, "session"};
    // The old PATH is kept for TearDown because the environment belongs to the whole process.
    // `getenv` gives null for an unset variable, and a std::string must not be built from null.
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", ((tmp_.path() / "bin").string() + ":" + saved_path_).c_str(), 1);
    fs::create_directories(tmp_.path() / "bin");
    // The script reads its input to the end before replying, so whoever writes to it does not hit
    // a closed pipe. It prints 1 for any prompt, so differences between the tests come from the
    // command in the dialog.
    std::ofstream(tmp_.path() / "bin" / "claude") << "#!/bin/sh\ncat > /dev/null\necho 1\n";
    // A file written through a stream is not executable, and without this permission the shell
    // script could not be started by name.
    fs::permissions(tmp_.path() / "bin" / "claude", fs::perms::owner_all);
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    StatusReportApplied::TearDown();
  }
  // Puts a dialog for `command` into a real tmux pane under A's session name, then waits until it
  // can be read back. The pane is 100 by 30, enough for the short commands used here to stay on
  // one line.
  void show_dialog(const std::string& command) {
    const std::string rule = "\u2500\u2500\u2500\u2500", dash = "\u254C\u254C\u254C\u254C";
    std::ofstream(tmp_.path() / "screen.txt")
        << rule << "\n Bash command\n\n" << dash << "\n   " << command << "\n" << dash
        << "\n Do you want to proceed?\n \u276F 1. Yes\n   2. Yes, always\n   3. No\n\n Esc to cancel \u00B7 Tab to amend\n";
    // `cat` prints the screen and ends at once. The sleep keeps the pane, and with it the session,
    // alive while the job reads it.
    ASSERT_TRUE(tmux({"new-session", "-d", "-x", "100", "-y", "30", "-s", tarnwick_core::model::tmux_name_for(A),
                      "cat '" + (tmp_.path() / "screen.txt").string() + "'; sleep 60"}));
    // tmux draws in its own time, so the pane is read up to 250 times, 20 ms apart, about five
    // seconds. The text looked for ends the dialog, so finding it means everything above has been
    // printed too.
    for (int i = 0; i < 250; ++i) {
      auto pane = tarnwick_core::tmux::capture_pane(tarnwick_core::model::tmux_name_for(A));
      if (pane && pane->find("Tab to amend") != std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "no dialog";
  }
  // Applies reports until A's job has answered.
  void until_answered() {
    // The first report starts the job, which the assertion confirms. The loop then calls
    // `auto_respond` directly, so only the answering step is repeated and not the whole report,
    // for at most 500 rounds of 20 ms, about ten seconds.
    ws_->apply_report(report({{A, AgentState::Permission}}, {A}));
    ASSERT_TRUE(ws_->auto_responder.running.contains(A));
    for (int i = 0; i < 500 && ws_->auto_responder.running.contains(A); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ws_->auto_respond(report({{A, AgentState::Permission}}, {A}));
      if (!ws_->auto_responder.running.contains(A)) return;
    }
  }
  std::string saved_path_;
};

TEST_F(AutoAnswersApplied, ADangerousDialogIsLeftToTheUserOnceWithANotification) {
  show_dialog("rm -rf build");
  until_answered();
  ASSERT_TRUE(ws_->auto_responder.dialogs.contains(A));
  // Searches the list instead of comparing it whole, because the same reports also carry an
  // ordinary permission wait that may post its own alert.
  EXPECT_NE(std::find(posted_.begin(), posted_.end(),
                      std::string(A) + "|site \u00b7 session a|Dangerous action, you decide: file deletion"),
            posted_.end());
  // The next job finds the same dialog and leaves it alone: no second alert.
  const std::size_t alerts = posted_.size();
  until_answered();
  EXPECT_EQ(posted_.size(), alerts);
  // A session that stops taking part loses its job and its memory.
  ws_->store.state.sessions[0].auto_respond = false;
  ws_->apply_report(report({{A, AgentState::Permission}}, {A}));
  EXPECT_FALSE(ws_->auto_responder.running.contains(A));
  EXPECT_FALSE(ws_->auto_responder.dialogs.contains(A));
}

// The counterpart of the dangerous case: no dialog stays remembered, no alert speaks of the auto
// responder, and exactly one backup of the worktree is listed for A.
TEST_F(AutoAnswersApplied, ASafeDialogIsAnsweredAndForgotten) {
  show_dialog("ls -la");
  until_answered();
  EXPECT_FALSE(ws_->auto_responder.dialogs.contains(A));
  EXPECT_TRUE(std::none_of(posted_.begin(), posted_.end(),
                           [](const std::string& p) { return p.find("auto responder") != std::string::npos; }));
  const auto backups = tarnwick_core::snapshot::list(tmp_.path() / "work", A);
  ASSERT_TRUE(backups) << backups.error().text();
  EXPECT_EQ(backups->size(), 1u);
}

}  // namespace
}  // namespace tarnwick::app

namespace tarnwick::app {
namespace {

using namespace frame_test;

// The reports settle the scheduled runs: an auto-mode Claude Code run that
// asks for a permission pauses its task, with the state written and the
// notice logged and posted in the next frame; a run that worked and went
// idle finishes.
TEST_F(StatusReportApplied, ScheduledRunsArePausedOrFinishedByTheReports) {
  // The language is a setting of the whole process, and the texts compared below are the English
  // ones.
  platform::lang::set_spanish(false);
  for (const char* id : {"auto", "plain"}) {
    tarnwick_core::model::ScheduledTask t;
    t.id = id;
    t.project_id = "p1";
    t.name = std::string("Task ") + id;
    t.prompt = "p";
    t.rule = tarnwick_core::schedule::Daily{std::chrono::hours(9)};
    t.max_minutes = 30;
    t.auto_mode = std::string(id) == "auto";
    t.created_at = t.updated_at = "2025-06-01T00:00:00+00:00";
    ASSERT_TRUE(ws_->store.add_task(t));
  }
  // The runs are entered into the runner by hand, so the test needs no schedule to come due and no
  // session to be launched. Each is tied to a fixture session, whose states then drive it.
  auto& runner = ws_->scheduled().runner;
  scheduled_runner::Running paused_run;
  paused_run.task_id = "auto";
  paused_run.session_id = A;
  paused_run.max_minutes = 30;
  paused_run.auto_mode = paused_run.auto_respond = true;
  paused_run.started_at = runner.started_at;
  // Copied from the first run so that the limit and start time agree. The task, the session and
  // the two automatic flags are then changed, leaving a run whose idle state means it is done.
  scheduled_runner::Running finished_run = paused_run;
  finished_run.task_id = "plain";
  finished_run.session_id = B;
  finished_run.auto_mode = finished_run.auto_respond = false;
  runner.running = {paused_run, finished_run};
  // Both runs must be seen working first. In the next report A's permission pauses the automatic
  // run, and B's change from busy to idle finishes the plain one.
  ws_->apply_report(report({{A, AgentState::Busy}, {B, AgentState::Busy}}));
  ws_->apply_report(report({{A, AgentState::Permission}, {B, AgentState::Idle}}));
  EXPECT_TRUE(runner.running.empty());
  const auto state = stored();
  ASSERT_EQ(state.scheduled.size(), 2u);
  EXPECT_EQ(state.scheduled[0].paused, "A command waits for your decision");
  EXPECT_EQ(state.scheduled[1].runs.back().outcome.kind, tarnwick_core::model::RunOutcome::Kind::Finished);
  // B's notice waits for a count made in the background. The posts are searched only after
  // `counting` is empty, or B's line could still be missing.
  ASSERT_TRUE(until([&] { return runner.counting.empty(); }));
  const std::string pause = std::string(A) + "|Scheduled task: Task auto|Paused: A command waits for your decision. "
                                             "Answer it in the session, then resume the task in Scheduled Tasks.";
  EXPECT_NE(std::find(posted_.begin(), posted_.end(), pause), posted_.end());
  bool counted = false;
  // Only the start of B's notice is compared, since the rest depends on how the count turned out.
  for (const auto& p : posted_) counted |= p.starts_with(std::string(B) + "|Scheduled task: Task plain|");
  EXPECT_TRUE(counted);  // the count (or why it could not be read) once it came
}

}  // namespace
}  // namespace tarnwick::app
