// The Scheduled Tasks window: the form turned into a task with every message
// of the editor's checks, local times under real zones, and the window in
// the Workspace's headless frames (opening, Save, Enable/Disable, Resume,
// Delete with its confirmation, a row's selection, "Open the session",
// Escape) writing the real state file.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "workspace_fixture.hpp"
#include <platform/lang.hpp>
#include <tarnwick_app/scheduled/scheduled_window.hpp>
#include <tarnwick_app/workspace/dialogs/creation.hpp>
#include <tarnwick_app/workspace/scheduled.hpp>

namespace tarnwick::app {
namespace {

using namespace frame_test;
using namespace std::chrono;
namespace sw = scheduled_window;
namespace sch = tarnwick_core::schedule;
using sw::Form;
using sw::RuleKind;
using Kind = sw::ScheduledAction::Kind;

// Civil parts are read as UTC, since sys_days counts from the Unix epoch and no zone is consulted,
// so the expected values do not depend on TZ.
sw::Instant instant(int y, unsigned mo, unsigned d, int h, int mi) {
  return sw::Instant(sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi));
}

// Puts the whole process in one time zone for the length of a scope. tzset makes the C library
// take up the changed TZ. The destructor leaves TZ unset rather than back at an earlier value, so
// scopes must follow one another and not nest.
struct Zone {
  explicit Zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  ~Zone() {
    unsetenv("TZ");
    tzset();
  }
};

// A form that passes every check, which the tests then spoil one field at a time. The spaces
// around the name and the prompt's newline are deliberate: they show later that the name is
// trimmed and the prompt is not.
Form daily_form() {
  Form f;
  f.name = "  Nightly  ";
  f.project_id = "p1";
  f.prompt = "  run the tests\n";
  f.kind = RuleKind::Daily;
  f.time = "09:30";
  f.max_minutes = "30";
  return f;
}

// The order of the checks shows where a form breaks two rules at once: with time 25:00 and date
// 2025-02-30 the message is about the time. Moving a check in build_task can therefore change
// which message appears.
TEST(ScheduledForm, EachFieldTheEditorRefusesHasItsMessageInCheckingOrder) {
  platform::lang::set_spanish(false);
  const auto now = instant(2025, 6, 1, 8, 0);
  struct Case {
    const char* what;
    std::function<void(Form&)> change;
    std::string message;
  };
  // The numbers sit just past a bound: 4294967296 is 2^32, one more than 32 unsigned bits hold,
  // and 1441 is one minute more than a day. The weekly case ticks no weekday, so no run ever
  // comes, and 2025-05-01 lies a month before `now`.
  const std::vector<Case> cases = {
      {"untouched form", [](Form& f) { f = Form{}; }, "The time limit is mandatory."},
      {"codex auto unconfirmed", [](Form& f) { f.agent = sw::Agent::Codex; f.auto_mode = true; },
       "Confirm the notice about dangerous commands, or turn off auto mode."},
      {"negative limit", [](Form& f) { f.max_minutes = "-5"; }, "The time limit must be a number of minutes."},
      {"limit with a unit", [](Form& f) { f.max_minutes = "30 min"; }, "The time limit must be a number of minutes."},
      {"limit beyond 32 bits", [](Form& f) { f.max_minutes = "4294967296"; }, "The time limit must be a number of minutes."},
      {"lone plus", [](Form& f) { f.max_minutes = "+"; }, "The time limit must be a number of minutes."},
      {"zero limit", [](Form& f) { f.max_minutes = "0"; }, "The time limit must be between 1 and 1440 minutes."},
      {"limit 1441", [](Form& f) { f.max_minutes = "1441"; }, "The time limit must be between 1 and 1440 minutes."},
      {"time 25:00 before a bad date", [](Form& f) { f.kind = RuleKind::Once; f.time = "25:00"; f.date = "2025-02-30"; },
       "The time must be HH:MM."},
      {"impossible date", [](Form& f) { f.kind = RuleKind::Once; f.date = "2025-02-30"; }, "The date must be YYYY-MM-DD."},
      {"day 0", [](Form& f) { f.kind = RuleKind::Monthly; f.day = "0"; }, "The day of the month must be a number from 1 to 31."},
      {"day 32", [](Form& f) { f.kind = RuleKind::Monthly; f.day = "32"; }, "The day of the month must be a number from 1 to 31."},
      {"day 300", [](Form& f) { f.kind = RuleKind::Monthly; f.day = "300"; }, "The day of the month must be a number from 1 to 31."},
      {"weekly without days", [](Form& f) { f.kind = RuleKind::Weekly; }, "The schedule has no run in the future."},
      {"once in the past", [](Form& f) { f.kind = RuleKind::Once; f.date = "2025-05-01"; }, "The schedule has no run in the future."},
      {"blank name", [](Form& f) { f.name = "   "; }, "The task needs a name."},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh valid form, so one change cannot leak into the next case.
    Form f = daily_form();
    c.change(f);
    auto built = sw::build_task(f, nullptr, now);
    // Stops at an accepted form, because error() below has a meaning only for a refused one.
    ASSERT_FALSE(built) << c.what;
    EXPECT_EQ(built.error(), c.message) << c.what;
  }
}

// Follows a task around the full loop: form to task, task back to form, and that form saved again
// over the stored task.
TEST(ScheduledForm, AcceptedFieldsAreTrimmedExceptThePromptAndAStoredTaskKeepsItsHistory) {
  const auto now = instant(2025, 6, 1, 8, 0);
  Form f = daily_form();
  // Outer spaces and one leading plus are accepted, so this reads as 30, while the lone "+" of the
  // test above is refused.
  f.max_minutes = " +30 ";
  f.model = "   ";
  f.agent = sw::Agent::ClaudeCode;
  f.auto_mode = true;  // Claude Code needs no confirmation
  auto built = sw::build_task(f, nullptr, now);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->name, "Nightly");
  EXPECT_EQ(built->prompt, "  run the tests\n");
  EXPECT_EQ(built->model, std::nullopt);
  EXPECT_EQ(built->max_minutes, 30u);
  EXPECT_EQ(built->rule, sch::Rule(sch::Daily{hours(9) + minutes(30)}));
  EXPECT_EQ(built->created_at, "2025-06-01T08:00:00+00:00");
  EXPECT_EQ(built->id.size(), 36u);
  sw::ScheduledTask stored = *built;
  // A pause, a run and a due time are added by hand so that the second save can show which of them
  // survive it.
  stored.paused = "A command waits for your decision";
  stored.runs.push_back({now, "s1", {tarnwick_core::model::RunOutcome::Kind::Started, {}}});
  stored.next_due = now + hours(1);
  Form again = sw::form_of(stored);
  EXPECT_TRUE(again.understood);
  EXPECT_EQ(again.model, "");
  // Passing the stored task makes this an edit: id, runs, pause and creation time come from it,
  // and only updated_at moves, from 08:00 to 08:05.
  auto resaved = sw::build_task(again, &stored, now + minutes(5));
  ASSERT_TRUE(resaved);
  EXPECT_EQ(resaved->id, stored.id);
  EXPECT_EQ(resaved->runs, stored.runs);
  EXPECT_EQ(resaved->paused, stored.paused);
  EXPECT_EQ(resaved->created_at, stored.created_at);
  // The due time of 09:00 is dropped, since an edited rule may make it wrong; a task without one
  // gets it in the Workspace's frame, as the last fixture test of the window shows.
  EXPECT_EQ(resaved->next_due, std::nullopt);
  EXPECT_EQ(resaved->updated_at, "2025-06-01T08:05:00+00:00");
}

