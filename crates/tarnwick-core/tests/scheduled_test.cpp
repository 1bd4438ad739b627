// Next run of a schedule rule in a local zone with clock changes, and the
// check a scheduled task must pass.

#include <tarnwick_core/schedule/scheduled.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <tarnwick_core/lang/lang.hpp>
#include <tarnwick_core/model/model.hpp>

using namespace tarnwick_core;
using namespace std::chrono;
using model::format_instant;
using model::parse_instant;
using scheduled::TaskProblem;

namespace {

// Central European rules: 02:00 -> 03:00 on the last Sunday of March,
// 03:00 -> 02:00 on the last Sunday of October.
class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    // The old value is copied because the pointer from getenv may no longer be valid after setenv.
    if (had_) old_ = old;
    setenv("TZ", "Europe/Berlin", 1);
    // The C library keeps the zone in process-wide state; tzset makes it read the new TZ.
    tzset();
  }
  void TearDown() override {
    // An unset TZ must be unset again: an empty value would mean UTC, not the system's zone.
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  static model::Instant utc(std::string_view text) { return *parse_instant(text); }
  // Gives the next run as UTC text, or "none" when the rule has no later run, so both results
  // compare as plain strings.
  static std::string next(const schedule::Rule& rule, std::string_view after) {
    auto t = schedule::next_run(rule, utc(after));
    return t ? format_instant(*t) : "none";
  }

 private:
  bool had_ = false;
  std::string old_;
};

// Passes every check as it stands, so a case that changes something gets the problem that its
// change causes.
model::ScheduledTask valid_task() {
  model::ScheduledTask t;
  t.name = "nightly";
  t.prompt = "run";
  t.agent = model::Agent::Codex;
  t.rule = schedule::Daily{hours(9)};
  t.max_minutes = 30;
  return t;
}

}  // namespace

TEST_F(LocalZone, DailyAndOnce) {
  schedule::Rule daily = schedule::Daily{hours(9)};
  // Berlin is at UTC+1 in January, so 09:00 local is 08:00Z. One second earlier still gives today;
  // the exact instant gives tomorrow, since a run must be strictly later than the given time.
  EXPECT_EQ(next(daily, "2025-01-15T07:59:59Z"), "2025-01-15T08:00:00Z");
  EXPECT_EQ(next(daily, "2025-01-15T08:00:00Z"), "2025-01-16T08:00:00Z");
  // 22:30Z is 23:30 local, still 15 January there, so the next run is on the 16th.
  EXPECT_EQ(next(daily, "2025-01-15T22:30:00Z"), "2025-01-16T08:00:00Z");
  // In June the offset is two hours, so 09:30 local is 07:30Z. Once that instant is reached,
  // nothing is left to run.
  schedule::Rule once = schedule::Once{{year(2025) / 6 / 1, hours(9) + minutes(30)}};
  EXPECT_EQ(next(once, "2025-06-01T07:29:59Z"), "2025-06-01T07:30:00Z");
  EXPECT_EQ(next(once, "2025-06-01T07:30:00Z"), "none");
  EXPECT_EQ(next(once, "2025-06-02T07:30:00Z"), "none");
}

