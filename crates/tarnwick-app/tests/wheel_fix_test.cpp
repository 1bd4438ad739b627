#include <tarnwick_app/wheel_fix.hpp>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <platform/lang.hpp>
#include <tarnwick_app/wheel_fix_dialog.hpp>
#include <tarnwick_app/wheel_update.hpp>

namespace tarnwick::wheel_fix {
namespace {

WheelAlert running(std::vector<std::string> ids) {
  WheelAlert a;
  for (auto& id : ids) a.report_lost(id);
  EXPECT_TRUE(a.start_run());
  return a;
}

TEST(WheelAlert, IdleRelaunchAtOnceBusyAreAskedLaterEndsTheRun) {
  WheelAlert a = running({"s1", "s2", "s3"});
  EXPECT_EQ(a.phase, Phase::Updating);
  auto now = a.finish_update(true, {"s1", "s3"});
  EXPECT_EQ(now, (std::vector<std::string>{"s1", "s3"}));
  EXPECT_EQ(a.reloaded_auto, 2u);
  EXPECT_EQ(a.phase, Phase::Reloading);
  EXPECT_EQ(a.reloading_ids(), (std::vector<std::string>{"s1", "s3"}));
  a.reload_settled("s1", true);
  a.reload_settled("s3", true);
  EXPECT_EQ(a.phase, Phase::NeedsConfirm);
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
  a.reload_settled("a", false);
  EXPECT_EQ(a.reloaded_auto, 0u);
  EXPECT_EQ(a.reload_failed, 1u);
  EXPECT_EQ(a.phase, Phase::NeedsConfirm);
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
  a.report_lost("a");
  EXPECT_EQ(a.lost_again, std::vector<std::string>{"a"});
  EXPECT_EQ(a.take_lost_again(), 1u);
  EXPECT_EQ(a.phase, Phase::StillLost);
  a.close();
  EXPECT_EQ(a.phase, Phase::Hidden);
  EXPECT_TRUE(a.start_run());  // "c" starts the next run
  EXPECT_EQ(a.sessions, std::vector<std::string>{"c"});
}

TEST(WheelAlert, FailedUpdate) {
  WheelAlert a = running({"a"});
  EXPECT_TRUE(a.finish_update(false, {"a"}).empty());
  EXPECT_EQ(a.phase, Phase::Failed);
}

TEST(WheelDialogTexts, VersionsStepsAndTime) {
  EXPECT_EQ(wheel_fix_dialog::version_line("1.0", "1.1"), "Codex: 1.0 → 1.1");
  EXPECT_EQ(wheel_fix_dialog::version_line("1.0", "1.0"), "Codex: 1.0 (no change)");
  EXPECT_EQ(wheel_fix_dialog::version_line(std::nullopt, "1.0"), "Codex: unknown version");
  EXPECT_EQ(wheel_fix_dialog::elapsed_text(125.7), "2:05");
  EXPECT_EQ(wheel_fix_dialog::step_text(wheel_fix_dialog::Step::RunningUpdate), "Step 2 of 4: running codex update");
}

// The repair's update job runs a fake codex: its output lines reach the
// run's channel, and a failing update answers the failure's text.
TEST(WheelUpdate, TheJobStreamsTheUpdatesLinesAndAnswersItsOutcome) {
  namespace fs = std::filesystem;
  platform::lang::OverrideGuard english(platform::lang::Lang::En);
  char tmpl[] = "/tmp/tw-wheelupdate-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const fs::path codex = dir / "codex";
  struct Case {
    const char* update;
    std::vector<std::string> lines;
    std::expected<void, std::string> outcome;
  };
  const Case cases[] = {
      {"echo 'Updating'; echo 'Updated to 0.51'", {"Updating", "Updated to 0.51"}, {}},
      {"echo 'no network' >&2; exit 4", {"no network"}, std::unexpected(std::string("codex update failed (exit 4): no network"))},
  };
  for (const Case& c : cases) {
    std::ofstream(codex) << "#!/bin/sh\nif [ \"$1\" = update ]; then " << c.update << "; else echo codex-cli 0.50; fi\n";
    fs::permissions(codex, fs::perms::owner_all);
    auto lines = platform::channel::make_channel<std::string>();
    auto job = spawn_update(lines, codex.string());
    ASSERT_TRUE(job);
    UpdateJob::Polled done;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !done && std::chrono::steady_clock::now() < deadline;) {
      done = job->poll();
      if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(done && *done) << c.update;
    EXPECT_EQ(**done, c.outcome) << c.update;
    std::vector<std::string> got;
    while (auto line = lines->try_recv()) got.push_back(std::move(*line));
    EXPECT_EQ(got, c.lines) << c.update;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarnwick::wheel_fix
