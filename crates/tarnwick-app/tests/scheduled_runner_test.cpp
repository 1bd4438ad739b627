// The scheduled runner with its clocks and reports given by the test and its
// threads' work stood in for: the due check's records, launches and their
// failures, creations, time limits, the end-of-run rules, pauses, the
// change-count notice and the Codex command watch.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "temp_home.hpp"
#include <platform/lang.hpp>
#include <tarnwick_app/scheduled/scheduled_runner.hpp>
#include <tarnwick_core/host/git.hpp>

namespace tarnwick::scheduled_runner {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using tarnwick_core::model::Agent;
using tarnwick_core::model::RunOutcome;
using tarnwick_core::model::ScheduledTask;
using tarnwick_core::model::Session;
using Kind = RunOutcome::Kind;
namespace sch = tarnwick_core::schedule;

// Builds a UTC instant from calendar parts. Task rules hold local hours, and the fixture sets the
// zone to UTC, so at(2025, 6, 1, 10, 0) and Daily{hours(10)} name the same moment.
Instant at(int y, unsigned mo, unsigned d, int h, int mi, int s = 0) {
  return Instant(sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s));
}

// Fixture around one ScheduledRunner. A test drives it by hand: check_due puts due tasks in the
// queue, poll launches them and collects what the threads answered, and observe_states reports
// agent states. Both clocks are arguments, so a time limit or a minute between checks passes
// without waiting.
class Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::lang::set_spanish(false);
    // Without a fixed zone the local hours in the rules would give different instants on each
    // machine. tzset makes the C library take up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    setenv("XDG_STATE_HOME", (tmp_.path() / "logs").c_str(), 1);
    store.path = tmp_.path() / "state.json";
    tarnwick_core::model::Project p;
    // Must match the project_id that task() writes.
    p.id = "p1";
    p.name = "site";
    p.path = tmp_.path();
    store.state.projects.push_back(p);
  }
  void TearDown() override {
    // An assertion that fails between hold_creations and let_creations_finish leaves the test
    // early, with a creation still waiting on the gate. Releasing it here lets that thread go on.
    let_creations_finish();
    unsetenv("TZ");
    tzset();
  }

  Seams seams() {
    Seams s;
    s.create = [this](tarnwick_core::store::Store, tarnwick_core::session::SessionEnv,
                      tarnwick_core::session::CreateParams params) -> CreateResult {
      std::optional<std::shared_future<void>> gate;
      {
        std::lock_guard lock(mu);
        gate = creation_gate;
      }
      if (gate) gate->wait();
      std::lock_guard lock(mu);
      // Recorded before the error is looked at, so failed creations count too. Session ids come
      // from this count: the first creation is "s1", the second "s2", which is how tests know the
      // ids in advance.
      created_params.push_back(params);
      if (create_error) return std::unexpected(*create_error);
      Session session;
      session.id = "s" + std::to_string(created_params.size());
      session.project_id = params.project_id;
      session.name = params.name;
      session.agent = params.agent;
      session.cwd = tmp_.path();
      session.tmux_name = "tarnwick-" + session.id;
      return tarnwick_core::session::Created{session, std::nullopt};
    };
    // Records the flag beside the id: true ends the session, false leaves it open.
    s.stop = [this](const Session& session, bool stop_session) -> StopResult {
      std::lock_guard lock(mu);
      stopped.emplace_back(session.id, stop_session);
      return {};
    };
    // A fixed count, which is where the "3 files changed." in the expected notices comes from.
    s.count = [](const std::filesystem::path&, const std::filesystem::path&) -> CountResult { return std::size_t(3); };
    // Answers with whatever codex holds at the moment of the read, so a test changes the agent's
    // history by assigning it between polls. A set codex_error takes precedence.
    s.read_codex = [this](const tarnwick_core::session::SessionEnv&, const Session&) -> std::expected<Commands, std::string> {
      std::lock_guard lock(mu);
      if (codex_error) return std::unexpected(*codex_error);
      return codex;
    };
    return s;
  }

  // A task that can launch: it has a time limit, without which the runner records a failure.
  // next_due is left unset, so a test that wants the task due must set it or let a check work it
  // out.
  ScheduledTask task(std::string id, sch::Rule rule, Agent agent = Agent::ClaudeCode) {
    ScheduledTask t;
    t.id = std::move(id);
    t.project_id = "p1";
    t.name = "Task " + t.id;
    t.agent = agent;
    t.prompt = "do it";
    t.rule = std::move(rule);
    t.max_minutes = 30;
    t.created_at = t.updated_at = "2025-06-01T00:00:00+00:00";
    return t;
  }
  // Returns a reference into the store's own list, so take a copy before editing a task or adding
  // and removing others. An unknown id throws, which ends the test instead of reading a wrong
  // record.
  const ScheduledTask& stored(const std::string& id) {
    for (const auto& t : store.state.scheduled)
      if (t.id == id) return t;
    throw std::runtime_error("no task " + id);
  }
  std::vector<Kind> outcomes(const std::string& id) {
    std::vector<Kind> kinds;
    for (const auto& r : stored(id).runs) kinds.push_back(r.outcome.kind);
    return kinds;
  }
  // Polls until `done` holds (the stand-in threads answer at once, but a
  // loaded machine may run them late); the events of every poll.
  template <typename F>
  std::vector<Event> poll_until(F done, Instant now) {
    // The events of all the polls are gathered, since a poll made while waiting may be the one
    // that delivers them. The two clocks given to the runner stand still meanwhile; real time is
    // used just for the 60-second cut-off.
    std::vector<Event> all;
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
      auto r = runner.poll(store, env, now, mono);
      for (auto& e : r.events) {
        // The runner hands a new session over as an event and the caller stores it. Left out, a
        // later poll would find no such session and fail the run as closed.
        if (auto* c = std::get_if<Created>(&e)) (void)store.add_session(c->created.session);
        all.push_back(std::move(e));
      }
      // Tested after a poll, so at least one poll takes place even if the condition held from the
      // start.
      if (done()) return all;
      std::this_thread::sleep_for(2ms);
    }
    // Does not stop the test: the caller goes on with the events gathered so far, and its own
    // assertions may fail as well.
    ADD_FAILURE() << "condition never held";
    return all;
  }
  // A due task queued at `now` and its session created.
  void start_run(ScheduledTask t, Instant now) {
    // Replaces the time the rule would give, so the task is due at this very check. now must not
    // lie before t0, or the run would be recorded as missed.
    t.next_due = now;
    ASSERT_TRUE(store.add_task(t));
    // Compared with the count before, so a second run can be started while the first is still
    // going.
    const std::size_t before = runner.running.size();
    runner.check_due(store, now, mono);
    // Moves uptime a full minute past this check, so that the check of a following start_run is
    // again a minute after the last.
    mono += 60s;
    poll_until([&] { return runner.running.size() == before + 1 && runner.creating.empty(); }, now);
  }

  // Declared first and so destroyed last: the folder outlives the store and the runner that use
  // paths in it.
  tw_test::TempHome tmp_;
  tarnwick_core::store::Store store;
  tarnwick_core::session::SessionEnv env;
  // The moment the runner is taken to have started. Due times before it count as missed; from it
  // onwards they run, even late.
  Instant t0 = at(2025, 6, 1, 9, 0);
  // Uptime, kept apart from the wall clock: it paces the checks and the Codex reads, while Instant
  // values decide what is due.
  Mono mono{};
  // seams() runs here before the members below are constructed. It may capture this but must not
  // read or change them yet.
  ScheduledRunner runner{t0, seams()};
  std::mutex mu;
  std::vector<tarnwick_core::session::CreateParams> created_params;
  std::optional<tarnwick_core::session::SessionError> create_error;
  std::vector<std::pair<std::string, bool>> stopped;
  Commands codex;
  std::optional<std::string> codex_error;
  // While held, a creation waits until the test lets it finish.
  std::optional<std::shared_future<void>> creation_gate;
  // Good for one use per test: a second get_future or set_value on the same promise throws.
  std::promise<void> creation_finish;
  bool creations_let_go = false;
  // Call it before the poll that launches the task, since a creation reads the gate once, at its
  // start. The future is shared so that several creations can wait on it.
  void hold_creations() {
    std::lock_guard lock(mu);
    creation_gate = creation_finish.get_future().share();
  }
  void let_creations_finish() {
    // TearDown calls this again after a test that already let the creations go; the flag keeps the
    // promise from being set twice.
    if (creation_gate && !creations_let_go) creation_finish.set_value();
    creations_let_go = true;
  }
};

