// The week's figures from the saved turns: merged time, ISO weeks in local
// time across clock changes, the counted tops and permissions, the kept
// totals, and the texts of a duration and a week.

#include <OlvaneKit/Recap/RecapStore.hpp>

#include <gtest/gtest.h>

#include "temp_home.hpp"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

namespace pemma {
namespace {

/// Paris time for the test's length (its clocks change on the last Sundays
/// of March and October).
class WeeklySummaryInParis : public ::testing::Test {
 protected:
  void SetUp() override {
    // TZ may be unset, which is not the same as set to an empty text, so saved_ stays empty then
    // and TearDown knows to remove the variable. The value is copied because the pointer from
    // getenv need not survive the setenv below.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    ::setenv("TZ", "Europe/Paris", 1);
    ::tzset();
  }
  void TearDown() override {
    // Later tests in the same process read the zone too, so it goes back to what it was, and tzset
    // must follow the change for the C library to take it up.
    if (saved_) ::setenv("TZ", saved_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  // TZ as it stood before the test, or nothing if it was not set.
  std::optional<std::string> saved_;
};

/// A wall-clock time in the current zone.
Instant local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so June 2026 becomes 126 and 5.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative flag lets mktime work out whether summer time applies. Left at 0, a June 10:00
  // would be taken as winter time and land an hour late.
  tm.tm_isdst = -1;
  // mktime reads the zone in force at the call, so this must run inside a test body, after SetUp,
  // and not in a namespace constant.
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// Leaves the counts of files, lines, commands and questions at their defaults, for tests that look
// at time and grouping only.
RecapTurn turn(Instant start, Instant end, std::string pill = "integration_claude", std::string project = "app") {
  return {.pillId = std::move(pill), .project = std::move(project), .start = start, .end = end};
}

const auto minute = std::chrono::minutes(1);

// The total merges turns before counting, while the longest session is the longest single turn.
// Turns of 10:00 to 10:30 and 10:15 to 11:00 add up to 75 minutes but cover 60, and the longest is
// 45, not 60.
TEST_F(WeeklySummaryInParis, ActiveTimeIsTheUnionOfTheTurns) {
  const Instant monday = local(2026, 6, 8);
  const Instant ten = local(2026, 6, 9, 10);
  struct Case {
    const char* name;
    std::vector<RecapTurn> turns;
    // Total and longest are in whole minutes, so 59 seconds gives 0. A turn that ends before it
    // starts adds nothing to the total but still counts as a session, and its -5 shows up as the
    // longest when it is alone.
    std::int64_t total, longest, sessions;
  } cases[] = {
      {"overlapping", {turn(ten, ten + 30 * minute), turn(ten + 15 * minute, ten + 60 * minute)}, 60, 45, 2},
      {"touching", {turn(ten, ten + 30 * minute), turn(ten + 30 * minute, ten + 60 * minute)}, 60, 30, 2},
      {"a minute apart", {turn(ten, ten + 30 * minute), turn(ten + 31 * minute, ten + 60 * minute)}, 59, 30, 2},
      {"saved out of order", {turn(ten + 31 * minute, ten + 60 * minute), turn(ten, ten + 30 * minute)}, 59, 30, 2},
      {"one inside another", {turn(ten, ten + 90 * minute), turn(ten + 10 * minute, ten + 20 * minute)}, 90, 90, 2},
      {"59 seconds", {turn(ten, ten + std::chrono::seconds(59))}, 0, 0, 1},
      {"one ending as it starts", {turn(ten, ten), turn(ten + minute, ten + 3 * minute)}, 2, 2, 2},
      {"one ending before it starts", {turn(ten, ten - 5 * minute)}, 0, -5, 1},
  };
  for (const Case& c : cases) {
    RecapStore recap;
    recap.turns = {c.turns.begin(), c.turns.end()};
    const auto s = recap.weeklySummary(monday, monday);
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(s->totalMinutes, c.total) << c.name;
    EXPECT_EQ(s->longestSessionMinutes, c.longest) << c.name;
    EXPECT_EQ(s->sessionCount, c.sessions) << c.name;
  }
  EXPECT_EQ(Recap::mergedTotalSeconds({}), 0);
}

TEST_F(WeeklySummaryInParis, TheLastCompletedWeekRunsMondayToSundayInLocalTime) {
  struct Case {
    const char* name;
    Instant now;
    Instant start;
    // Real hours from one Monday midnight to the next: 7 × 24 = 168, one less in the week of 29
    // March 2026 and one more in the week of 25 October 2026. Adding a fixed 168 hours would miss
    // the Monday in both.
    int hours;
  } cases[] = {
      {"Monday just after midnight", local(2026, 6, 15, 0, 0, 5), local(2026, 6, 8), 168},
      {"Sunday evening", local(2026, 6, 14, 21), local(2026, 6, 1), 168},
      {"the week the clocks go forward", local(2026, 3, 30, 9), local(2026, 3, 23), 167},
      {"the week the clocks go back", local(2026, 10, 28, 9), local(2026, 10, 19), 169},
      {"across the new year", local(2027, 1, 4, 9), local(2026, 12, 28), 168},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Recap::lastCompletedWeekStart(c.now), c.start) << c.name;
    EXPECT_EQ(Recap::weekAfter(c.start) - c.start, std::chrono::hours(c.hours)) << c.name;
    RecapStore recap;
    // The turn starts on the very first instant of the week, so the week's start has to be
    // inclusive for a summary to exist at all.
    recap.turns = {turn(c.start, c.start + minute)};
    // Without a week given, the summary takes the last completed one before now.
    const auto s = recap.weeklySummary(std::nullopt, c.now);
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(s->weekStart, c.start) << c.name;
    // The end is the last second of Sunday, not the next Monday, so that its weekday and date name
    // a day inside the week.
    EXPECT_EQ(s->weekEnd, c.start + std::chrono::hours(c.hours) - std::chrono::seconds(1)) << c.name;
    EXPECT_EQ(Recap::weekdayName(s->weekEnd), "Sunday") << c.name;
  }
}

TEST_F(WeeklySummaryInParis, ATurnBelongsToTheWeekItStartedIn) {
  const Instant monday = local(2026, 3, 23);
  const Instant next = local(2026, 3, 30);
  RecapStore recap;
  // One turn starts a second too early, one starts inside and runs over midnight, and one starts
  // exactly on the next Monday. Only the middle one counts: the start is inclusive, the end
  // exclusive.
  recap.turns = {turn(monday - std::chrono::seconds(1), monday + minute, "before"),
                 turn(local(2026, 3, 29, 23, 50), local(2026, 3, 30, 0, 20), "into-next-week"),
                 turn(next, next + 10 * minute, "next-week")};
  const auto s = recap.weeklySummary(monday, next);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->sessionCount, 1);
  EXPECT_EQ(s->topAgent, "into-next-week");
  EXPECT_EQ(s->totalMinutes, 30) << "the whole turn, though it ends in the next week";
  EXPECT_EQ(s->busiestDay, "Sunday");
  EXPECT_FALSE(recap.weeklySummary(local(2026, 4, 6), next)) << "a week without turns";
}

TEST_F(WeeklySummaryInParis, FiguresTopsAndPermissionsOfTheWeek) {
  const Instant monday = local(2026, 6, 8);
  const Instant tuesday = local(2026, 6, 9, 10), friday = local(2026, 6, 12, 10);
  RecapStore recap;
  recap.turns = {
      {"agent_codex#2", "web", tuesday, tuesday + minute, 3, 10, 2, 4, 1},
      {"agent_codex", "", friday, friday + minute, 1, 5, 0, 0, 0},
      {"agent_codex", "", friday + 2 * minute, friday + 3 * minute, 2, 1, 1, 1, 2},
      {"integration_claude", "web", friday + 5 * minute, friday + 6 * minute, 0, 0, 0, 0, 0},
  };
  // "allow" and the two "always" make 3 allowed, and only the exact "deny" makes 1 denied: "ask"
  // and "Deny" count for neither. The last two fall a minute before the week and on the instant
  // after it.
  recap.decisions = {{"a", tuesday, "allow"},      {"a", tuesday, "always"},     {"a", tuesday, "always"},
                     {"a", tuesday, "deny"},       {"a", tuesday, "ask"},        {"a", tuesday, "Deny"},
                     {"a", monday - minute, "deny"}, {"a", local(2026, 6, 15), "allow"}};
  const auto s = recap.weeklySummary(monday, monday);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->sessionCount, 4);
  // The counts in each turn are files, lines added, lines removed, commands and questions, in that
  // order. Files are 3 + 1 + 2 + 0 = 6 and lines added 10 + 5 + 1 + 0 = 16.
  EXPECT_EQ(s->filesChanged, 6);
  EXPECT_EQ(s->linesAdded, 16);
  EXPECT_EQ(s->linesRemoved, 3);
  EXPECT_EQ(s->commandsRun, 5);
  EXPECT_EQ(s->questionsAnswered, 3);
  EXPECT_EQ(s->permissionsAllowed, 3);
  EXPECT_EQ(s->permissionsDenied, 1);
  EXPECT_EQ(s->topAgent, "Codex") << "an instance counts with its pill, under the catalogue's name";
  EXPECT_EQ(s->topProject, "web") << "turns without a project count for none";
  EXPECT_EQ(s->busiestDay, "Friday");