TEST(ScheduledForm, AOnceTaskShowsHoursAndMinutesAndMonthlyAndWeeklyRoundTrip) {
  sw::ScheduledTask t;
  // The form's time field is HH:MM, so the 42 seconds are cut off and 07:05 is shown.
  t.rule = sch::Once{sch::LocalDateTime{year(2026) / 3 / 4, hours(7) + minutes(5) + seconds(42)}};
  Form f = sw::form_of(t);
  EXPECT_EQ(f.kind, RuleKind::Once);
  EXPECT_EQ(f.date, "2026-03-04");
  EXPECT_EQ(f.time, "07:05");
  t.rule = sch::Weekly{{Monday, Thursday}, hours(18) + minutes(15)};
  f = sw::form_of(t);
  // Index 0 is Monday, so Monday and Thursday set positions 0 and 3.
  EXPECT_EQ(f.weekdays, (std::array<bool, 7>{true, false, false, true, false, false, false}));
  // Gives the form a limit and a name that pass the checks, leaving only the rule to be compared
  // after the round trip.
  f.max_minutes = "5";
  f.name = "w";
  f.prompt = "p";
  auto built = sw::build_task(f, nullptr, instant(2025, 6, 1, 8, 0));
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->rule, t.rule);
  t.rule = sch::Monthly{31, hours(8)};
  f = sw::form_of(t);
  EXPECT_EQ(f.day, "31");
}