// Before the first check the answer is the one-second floor. Afterwards it is what remains of the
// minute: 45 s at 15 s, while the 500 ms left at 59.5 s are raised to 1000 ms.
TEST_F(Runner, TheCheckRunsOnceAMinuteOfUptimeAndTheRepaintIsNeverUnderASecond) {
  EXPECT_TRUE(runner.check_due_now(mono));
  EXPECT_EQ(runner.next_check_in(mono), 1000ms);
  runner.check_due(store, t0, mono);
  EXPECT_FALSE(runner.check_due_now(mono + 59s));
  EXPECT_EQ(runner.next_check_in(mono + 15s), 45000ms);
  EXPECT_EQ(runner.next_check_in(mono + 59500ms), 1000ms);
  EXPECT_TRUE(runner.check_due_now(mono + 60s));
}

// Working out a time and running are separate checks: at 09:00 the daily 10:00 task gets 10:00 of
// the same day and stays out of the queue. The result of check_due tells whether it changed the
// store, hence false the second time.
TEST_F(Runner, ANewTaskGetsItsNextTimeAndDoesNotRunAtThatCheck) {
  ASSERT_TRUE(store.add_task(task("t1", sch::Daily{hours(10)})));
  EXPECT_TRUE(runner.check_due(store, t0, mono));
  EXPECT_EQ(stored("t1").next_due, at(2025, 6, 1, 10, 0));
  EXPECT_TRUE(runner.queue.empty());
  EXPECT_TRUE(stored("t1").runs.empty());
  EXPECT_FALSE(runner.check_due(store, t0 + 30s, mono + 60s));  // nothing changed
}