  RecapStore unnamed;
  unnamed.turns = {turn(tuesday, tuesday + minute, "agent_unknown#1", ""), turn(friday, friday + minute, "agent_unknown", "")};
  unnamed.decisions = {{"a", tuesday, "allow"}};
  const auto u = unnamed.weeklySummary(monday, monday);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->topAgent, "agent_unknown") << "an id the catalogue does not know is shown as it is";
  EXPECT_FALSE(u->topProject);
  // Tuesday and Friday tie with one turn of a minute each, so the test asks only that some day is
  // named, not which.
  EXPECT_TRUE(u->busiestDay);

  RecapStore decisionsOnly;
  decisionsOnly.decisions = {{"a", tuesday, "allow"}};
  EXPECT_FALSE(decisionsOnly.weeklySummary(monday, monday)) << "decisions alone make no week";
}

TEST_F(WeeklySummaryInParis, TurnsAddedOrSavedOutOfStartOrderAllCount) {
  // A stale draft closed late ends up after a turn that started later; the
  // week still finds every turn that started in it.
  const Instant monday = local(2026, 6, 8), next = local(2026, 6, 15);
  RecapStore added;
  added.userPromptSubmit("a", "late", "app", local(2026, 6, 14, 20));
  added.fileChanged("a", "/w/app/x.cpp", 4, 1, local(2026, 6, 14, 20, 30));
  added.userPromptSubmit("b", "next-week", "app", next + minute);
  // "b" is closed first and so stored first, though "a" began hours earlier.
  added.stop("b", next + 2 * minute);
  // Silent for hours, "a" is closed at its last event when the next prompt comes.
  added.userPromptSubmit("c", "next-week", "app", next + 3 * minute);
  // Only "a" and "b" are closed; the turn of "c" is still open and not among the stored ones.
  ASSERT_EQ(added.turns.size(), 2u);
  const auto a = added.weeklySummary(monday, next);
  ASSERT_TRUE(a) << "the late-closed turn started in the week";
  EXPECT_EQ(a->sessionCount, 1);
  EXPECT_EQ(a->totalMinutes, 30);
  EXPECT_EQ(a->topAgent, "late");

  // A file whose turns stand out of start order reads back whole.
  tw_test::TempHome home;
  RecapStore saved;
  saved.turns = {turn(next + minute, next + 2 * minute, "next-week"), turn(local(2026, 6, 14, 23), local(2026, 6, 14, 23, 30)),
                 turn(local(2026, 6, 9, 10), local(2026, 6, 9, 11))};
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before load reads it.
  std::ofstream(home.path() / "recap.json") << saved.encoded();
  RecapStore read;
  read.load(home.path() / "recap.json", next);
  ASSERT_EQ(read.turns.size(), 3u);
  const auto r = read.weeklySummary(monday, next);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->sessionCount, 2);
  // 30 minutes on Sunday and 60 on Tuesday; the turn at the front of the file belongs to the next
  // week and must not end the search.
  EXPECT_EQ(r->totalMinutes, 90);
}