TEST_F(LocalZone, WeeklyAndMonthly) {
  // The repeated weekday has no effect; the runs stay a week apart.
  schedule::Rule monday = schedule::Weekly{{Monday, Monday}, hours(9)};
  EXPECT_EQ(next(monday, "2025-01-13T08:30:00Z"), "2025-01-20T08:00:00Z");  // Monday 09:30 local
  EXPECT_EQ(next(monday, "2025-01-12T10:00:00Z"), "2025-01-13T08:00:00Z");  // from Sunday
  EXPECT_EQ(next(schedule::Weekly{{}, hours(9)}, "2025-01-12T10:00:00Z"), "none");
  // Day 31 falls back to the last day of a shorter month: 28 or 29 February, or 30 April. The
  // April run is at 06:00Z and not 07:00Z because summer time has begun.
  schedule::Rule day31 = schedule::Monthly{31, hours(8)};
  EXPECT_EQ(next(day31, "2025-01-31T09:00:00Z"), "2025-02-28T07:00:00Z");
  EXPECT_EQ(next(day31, "2024-02-01T00:00:00Z"), "2024-02-29T07:00:00Z");
  EXPECT_EQ(next(day31, "2025-04-01T00:00:00Z"), "2025-04-30T06:00:00Z");
  EXPECT_EQ(next(schedule::Monthly{30, hours(8)}, "2025-02-01T00:00:00Z"), "2025-02-28T07:00:00Z");
  // Only days 1 to 31 are shortened to fit. 0 and 32 are not moved to a valid day, so they never
  // run.
  EXPECT_EQ(next(schedule::Monthly{0, hours(8)}, "2025-02-01T00:00:00Z"), "none");
  EXPECT_EQ(next(schedule::Monthly{32, hours(8)}, "2025-02-01T00:00:00Z"), "none");
}

TEST_F(LocalZone, ClockChanges) {
  // 2025-03-30: 02:00 local does not exist until 03:00 (= 01:00 UTC).
  EXPECT_EQ(next(schedule::Daily{hours(2) + minutes(30)}, "2025-03-29T23:00:00Z"), "2025-03-30T01:00:00Z");
  // A time inside the gap moves to the end of the gap, not forward by an hour: 02:30:45 becomes
  // 03:00:00, and its seconds are dropped.
  auto odd = schedule::resolve({year(2025) / 3 / 30, hours(2) + minutes(30) + seconds(45)});
  EXPECT_EQ(format_instant(*odd), "2025-03-30T01:00:00Z");
  // 2025-10-26: 02:30 local happens twice; the later one is 01:30 UTC.
  EXPECT_EQ(next(schedule::Daily{hours(2) + minutes(30)}, "2025-10-25T23:00:00Z"), "2025-10-26T01:30:00Z");
}

TEST(ScheduleLastDay, MonthLengths) {
  // The day passed in does not matter, only its month and year: 10 February 2024 gives 29.
  EXPECT_EQ(schedule::last_day(year(2024) / 2 / 10), 29u);
  EXPECT_EQ(schedule::last_day(year(2025) / 2 / 10), 28u);
  EXPECT_EQ(schedule::last_day(year(2025) / 4 / 1), 30u);
  EXPECT_EQ(schedule::last_day(year(2025) / 12 / 31), 31u);
}