// However many occurrences went by, one record is written, stamped with the time of the check and
// not the due time. At 09:00 today's 08:00 is already past, so the next is 2 June.
TEST_F(Runner, ADueTimeBeforeTheWindowOpenedIsOneMissedRunAndMovesToTheNextOccurrence) {
  auto t = task("t1", sch::Daily{hours(8)});
  t.next_due = at(2025, 5, 30, 8, 0);  // passed twice while the program was closed
  ASSERT_TRUE(store.add_task(t));
  EXPECT_TRUE(runner.check_due(store, t0, mono));
  EXPECT_EQ(outcomes("t1"), std::vector<Kind>{Kind::Missed});
  EXPECT_EQ(stored("t1").runs[0].at, t0);
  EXPECT_EQ(stored("t1").next_due, at(2025, 6, 2, 8, 0));
  EXPECT_TRUE(runner.queue.empty());
}

// The start is compared strictly: a due time equal to t0 is not before it. How late the check
// comes does not matter, so two hours on the task is still queued.
TEST_F(Runner, ADueTimeAtTheStartItselfOrDuringASleepRunsLateInsteadOfMissed) {
  auto t = task("t1", sch::Daily{hours(9)});
  t.next_due = t0;
  ASSERT_TRUE(store.add_task(t));
  runner.check_due(store, t0 + 2h, mono);  // the first check after a wake, two hours on
  ASSERT_EQ(runner.queue.size(), 1u);
  EXPECT_EQ(runner.queue.front().first, "t1");
  EXPECT_TRUE(stored("t1").runs.empty());
}