TEST_F(WeeklySummaryInParis, TheDemoWeekStandsInForEveryWeek) {
  RecapStore recap;
  recap.turns = {turn(local(2026, 6, 9, 10), local(2026, 6, 9, 11))};
  recap.demoSummaryOverride = WeeklySummary{.totalMinutes = 840, .sessionCount = 23, .topAgent = "Claude Code"};
  // The override is returned whole, whatever week is asked for and whatever turns are saved; once
  // it is reset the figures come from the turns again.
  EXPECT_EQ(recap.weeklySummary(local(2026, 6, 8), local(2026, 6, 15)), recap.demoSummaryOverride);
  EXPECT_EQ(recap.weeklySummary(std::nullopt, local(2030, 1, 1)), recap.demoSummaryOverride);
  recap.demoSummaryOverride.reset();
  EXPECT_EQ(recap.weeklySummary(local(2026, 6, 8), local(2026, 6, 15))->totalMinutes, 60);
}

TEST_F(WeeklySummaryInParis, KeptTotalsCoverEverythingSaved) {
  EXPECT_EQ(RecapStore().keptTotals(), KeptTotals{});
  const Instant a = local(2026, 5, 4, 9), b = local(2026, 6, 9, 10);
  RecapStore recap;
  recap.turns = {{"p", "x", a, a + 20 * minute, 0, 7, 1, 0, 0},
                 {"p", "x", b, b + 30 * minute, 0, 3, 9, 0, 0},
                 {"q", "y", b + 10 * minute, b + 40 * minute, 0, 0, 0, 0, 0}};
  recap.decisions = {{"p", b, "allow"}, {"p", b, "always"}, {"p", a - minute, "deny"}};
  // The two June turns overlap and cover 10:00 to 10:40, so the minutes are 20 + 40 = 60. The
  // earliest record of either kind sets since: here a denial one minute before the first turn.
  EXPECT_EQ(recap.keptTotals(), (KeptTotals{.sessions = 3, .minutes = 60, .linesAdded = 10, .approvals = 2, .since = a - minute}));
  recap.isEnabled = false;
  EXPECT_EQ(recap.keptTotals().sessions, 3) << "whatever the recording switch";
}