TEST(ScheduledForm, LocalTimeFollowsTheZoneInForceAtTheInstant) {
  {
    Zone z("Europe/Madrid");
    // Madrid is at UTC+1 in January, so 08:05:59 becomes 09:05: the seconds are cut, not rounded
    // up to 09:06. In July the offset is +2.
    EXPECT_EQ(sw::local_time(sw::Instant(sys_days(year(2025) / 1 / 15) + hours(8) + minutes(5) + seconds(59))),
              "2025-01-15 09:05");
    EXPECT_EQ(sw::local_time(instant(2025, 7, 15, 8, 5)), "2025-07-15 10:05");
  }
  {
    Zone z("America/New_York");
    // Clocks in New York went from 02:00 to 03:00 at 07:00 UTC that day. Half an hour later the
    // offset is already -4, giving 03:30; the old -5 would give 02:30, an hour that did not exist.
    EXPECT_EQ(sw::local_time(instant(2025, 3, 9, 7, 30)), "2025-03-09 03:30");
  }
  {
    Zone z("Australia/Lord_Howe");  // a half-hour shift
    // The offset is +11 in January and +10:30 in July, so code that shifts by whole hours would
    // fail here.
    EXPECT_EQ(sw::local_time(instant(2025, 1, 1, 0, 0)), "2025-01-01 11:00");
    EXPECT_EQ(sw::local_time(instant(2025, 7, 1, 0, 0)), "2025-07-01 10:30");
  }
}

TEST(ScheduledForm, ListWordsAndHistoryTexts) {
  sw::ScheduledTask t;
  t.name = "Nightly";
  t.enabled = false;
  // The task is both off and paused: the pause wins in the label, and "off" shows only once the
  // pause is gone.
  t.paused = "x";
  EXPECT_EQ(sw::row_label(t), "Nightly \u00b7 paused");
  t.paused.reset();
  EXPECT_EQ(sw::row_label(t), "Nightly \u00b7 off");
  using O = tarnwick_core::model::RunOutcome;
  EXPECT_EQ(sw::outcome_text(O{O::Kind::Skipped, {}}), "skipped: the run before was still going");
  EXPECT_EQ(sw::outcome_text(O::failed("Error: boom")), "failed: Error: boom");
  EXPECT_EQ(sw::window_width(2000), 1040);
  EXPECT_EQ(sw::column_height(300), 120);
}

// Drives the window through actions instead of clicks, under a clock that stands still, so due
// times and timestamps can be compared exactly.
class ScheduledWindowFrames : public WorkspaceFrame {
 protected:
  void SetUp() override {
    WorkspaceFrame::SetUp();
    platform::lang::set_spanish(false);
    // The lambda reads utc_ at each call, so a test can move the time by assigning to that field.
    ws_->utc_clock = [this] { return utc_; };
  }
  sw::ScheduledWindow& window() { return ws_->scheduled().window; }
  // Applies the action and then draws a frame, so the checks that follow also cover what that
  // frame changes.
  void act(Kind kind, std::string id = {}) {
    ws_->apply_scheduled_action(sw::ScheduledAction{kind, std::move(id)});
    frame();
  }
  // Replaces the whole form, its id included. A form without an id is saved as a new task.
  void fill(Form f) { window().form = std::move(f); }
  system_clock::time_point utc_ = system_clock::time_point(sys_days(year(2025) / 6 / 1) + hours(8));
};

TEST_F(ScheduledWindowFrames, OpensWithAnEmptyFormAndSavesANewTaskIntoTheStateFile) {
  ws_->open_scheduled();
  frame();
  ASSERT_TRUE(window().open);
  EXPECT_EQ(window().form, sw::new_form(ws_->store.state.projects));
  EXPECT_EQ(window().form.project_id, "p1");
  act(Kind::Save);
  EXPECT_EQ(window().error, "The time limit is mandatory.");
  fill(daily_form());
  act(Kind::Save);
  EXPECT_EQ(window().error, std::nullopt);
  EXPECT_EQ(window().notice, "Saved.");
  const auto state = stored();
  ASSERT_EQ(state.scheduled.size(), 1u);
  EXPECT_EQ(state.scheduled[0].name, "Nightly");
  // The form takes on the new task's id, which is what the later toggle, resume and delete actions
  // work on.
  EXPECT_EQ(window().form.id, state.scheduled[0].id);
  EXPECT_EQ(window().form.name, "Nightly");  // reloaded as saved
}

