#include <tarnwick_app/wheel_fix.hpp>

#include <gtest/gtest.h>

#include <tarnwick_app/wheel_fix_dialog.hpp>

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

}  // namespace
}  // namespace tarnwick::wheel_fix