// The first check sets 09:05 and the second, at exactly 09:05, queues the run. A Once rule has no
// later occurrence, so the task is switched off and its next time cleared before the session
// exists.
TEST_F(Runner, AOnceTaskRunsOnceAndIsSwitchedOffAtTheCheckThatQueuesIt) {
  auto t = task("t1", sch::Once{sch::LocalDateTime{year(2025) / 6 / 1, hours(9) + minutes(5)}});
  ASSERT_TRUE(store.add_task(t));
  runner.check_due(store, t0, mono);
  EXPECT_TRUE(stored("t1").enabled);
  runner.check_due(store, t0 + 5min, mono + 60s);
  EXPECT_EQ(runner.queue.size(), 1u);
  EXPECT_FALSE(stored("t1").enabled);
  EXPECT_EQ(stored("t1").next_due, std::nullopt);
  auto events = poll_until([&] { return runner.running.size() == 1; }, t0 + 5min);
  EXPECT_EQ(outcomes("t1"), std::vector<Kind>{Kind::Started});
  ASSERT_EQ(created_params.size(), 1u);
  EXPECT_TRUE(created_params[0].worktree);
  EXPECT_EQ(created_params[0].prompt, "do it");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Created>(events[0]));
  EXPECT_FALSE(runner.check_due(store, t0 + 1h, mono + 120s));
}

// Both due times lie before t0, so a check that looked at these tasks would add a missed run and
// move next_due. Neither happens, and nothing is reported as changed.
TEST_F(Runner, DisabledAndPausedTasksArePassedOver) {
  auto off = task("off", sch::Daily{hours(8)});
  off.enabled = false;
  off.next_due = at(2025, 6, 1, 8, 0);
  auto paused = task("paused", sch::Daily{hours(8)});
  paused.paused = "A command waits for your decision";
  paused.next_due = at(2025, 6, 1, 8, 0);
  ASSERT_TRUE(store.add_task(off));
  ASSERT_TRUE(store.add_task(paused));
  EXPECT_FALSE(runner.check_due(store, t0, mono));
  EXPECT_EQ(stored("off").next_due, off.next_due);
  EXPECT_EQ(stored("paused").next_due, paused.next_due);
  EXPECT_TRUE(stored("off").runs.empty());
  EXPECT_TRUE(runner.queue.empty());
}

TEST_F(Runner, ADueTimeWhileTheRunBeforeIsGoingIsSkipped) {
  start_run(task("t1", sch::Daily{hours(9)}), t0);
  auto t = stored("t1");
  t.next_due = t0 + 1min;
  ASSERT_TRUE(store.update_task(t));
  runner.check_due(store, t0 + 1min, mono + 60s);
  EXPECT_EQ(outcomes("t1"), (std::vector<Kind>{Kind::Started, Kind::Skipped}));
  EXPECT_TRUE(runner.queue.empty());
  EXPECT_EQ(created_params.size(), 1u);
}

// The queue is filled directly, bypassing check_due. Each entry carries its queued time, and the
// failure is stamped with that, t0, not with the poll a second later. The id without a task is
// dropped and nothing is created.
TEST_F(Runner, LaunchesThatCannotStartFailWithTheirReasonAtTheQueuedTime) {
  auto no_limit = task("nolimit", sch::Daily{hours(9)});
  no_limit.max_minutes.reset();
  ASSERT_TRUE(store.add_task(no_limit));
  runner.queue.emplace_back("nolimit", t0);
  runner.queue.emplace_back("gone", t0);
  auto r = runner.poll(store, env, t0 + 1s, mono);
  EXPECT_TRUE(r.changed);
  ASSERT_EQ(stored("nolimit").runs.size(), 1u);
  EXPECT_EQ(stored("nolimit").runs[0].outcome,
            RunOutcome::failed("the task has no time limit: edit the task and set one"));
  EXPECT_EQ(stored("nolimit").runs[0].at, t0);
  EXPECT_TRUE(runner.creating.empty());
  EXPECT_TRUE(created_params.empty());
}