TEST_F(WeeklySummaryInParis, DurationsAndWeekRangesReadAsOnTheCard) {
  struct Case {
    std::int64_t minutes;
    const char* text;
  } cases[] = {{0, "0m"}, {59, "59m"}, {60, "1h"}, {61, "1h 1m"}, {120, "2h"}, {125, "2h 5m"}, {1500, "25h"}, {-3, "-3m"}};
  // Hours are the largest unit, so 1500 minutes read as 25h and not as a day, a zero part is left
  // out, and a negative value keeps its sign.
  for (const Case& c : cases) EXPECT_EQ(Recap::formatDuration(c.minutes), c.text) << c.minutes;

  const Instant monday = local(2025, 12, 8);
  // The end passed in is a second before the next Monday; with the Monday itself the label would
  // run to Dec 15.
  EXPECT_EQ(Recap::weekRangeLabel({.weekStart = monday, .weekEnd = Recap::weekAfter(monday) - std::chrono::seconds(1)}),
            "Dec 8 \u2013 Dec 14");
  const Instant spanning = local(2026, 12, 28);
  EXPECT_EQ(Recap::weekRangeLabel({.weekStart = spanning, .weekEnd = Recap::weekAfter(spanning) - std::chrono::seconds(1)}),
            "Dec 28 \u2013 Jan 3");
}

}  // namespace
}  // namespace pemma