TEST_F(ScheduledWindowFrames, ToggleResumeDeleteAndTheConfirmation) {
  ws_->open_scheduled();
  fill(daily_form());
  act(Kind::Save);
  // Copied now because Delete clears the form's id, and the last step still needs it.
  const std::string id = *window().form.id;
  auto paused = ws_->store.state.scheduled[0];
  paused.paused = "A command waits for your decision";
  // The pause goes straight into the store, without passing through the form the window holds.
  ASSERT_TRUE(ws_->store.update_task(paused));
  window().form.name = "unsaved edit";
  act(Kind::ToggleEnabled);
  EXPECT_FALSE(stored().scheduled[0].enabled);
  EXPECT_EQ(window().form.name, "Nightly");  // the edit is dropped
  EXPECT_EQ(window().notice, "Saved.");
  act(Kind::Resume);
  EXPECT_EQ(stored().scheduled[0].paused, std::nullopt);
  EXPECT_EQ(stored().scheduled[0].next_due, std::nullopt);
  // Unlike the toggle above, asking to delete and then cancelling leaves an unsaved edit in place.
  window().form.name = "Renamed";
  act(Kind::AskDelete);
  EXPECT_TRUE(window().confirming);
  act(Kind::CancelDelete);
  EXPECT_FALSE(window().confirming);
  EXPECT_EQ(window().form.name, "Renamed");
  act(Kind::AskDelete);
  act(Kind::Delete);
  EXPECT_TRUE(stored().scheduled.empty());
  EXPECT_EQ(window().form.id, std::nullopt);
  EXPECT_FALSE(window().confirming);
  EXPECT_EQ(window().notice, "Saved.");  // an earlier notice stays
  act(Kind::AskDelete);  // a new form has nothing to delete
  EXPECT_FALSE(window().confirming);
  act(Kind::Select, id);  // a row whose task is gone: nothing
  EXPECT_EQ(window().form.id, std::nullopt);
}

TEST_F(ScheduledWindowFrames, AFailedWriteKeepsTheChangeInMemoryAndSaysSo) {
  ws_->open_scheduled();
  fill(daily_form());
  // Broken only after the window is open and filled, so that the write caused by Save is the one
  // that fails.
  break_the_store();
  act(Kind::Save);
  EXPECT_EQ(ws_->store.state.scheduled.size(), 1u);
  // The write is the writer thread's: its failure is reported once it was tried.
  const auto notice = notice_after_writes();
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->starts_with("Could not save the changes: ")) << *notice;
}

TEST_F(ScheduledWindowFrames, StoreActionsWaitWhileAScheduledRunCreatesItsSession) {
  ws_->open_scheduled();
  fill(daily_form());
  // An entry in the runner's queue is enough to hold back Save: the window shows the reason and no
  // task is added, even in memory.
  ws_->scheduled().runner.queue.emplace_back("t1", sw::Instant(utc_.time_since_epoch()));
  act(Kind::Save);
  EXPECT_EQ(window().error, "Wait for the scheduled task to create its session.");
  EXPECT_TRUE(ws_->store.state.scheduled.empty());
  ws_->scheduled().runner.queue.clear();
}

TEST_F(ScheduledWindowFrames, EscapeClosesAndOpenTheSessionSelectsIt) {
  ws_->open_scheduled();
  frame();
  press_escape();
  EXPECT_FALSE(window().open);
  ws_->open_scheduled();
  frame();
  // Here the action's id names a session, whereas for Select it names a task.
  act(Kind::OpenSession, B);
  EXPECT_FALSE(window().open);
  EXPECT_EQ(ws_->selected_id, B);
}

TEST_F(ScheduledWindowFrames, OpeningOverADialogDoesNothingAndASecondOpeningKeepsTheForm) {
  ws_->open_scheduled();
  window().form.name = "typed";
  ws_->open_scheduled();
  EXPECT_EQ(window().form.name, "typed");
  // Closed first, since otherwise the window would still be open and the check after the settings
  // dialog would say nothing.
  act(Kind::Close);
  ask_settings(*ws_);
  ws_->open_scheduled();
  EXPECT_FALSE(window().open);
}

TEST_F(ScheduledWindowFrames, TheFramePhaseChecksDueTasksAndSavesTheirNextTime) {
  tarnwick_core::model::ScheduledTask t;
  t.id = "t1";
  t.project_id = "p1";
  t.name = "Nightly";
  t.prompt = "p";
  t.rule = sch::Daily{hours(9)};
  t.max_minutes = 5;
  t.created_at = t.updated_at = "2025-06-01T00:00:00+00:00";
  // Added without a due time. At 08:00 a daily 09:00 rule is next due the same day, and a single
  // frame must work that out and save it.
  ASSERT_TRUE(ws_->store.add_task(t));
  frame();
  ASSERT_EQ(stored().scheduled.size(), 1u);
  EXPECT_EQ(stored().scheduled[0].next_due, instant(2025, 6, 1, 9, 0));
}

}  // namespace
}  // namespace tarnwick::app

namespace tarnwick::app {
namespace {

using namespace frame_test;

TEST_F(ScheduledWindowFrames, AnAgentSwitchWaitsWhileAScheduledRunCreatesItsSession) {
  // The due instant plays no part, so the epoch will do; a queue that is not empty blocks the
  // switch.
  ws_->scheduled().runner.queue.emplace_back("t1", sw::Instant{});
  EXPECT_EQ(ws_->start_switch(A, Agent::Codex, std::nullopt), "Wait for the job in progress to finish.");
  ws_->scheduled().runner.queue.clear();
}

}  // namespace
}  // namespace tarnwick::app