TEST_F(Runner, ACreationFailureIsAFailedRunWithTheErrorText) {
  struct Case {
    tarnwick_core::session::SessionError error;
    std::string reason;
  };
  tarnwick_core::git::GitError exists;
  exists.kind = tarnwick_core::git::GitErrorKind::BranchExists;
  exists.branch = "nightly-aaaa";
  const std::vector<Case> cases = {
      {tarnwick_core::session::SessionError::wrap(tarnwick_core::session::SessionErrorKind::Git, exists),
       "Error: the branch already exists"},
      {tarnwick_core::session::SessionError::with_text(tarnwick_core::session::SessionErrorKind::NoGit, "notes"),
       "Error: project notes is not a git repository: it does not support worktrees"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "t" + std::to_string(++n);
    create_error = c.error;
    auto t = task(id, sch::Daily{hours(9)});
    t.next_due = t0;
    ASSERT_TRUE(store.add_task(t));
    runner.check_due(store, t0, mono + n * 60s);
    // A launch leaves the queue to wait in creating, so both must be empty before its outcome is
    // settled.
    poll_until([&] { return runner.creating.empty() && runner.queue.empty(); }, t0);
    ASSERT_EQ(stored(id).runs.size(), 1u);
    EXPECT_EQ(stored(id).runs[0].outcome, RunOutcome::failed(c.reason));
    EXPECT_TRUE(runner.running.empty());
  }
}

// The session exists by the time its creation is collected, so it must still reach the store or
// nothing would own it. With the task gone there is no run to follow, and running stays empty.
TEST_F(Runner, ATaskDeletedWhileItsSessionIsCreatedStillHandsTheSessionOver) {
  auto t = task("t1", sch::Daily{hours(9)});
  t.next_due = t0;
  ASSERT_TRUE(store.add_task(t));
  // The creation waits until the task is gone.
  hold_creations();
  runner.check_due(store, t0, mono);
  // This poll moves the task from the queue into creating; the gate holds it there, so there is no
  // event yet.
  auto launched = runner.poll(store, env, t0, mono);
  ASSERT_EQ(runner.creating.size(), 1u);
  EXPECT_TRUE(launched.events.empty());
  ASSERT_TRUE(store.remove_task("t1"));
  let_creations_finish();
  auto events = poll_until([&] { return runner.creating.empty(); }, t0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Created>(events[0]));
  EXPECT_TRUE(runner.running.empty());
}

// The limit is inclusive: queued at 10:00:00 with one minute, the run goes on at 10:00:59 and ends
// at 10:01:00. The outcome is recorded by that poll, while the stop itself is finished later and
// awaited through stops.
TEST_F(Runner, TheTimeLimitCountsFromTheQueuedMomentAndStopsTheSession) {
  auto t = task("t1", sch::Daily{hours(10)});
  t.max_minutes = 1;
  start_run(t, at(2025, 6, 1, 10, 0));
  runner.poll(store, env, at(2025, 6, 1, 10, 0, 59), mono);
  EXPECT_EQ(runner.running.size(), 1u);
  auto r = runner.poll(store, env, at(2025, 6, 1, 10, 1), mono);
  EXPECT_TRUE(r.changed);
  EXPECT_TRUE(runner.running.empty());
  EXPECT_EQ(outcomes("t1"), (std::vector<Kind>{Kind::Started, Kind::TimedOut}));
  poll_until([&] { return runner.stops.empty(); }, at(2025, 6, 1, 10, 1));
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0], (std::pair<std::string, bool>{"s1", true}));
}

// Each entry gives a session's state before, its state now and whether it stopped. Idle ends a run
// once work has been seen; a question in between does not. The notice waits for the file count, so
// it comes from a later poll.
TEST_F(Runner, AnIdleAgentThatWorkedFinishesAndItsCountBecomesTheNotice) {
  start_run(task("t1", sch::Daily{hours(9)}), t0);
  // Idle but never seen busy: the agent has not started its turn yet.
  EXPECT_FALSE(runner.observe_states(store, {{"s1", {AgentState::Idle, AgentState::Idle, false}}}, t0 + 1s));
  EXPECT_EQ(runner.running.size(), 1u);
  EXPECT_FALSE(runner.observe_states(store, {{"s1", {AgentState::Idle, AgentState::Busy, false}}}, t0 + 2s));
  EXPECT_FALSE(runner.observe_states(store, {{"s1", {AgentState::Busy, AgentState::Question, false}}}, t0 + 3s));
  EXPECT_TRUE(runner.observe_states(store, {{"s1", {AgentState::Question, AgentState::Idle, false}}}, t0 + 4s));
  EXPECT_EQ(outcomes("t1"), (std::vector<Kind>{Kind::Started, Kind::Finished}));
  auto events = poll_until([&] { return runner.counting.empty(); }, t0 + 5s);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<Notify>(events[0]), (Notify{"s1", "Scheduled task: Task t1", "3 files changed."}));
}