TEST_F(LocalZone, TaskCheckOrder) {
  auto now = utc("2025-01-15T12:00:00Z");
  // Blank text counts as missing, and an absent time limit is a different problem from 0. The
  // Shell case also turns auto mode on, yet the prompt problem is the one reported. Limits from 1
  // to 1440 minutes, one full day, are accepted at both ends.
  struct Case {
    void (*change)(model::ScheduledTask&);
    std::optional<TaskProblem> problem;
  } cases[] = {
      {[](model::ScheduledTask&) {}, std::nullopt},
      {[](model::ScheduledTask& t) { t.name = "   "; }, TaskProblem::NoName},
      {[](model::ScheduledTask& t) { t.prompt = "\t"; }, TaskProblem::NoPrompt},
      {[](model::ScheduledTask& t) { t.agent = model::Agent::Shell, t.auto_mode = true; },
       TaskProblem::AgentCannotTakePrompt},
      {[](model::ScheduledTask& t) { t.rule = schedule::Weekly{{}, hours(9)}; }, TaskProblem::NoFutureRun},
      {[](model::ScheduledTask& t) { t.auto_mode = true; }, std::nullopt},
      {[](model::ScheduledTask& t) { t.agent = model::Agent::Gemini, t.auto_mode = true; },
       TaskProblem::AgentCannotUseAutoMode},
      {[](model::ScheduledTask& t) { t.max_minutes.reset(); }, TaskProblem::NoTimeLimit},
      {[](model::ScheduledTask& t) { t.max_minutes = 0; }, TaskProblem::TimeLimitOutOfRange},
      {[](model::ScheduledTask& t) { t.max_minutes = 1441; }, TaskProblem::TimeLimitOutOfRange},
      {[](model::ScheduledTask& t) { t.max_minutes = 1440; }, std::nullopt},
      {[](model::ScheduledTask& t) { t.max_minutes = 1; }, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Each case starts from a new valid task, so changes do not add up.
    auto task = valid_task();
    cases[i].change(task);
    EXPECT_EQ(scheduled::check_task(task, now), cases[i].problem) << "case " << i;
  }
}

TEST(TaskProblemText, BothLanguages) {
  {
    // The inner block ends the English override before the Spanish one begins.
    lang::OverrideGuard en(lang::Lang::En);
    EXPECT_EQ(scheduled::problem_text(TaskProblem::NoTimeLimit), "The time limit is mandatory.");
  }
  lang::OverrideGuard es(lang::Lang::Es);
  EXPECT_EQ(scheduled::problem_text(TaskProblem::TimeLimitOutOfRange),
            "El tiempo máximo debe estar entre 1 y 1440 minutos.");
}

namespace {

// The zones of Debian's tzdata, set by name.

struct ZoneCase {
  // "at" is local time in the zone, while "after" and "expected" are UTC. "why" is printed when a
  // case fails.
  const char* zone;
  schedule::TimeOfDay at;
  const char* after;
  const char* expected;
  const char* why;
};

TEST(NamedZones, GapsTakeTheFirstMinuteAfterAndOverlapsTheLaterInstant) {
  using namespace std::chrono;
  // Lord Howe moves its clocks by 30 minutes, so code that assumes a one-hour change fails here.
  // In October 02:00 at +10:30 jumps to 02:30 at +11, which is 15:30Z, and 02:15 lands there. In
  // April 01:45 happens at 14:45Z and again at 15:15Z; the later one is taken.
  const ZoneCase cases[] = {
      {"Europe/Madrid", hours(2) + minutes(30), "2025-03-29T23:00:00Z", "2025-03-30T01:00:00Z", "spring gap: 03:00 CEST"},
      {"Europe/Madrid", hours(2) + minutes(30), "2025-10-25T23:00:00Z", "2025-10-26T01:30:00Z", "autumn: the second 02:30"},
      {"Europe/Madrid", hours(9), "2025-07-01T06:59:59Z", "2025-07-01T07:00:00Z", "summer offset"},
      {"America/New_York", hours(2) + minutes(30), "2025-03-08T12:00:00Z", "2025-03-09T07:00:00Z", "spring gap: 03:00 EDT"},
      {"America/New_York", hours(1) + minutes(30), "2025-11-01T12:00:00Z", "2025-11-02T06:30:00Z", "autumn: 01:30 EST"},
      {"Australia/Lord_Howe", hours(2) + minutes(15), "2025-10-04T00:00:00Z", "2025-10-04T15:30:00Z",
       "half-hour gap: 02:30 +11"},
      {"Australia/Lord_Howe", hours(1) + minutes(45), "2025-04-05T00:00:00Z", "2025-04-05T15:15:00Z",
       "half-hour overlap: the later 01:45, at +10:30"},
  };
  for (const ZoneCase& c : cases) {
    // next_run works in the process's local zone, so each case sets TZ and reloads it before the
    // call.
    setenv("TZ", c.zone, 1);
    tzset();
    auto t = schedule::next_run(schedule::Daily{c.at}, *parse_instant(c.after));
    EXPECT_EQ(t ? format_instant(*t) : "none", c.expected) << c.zone << ": " << c.why;
  }
  unsetenv("TZ");
  tzset();
}

}  // namespace
