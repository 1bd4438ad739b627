/*
 * Checks the wheel repair from the first lost report to the incident record. The alert tests drive
 * a WheelAlert by hand in the order a run needs: report_lost, start_run, finish_update, then
 * reload_settled, confirm or postpone for the sessions, with the phase checked along the way. The
 * update tests run the job against a scripted codex, then check how its events fill a ProgressLog
 * and how the updater's answer becomes a RunOutcome. The last test joins both halves, since
 * run_incident takes a finished alert and an outcome.
 */
#include <tarnwick_app/terminal/wheel_fix.hpp>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <platform/lang.hpp>
#include <tarnwick_app/terminal/wheel_fix_dialog.hpp>
#include <tarnwick_app/terminal/wheel_update.hpp>

namespace tarnwick::wheel_fix {
namespace {

// Reports come before start_run, so the run begins with these ids. EXPECT_TRUE is used because
// ASSERT_TRUE returns without a value and would not compile in a function that returns one.
WheelAlert running(std::vector<std::string> ids) {
  WheelAlert a;
  for (auto& id : ids) a.report_lost(id);
  EXPECT_TRUE(a.start_run());
  return a;
}

TEST(WheelAlert, IdleRelaunchAtOnceBusyAreAskedLaterEndsTheRun) {
  WheelAlert a = running({"s1", "s2", "s3"});
  EXPECT_EQ(a.phase, Phase::Updating);
  // The second argument lists the sessions that may relaunch at once. s1 and s3 are returned and
  // already counted in reloaded_auto, before either has settled; s2 is left to be asked.
  auto now = a.finish_update(true, {"s1", "s3"});
  EXPECT_EQ(now, (std::vector<std::string>{"s1", "s3"}));
  EXPECT_EQ(a.reloaded_auto, 2u);
  EXPECT_EQ(a.phase, Phase::Reloading);
  EXPECT_EQ(a.reloading_ids(), (std::vector<std::string>{"s1", "s3"}));
  a.reload_settled("s1", true);
  a.reload_settled("s3", true);
  EXPECT_EQ(a.phase, Phase::NeedsConfirm);
  // s2 was the last open question, so the run ends here: 2 relaunched + 1 postponed + 0 failed
  // accounts for all three sessions.
  a.postpone("s2");
  EXPECT_EQ(a.phase, Phase::Done);
  EXPECT_EQ(wheel_fix_dialog::summary_line(a), "Relaunched: 2. Postponed: 1. Failed: 0.");
}

TEST(WheelAlert, UnknownStateIsAskedAndFailuresCountApart) {
  WheelAlert a = running({"a", "b"});
  a.finish_update(true, {"a"});
  EXPECT_EQ(a.to_confirm, std::vector<std::string>{"b"});
  a.reload_settled("zzz", true);  // not in flight: nothing
  EXPECT_EQ(a.phase, Phase::Reloading);
  // A failure takes back the count given when the relaunch began: reloaded_auto drops from 1 to 0
  // and reload_failed rises to 1. The phase still moves on, because b waits for an answer.
  a.reload_settled("a", false);
  EXPECT_EQ(a.reloaded_auto, 0u);
  EXPECT_EQ(a.reload_failed, 1u);
  EXPECT_EQ(a.phase, Phase::NeedsConfirm);
  // Confirming counts b at once and puts it in flight, so the phase returns to Reloading until b
  // settles.
  EXPECT_TRUE(a.confirm("b"));
  EXPECT_EQ(a.phase, Phase::Reloading);
  EXPECT_EQ(a.reloaded_confirmed, 1u);
  a.reload_settled("b", true);
  EXPECT_EQ(a.phase, Phase::Done);
}

TEST(WheelAlert, PostponeOnlyWhileConfirming) {
  WheelAlert a = running({"a"});
  a.postpone("a");
  EXPECT_EQ(a.postponed, 0u);
  // With no idle session there is nothing to relaunch, so the phase goes straight to NeedsConfirm.
  a.finish_update(true, {});
  EXPECT_EQ(a.phase, Phase::NeedsConfirm);
  a.postpone("other");
  EXPECT_EQ(a.postponed, 0u);
}

TEST(WheelAlert, ReportsJoinTheUpdateOrWaitAndRelaunchedOnesAreLostAgain) {
  WheelAlert a = running({"a"});
  a.report_lost("b");  // during the update: joins the run
  EXPECT_EQ(a.sessions, (std::vector<std::string>{"a", "b"}));
  a.report_lost("a");  // already handled
  EXPECT_EQ(a.sessions.size(), 2u);
  a.finish_update(true, {"a", "b"});
  a.report_lost("c");  // another phase: waits
  EXPECT_EQ(a.pending, std::vector<std::string>{"c"});
  a.reload_settled("a", true);
  a.reload_settled("b", true);
  // a was relaunched in this run, so a new report goes to lost_again, not to pending as c's did.
  a.report_lost("a");
  EXPECT_EQ(a.lost_again, std::vector<std::string>{"a"});
  EXPECT_EQ(a.take_lost_again(), 1u);
  EXPECT_EQ(a.phase, Phase::StillLost);
  a.close();
  EXPECT_EQ(a.phase, Phase::Hidden);
  // Closing keeps pending, so the next run can start without a new report, and the old run's a and
  // b are gone from sessions.
  EXPECT_TRUE(a.start_run());  // "c" starts the next run
  EXPECT_EQ(a.sessions, std::vector<std::string>{"c"});
}

TEST(WheelAlert, FailedUpdate) {
  WheelAlert a = running({"a"});
  // The idle id is ignored when the update failed: nothing is handed out for relaunch.
  EXPECT_TRUE(a.finish_update(false, {"a"}).empty());
  EXPECT_EQ(a.phase, Phase::Failed);
}

TEST(WheelDialogTexts, VersionsStepsAndTime) {
  EXPECT_EQ(wheel_fix_dialog::version_line("1.0", "1.1"), "Codex: 1.0 → 1.1");
  EXPECT_EQ(wheel_fix_dialog::version_line("1.0", "1.0"), "Codex: 1.0 (no change)");
  EXPECT_EQ(wheel_fix_dialog::version_line(std::nullopt, "1.0"), "Codex: unknown version");
  // The fraction is dropped and the seconds are padded to two digits: 125 s is 2 min 5 s.
  EXPECT_EQ(wheel_fix_dialog::elapsed_text(125.7), "2:05");
  EXPECT_EQ(wheel_fix_dialog::step_text(wheel_fix_dialog::Step::RunningUpdate), "Step 2 of 4: running codex update");
}

// The repair's update job runs a fake codex: its output lines reach the
// run's channel, and a failing update answers the failure's text.
TEST(WheelUpdate, TheJobStreamsTheUpdatesLinesAndAnswersItsOutcome) {
  namespace fs = std::filesystem;
  // The expected failure message below is English text, so the language is pinned for this test.
  platform::lang::OverrideGuard english(platform::lang::Lang::En);
  // mkdtemp writes the final name into this buffer, so it must be a writable array.
  char tmpl[] = "/tmp/tw-wheelupdate-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const fs::path codex = dir / "codex";
  struct Case {
    const char* update;
    std::vector<std::string> lines;
    RunOutcome outcome;
  };
  const Case cases[] = {
      {"echo 'Updating'; echo 'Updated to 0.51'",
       {"Updating", "Updated to 0.51"},
       {.kind = RunOutcome::Kind::Unchanged, .before = "codex-cli 0.50", .after = "codex-cli 0.50"}},
      {"echo 'no network' >&2; exit 4",
       {"no network"},
       {.kind = RunOutcome::Kind::Failed, .message = "codex update failed (exit 4): no network", .before = "codex-cli 0.50"}},
  };
  for (const Case& c : cases) {
    // Called with update, the script runs the case's commands; otherwise it prints its version.
    // That stays at 0.50 even after "Updated to 0.51", hence Unchanged. The temporary stream
    // closes at the end of the statement, so the script is complete before it is run.
    std::ofstream(codex) << "#!/bin/sh\nif [ \"$1\" = update ]; then " << c.update << "; else echo codex-cli 0.50; fi\n";
    fs::permissions(codex, fs::perms::owner_all);
    auto events = platform::channel::make_channel<tarnwick_core::codex_update::UpdateEvent>();
    auto job = spawn_update(events, codex.string());
    ASSERT_TRUE(job);
    UpdateJob::Polled done;
    // poll gives an empty result while the job runs; the deadline keeps a stuck job from hanging
    // the test.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !done && std::chrono::steady_clock::now() < deadline;) {
      done = job->poll();
      if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(done && *done) << c.update;
    EXPECT_EQ(**done, c.outcome) << c.update;
    std::vector<std::string> got;
    std::vector<int> stages;
    // Lines and stages are collected apart, so their order relative to each other is not checked.
    while (auto event = events->try_recv()) {
      if (auto* line = std::get_if<tarnwick_core::codex_update::Line>(&*event)) got.push_back(line->text);
      else stages.push_back(std::get<tarnwick_core::codex_update::Stage>(*event).number);
    }
    EXPECT_EQ(got, c.lines) << c.update;
    // Stage 2 is reported only when the update succeeded; a failing one stops after stage 1.
    EXPECT_EQ(stages, (c.outcome.succeeded() ? std::vector<int>{0, 1, 2} : std::vector<int>{0, 1})) << c.update;
  }
  fs::remove_all(dir);
}

// The alert keeps the update's six newest lines, each cut to 200
// characters (not bytes), and its last step.
TEST(WheelUpdate, TheProgressLogKeepsSixShortLinesAndTheLastStep) {
  namespace cu = tarnwick_core::codex_update;
  ProgressLog log;
  EXPECT_FALSE(log.stage);
  for (int i = 1; i <= 8; ++i) log.take(cu::Line{std::to_string(i)});
  log.take(cu::Stage{1});
  EXPECT_EQ(log.lines, (std::vector<std::string>{"3", "4", "5", "6", "7", "8"}));
  EXPECT_EQ(log.stage, 1);
  std::string accented;
  for (int i = 0; i < 250; ++i) accented += "\u00e9";  // two bytes each
  log.take(cu::Line{accented});
  // 250 characters are 500 bytes; the cut at 200 characters leaves 400 bytes, where a cut at 200
  // bytes would leave only 100 characters.
  EXPECT_EQ(log.lines.back(), accented.substr(0, 400));
  log.clear();
  EXPECT_EQ(log, ProgressLog{});
}

// The updater's answers as run outcomes: a version that cannot be read or
// did not move leaves Codex unchanged; a time-out is told apart.
TEST(WheelUpdate, TheUpdatersAnswerBecomesTheRunsOutcome) {
  namespace cu = tarnwick_core::codex_update;
  platform::lang::OverrideGuard english(platform::lang::Lang::En);
  using Kind = RunOutcome::Kind;
  const cu::CodexUpdateError failed{.kind = cu::CodexUpdateError::Kind::Failed, .output = "no network", .code = 4};
  const cu::CodexUpdateError late{.kind = cu::CodexUpdateError::Kind::TimedOut};
  struct Case {
    std::expected<cu::UpdateOutcome, cu::UpdateFailure> answer;
    Kind kind;
  };
  // Updated needs both versions known and different; one missing on either side gives Unchanged.
  const Case cases[] = {
      {cu::UpdateOutcome{"0.50", "0.51"}, Kind::Updated},
      {cu::UpdateOutcome{"0.50", "0.50"}, Kind::Unchanged},
      {cu::UpdateOutcome{"0.50", std::nullopt}, Kind::Unchanged},
      {cu::UpdateOutcome{std::nullopt, "0.51"}, Kind::Unchanged},
      {std::unexpected(cu::UpdateFailure{"0.50", failed}), Kind::Failed},
      {std::unexpected(cu::UpdateFailure{std::nullopt, late}), Kind::TimedOut},
  };
  for (const Case& c : cases) {
    const RunOutcome got = run_outcome(c.answer);
    EXPECT_EQ(got.kind, c.kind);
    // Unchanged counts as success too: only an error from the updater makes succeeded false.
    EXPECT_EQ(got.succeeded(), c.answer.has_value());
    if (c.answer) {
      EXPECT_EQ(got, (RunOutcome{.kind = c.kind, .before = c.answer->before, .after = c.answer->after}));
    } else {
      EXPECT_EQ(got, (RunOutcome{.kind = c.kind, .message = c.answer.error().error.text(), .before = c.answer.error().before}));
      EXPECT_FALSE(got.message.empty());
    }
  }
  EXPECT_EQ(failed_run("no thread"), (RunOutcome{.kind = Kind::Failed, .message = "no thread"}));
}

// A finished run's incident: versions, result, the scrubbed detail, the
// session count and the alert's counters, the wheel after it unknown.
TEST(WheelUpdate, AFinishedRunBecomesOneIncidentRecord) {
  namespace inc = tarnwick_core::incidents;
  // Each session ends differently, so each counter is 1: s1 relaunches by itself, s4 fails, s2 is
  // postponed and s3 is confirmed. s1 and s4 settle first because postpone is ignored before
  // NeedsConfirm.
  WheelAlert alert = running({"s1", "s2", "s3", "s4"});
  (void)alert.finish_update(true, {"s1", "s4"});
  alert.reload_settled("s1", true);
  alert.reload_settled("s4", false);
  alert.postpone("s2");
  ASSERT_TRUE(alert.confirm("s3"));
  alert.reload_settled("s3", true);
  ASSERT_EQ(alert.phase, Phase::Done);
  const RunOutcome failed{.kind = RunOutcome::Kind::TimedOut, .message = "\x1b[31mstuck in /home/ana/.npm\x1b[0m",
                          .before = "0.50"};
  const inc::Incident record = run_incident(alert, failed, std::string("/home/ana"), "2026-05-01T09:30:00Z");
  EXPECT_EQ(record, (inc::Incident{.at = "2026-05-01T09:30:00Z",
                                   .kind = inc::Kind::WheelUpdate,
                                   .tarnwick_version = "0.1.46",
                                   .codex_before = "0.50",
                                   .result = inc::Result::TimedOut,
                                   .detail = inc::sanitize(failed.message, std::string("/home/ana")),
                                   .sessions = 4,
                                   .reloaded_auto = 1,
                                   .reloaded_confirmed = 1,
                                   .postponed = 1,
                                   .reload_failed = 1,
                                   .wheel_after = inc::WheelAfter::Unknown}));
  // The expected detail above came from sanitize itself, so this checks separately that the home
  // path is really gone.
  EXPECT_EQ(record.detail.find("/home/ana"), std::string::npos);
  // Without a home folder the path stays as it was.
  EXPECT_NE(run_incident(alert, failed, std::nullopt, "t").detail.find("/home/ana"), std::string::npos);
  const RunOutcome kinds[] = {{.kind = RunOutcome::Kind::Updated, .before = "0.50", .after = "0.51"},
                              {.kind = RunOutcome::Kind::Unchanged},
                              {.kind = RunOutcome::Kind::Failed, .message = "x"}};
  // Matched to kinds by index, so both lists must keep the same order; TimedOut is covered by the
  // record above.
  const inc::Result results[] = {inc::Result::Updated, inc::Result::Unchanged, inc::Result::Failed};
  for (size_t i = 0; i < std::size(kinds); ++i) {
    const inc::Incident r = run_incident(alert, kinds[i], std::nullopt, "t");
    EXPECT_EQ(r.result, results[i]);
    EXPECT_EQ(r.codex_after, kinds[i].after);
  }
}

}  // namespace
}  // namespace tarnwick::wheel_fix