// The plain run is "s1" and the auto-mode run "s2", by order of creation. A paused run leaves
// running and the task keeps the reason, which holds back later checks until it is resumed.
TEST_F(Runner, APermissionRequestPausesAnAutoModeClaudeRunOnly) {
  auto plain = task("plain", sch::Daily{hours(9)});
  start_run(plain, t0);
  EXPECT_FALSE(runner.observe_states(store, {{"s1", {AgentState::Busy, AgentState::Permission, false}}}, t0 + 1s));
  EXPECT_EQ(runner.running.size(), 1u);
  auto automatic = task("auto", sch::Daily{hours(9)});
  automatic.auto_mode = true;
  start_run(automatic, t0);
  ASSERT_EQ(runner.running.size(), 2u);
  EXPECT_TRUE(runner.observe_states(store, {{"s2", {AgentState::Busy, AgentState::Permission, false}}}, t0 + 2s));
  EXPECT_EQ(runner.running.size(), 1u);
  EXPECT_EQ(stored("auto").paused, "A command waits for your decision");
  EXPECT_EQ(stored("auto").runs.back().outcome, RunOutcome::paused("A command waits for your decision"));
  // observe_states returns no events, so the notice it caused is handed out by the next poll.
  auto r = runner.poll(store, env, t0 + 3s, mono);
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(std::get<Notify>(r.events[0]).body,
            "Paused: A command waits for your decision. Answer it in the session, then resume the task in Scheduled Tasks.");
  EXPECT_TRUE(stopped.empty());  // nothing is sent to the agent
}

// The two endings are noticed in different places: a stopped session through observe_states, a
// session removed from the store at the next poll. The record keeps the session id even after the
// session is gone.
TEST_F(Runner, ASessionThatStopsOrIsClosedFailsTheRun) {
  start_run(task("t1", sch::Daily{hours(9)}), t0);
  EXPECT_TRUE(runner.observe_states(store, {{"s1", {AgentState::Busy, std::nullopt, true}}}, t0 + 1s));
  EXPECT_EQ(stored("t1").runs.back().outcome, RunOutcome::failed("the session stopped before the turn ended"));
  start_run(task("t2", sch::Daily{hours(9)}), t0);
  ASSERT_TRUE(store.remove_session("s2"));
  auto r = runner.poll(store, env, t0 + 2s, mono);
  EXPECT_TRUE(r.changed);
  EXPECT_TRUE(runner.running.empty());
  EXPECT_EQ(stored("t2").runs.back().outcome, RunOutcome::failed("the session was closed"));
  EXPECT_EQ(stored("t2").runs.back().session_id, "s2");
}

// Steps and command texts are matched by position. "ls" is harmless, the patch step is passed over
// despite its text, and the shell step's "rm -rf /" is the first to count.
TEST_F(Runner, TheCodexWatchPausesAnAutoModeRunAtItsFirstDangerousCommand) {
  auto t = task("t1", sch::Daily{hours(9)}, Agent::Codex);
  t.auto_mode = true;
  start_run(t, t0);
  codex = {{{"exec_command"}, {"apply_patch"}, {"shell"}, {"exec_command"}},
           {"ls", "rm -rf /", "rm -rf /", "git push --force origin main"}};
  // This poll starts the read and asks to be called again in five seconds; the result is collected
  // by the polls that follow.
  auto first = runner.poll(store, env, t0 + 1s, mono);
  EXPECT_EQ(first.repaint_in, 5000ms);
  ASSERT_TRUE(runner.watch.has_value());
  std::vector<Event> events = poll_until([&] { return runner.running.empty(); }, t0 + 2s);
  ASSERT_EQ(stored("t1").runs.back().outcome.kind, Kind::Paused);
  // The wording belongs to the classifier, so the test takes it from the record and checks that
  // the notice repeats it.
  const std::string reason = stored("t1").runs.back().outcome.text;
  EXPECT_FALSE(reason.empty());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<Notify>(events[0]).body,
            "Paused: a dangerous command (" + reason + "). Resume the task in Scheduled Tasks.");
  poll_until([&] { return runner.stops.empty(); }, t0 + 3s);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0], (std::pair<std::string, bool>{"s1", false}));  // Escape only: the session stays
}

// Without auto mode a dangerous command does not end the run: its reason is kept in dangerous
// until the finish notice. steps_seen remembers how far the history was examined, so a repeated
// read adds nothing. A failed read is kept in last_error and the run goes on.
TEST_F(Runner, WithoutAutoModeTheReasonsWaitForTheFinishNoticeAndEachStepIsClassifiedOnce) {
  start_run(task("t1", sch::Daily{hours(9)}, Agent::Codex), t0);
  codex = {{{"shell"}, {"apply_patch"}}, {"rm -rf /", "rm -rf /"}};
  runner.poll(store, env, t0, mono);
  poll_until([&] { return !runner.watch && runner.running[0].steps_seen == 2; }, t0);
  EXPECT_EQ(runner.running[0].dangerous.size(), 1u);  // the patch step is not examined
  // The same trajectory read again from the start: nothing new.
  runner.poll(store, env, t0, mono + 5s);
  poll_until([&] { return !runner.watch; }, t0);
  EXPECT_EQ(runner.running[0].dangerous.size(), 1u);
  codex_error = "the agent history does not exist: x";
  runner.poll(store, env, t0, mono + 10s);
  poll_until([&] { return !runner.watch && runner.running[0].last_error; }, t0);
  EXPECT_EQ(runner.running[0].last_error, codex_error);
  // Busy as the state before is enough to show that the agent worked, so this single report
  // finishes the run.
  runner.observe_states(store, {{"s1", {AgentState::Busy, AgentState::Idle, false}}}, t0 + 1s);
  auto events = poll_until([&] { return runner.counting.empty(); }, t0 + 1s);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::get<Notify>(events[0]).body.starts_with("3 files changed. Dangerous commands: "))
      << std::get<Notify>(events[0]).body;
}

// An unreadable step is not counted, so steps_seen stays at 1 and the next read takes up again at
// that position. Counting it would skip the command once its line is complete.
TEST_F(Runner, ACutLastLineIsClassifiedOnceTheAgentHasWrittenItWhole) {
  using tarnwick_core::trajectory::Status;
  start_run(task("t1", sch::Daily{hours(9)}, Agent::Codex), t0);
  tarnwick_core::trajectory::Step cut{"?"};
  cut.status = Status::Unreadable;
  codex = {{{"exec_command"}, cut}, {"ls", ""}};
  runner.poll(store, env, t0, mono);
  poll_until([&] { return !runner.watch && runner.running[0].steps_seen == 1; }, t0);
  codex = {{{"exec_command"}, {"exec_command"}}, {"ls", "rm -rf /"}};
  runner.poll(store, env, t0, mono + 5s);
  poll_until([&] { return !runner.watch && runner.running[0].steps_seen == 2; }, t0);
  EXPECT_EQ(runner.running[0].dangerous.size(), 1u);
}

// A Claude Code run is followed through its states alone, so poll starts no history read and asks
// for no repaint.
TEST_F(Runner, NoCodexRunMeansNoReadAndNoRepaint) {
  start_run(task("t1", sch::Daily{hours(9)}), t0);
  auto r = runner.poll(store, env, t0, mono);
  EXPECT_FALSE(r.repaint_in.has_value());
  EXPECT_FALSE(runner.watch.has_value());
}

}  // namespace
}  // namespace tarnwick::scheduled_runner
