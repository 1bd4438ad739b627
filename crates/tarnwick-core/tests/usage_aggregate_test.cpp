/*
 * Pins down how parsed usage events are deduplicated, summed over all time, and split by week,
 * project, day and hour. The helpers build small FileUsage values in memory, so no transcript is
 * read. The report tests run their files through dedup_indexed first and hand the result, together
 * with the same list of files, to week_report or week_by_project, since a counted event carries an
 * index into that list. Tests that depend on local time set TZ through a guard before they
 * construct a LocalZone.
 */
#include <tarnwick_core/usage/aggregate.hpp>

#include <stdlib.h>

#include <gtest/gtest.h>

#include <tarnwick_core/model/model.hpp>

namespace {

using namespace tarnwick_core::usage;
using namespace tarnwick_core::usage::aggregate;
using namespace std::chrono;
using event::FileUsage;
using event::Source;
using event::Time;
using event::UsageEvent;

UsageEvent ev(std::uint64_t secs, std::optional<std::string> id, std::uint64_t out = 1, std::string model = "m") {
  // The three zeros are the token counts other than output, so the event's total equals out and a
  // test can tell events apart by that one number.
  return UsageEvent{Time{secs, 0}, Source::Claude, std::move(model), 0, 0, 0, out, std::move(id)};
}

FileUsage file(std::vector<UsageEvent> events, bool subagent = false, std::optional<std::string> session = "s",
               std::optional<std::string> project = std::nullopt) {
  // The source keeps its default here, so a test that wants a Codex file sets it afterwards.
  FileUsage f;
  f.events = std::move(events);
  f.subagent = subagent;
  f.session_id = std::move(session);
  f.project = std::move(project);
  return f;
}

/// (file index, output) of the counted events.
std::vector<std::pair<std::size_t, std::uint64_t>> picked(const std::vector<FileUsage>& files) {
  std::vector<std::pair<std::size_t, std::uint64_t>> out;
  for (const auto& c : dedup_indexed(files)) out.emplace_back(c.index, c.event->output);
  return out;
}

// Sets TZ for one test and then puts the old value back, or unsets it if there was none. Declare
// it before the LocalZone: locals are destroyed in reverse order, so the zone is gone before TZ
// changes back.
struct TzGuard {
  std::optional<std::string> saved;
  explicit TzGuard(const char* tz) {
    // The value is copied because setenv may overwrite the storage that getenv points into.
    if (const char* old = ::getenv("TZ")) saved = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~TzGuard() {
    if (saved) ::setenv("TZ", saved->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
};

Date date(int y, unsigned m, unsigned d) { return sys_days(year(y) / month(m) / day(d)); }
// Seconds since 1970 for a date and time in UTC, whatever TZ holds: at(2025, 1, 6, 0) is
// 1736121600.
std::uint64_t at(int y, unsigned m, unsigned d, int h, int min = 0, int s = 0) {
  return std::uint64_t((sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(min) + seconds(s)).time_since_epoch().count());
}

TEST(UsageDedup, OneEventPerMessageIdByRank) {
  // main before sub-agent at the same time
  EXPECT_EQ(picked({file({ev(10, "a", 1)}, true), file({ev(10, "a", 2)})}),
            (std::vector<std::pair<std::size_t, std::uint64_t>>{{1, 2}}));
  // the earlier time wins over the main transcript
  EXPECT_EQ(picked({file({ev(9, "a", 1)}, true), file({ev(10, "a", 2)})}),
            (std::vector<std::pair<std::size_t, std::uint64_t>>{{0, 1}}));
  // absent session id first; then the smaller id
  EXPECT_EQ(picked({file({ev(10, "a", 1)}, false, "z"), file({ev(10, "a", 2)}, false, std::nullopt)}),
            (std::vector<std::pair<std::size_t, std::uint64_t>>{{1, 2}}));
  // "s" is a prefix of "sb" and therefore the smaller id. Its file stands second in the list, so
  // rank decides here and not position.
  EXPECT_EQ(picked({file({ev(10, "a", 1)}, false, "sb"), file({ev(10, "a", 2)}, false, "s")}),
            (std::vector<std::pair<std::size_t, std::uint64_t>>{{1, 2}}));
  // full tie: the first
  EXPECT_EQ(picked({file({ev(10, "a", 1), ev(10, "a", 2)})}),
            (std::vector<std::pair<std::size_t, std::uint64_t>>{{0, 1}}));
  // no message id: all kept, in input order
  EXPECT_EQ(picked({file({ev(10, std::nullopt, 1), ev(10, std::nullopt, 1)}), file({ev(5, "x", 3)})}),
            (std::vector<std::pair<std::size_t, std::uint64_t>>{{0, 1}, {0, 1}, {1, 3}}));
  EXPECT_TRUE(dedup_indexed({}).empty());
}

TEST(UsageTotals, AllIsClaudePlusCodexAndZeroModelsGetEntries) {
  // The second "a" event is a repeat and drops out, which leaves Claude's output at 5 and not 12.
  // The "zero" event has no tokens but an id of its own, so its model still gets an entry.
  std::vector<FileUsage> files = {file({ev(1, "a", 5, "opus"), ev(2, "a", 7, "opus"), ev(3, "b", 0, "zero")})};
  FileUsage codex = file({UsageEvent{{4, 0}, Source::Codex, "gpt-5", 10, 0, 3, 2, std::nullopt}});
  codex.source = Source::Codex;
  files.push_back(codex);
  Totals t = all_time(files);
  EXPECT_EQ(t.claude.total.output, 5u);
  // 10 + 0 + 3 + 2 makes 15 Codex tokens, and Claude's 5 brings the sum over both to 20.
  EXPECT_EQ(t.codex.total.total(), 15u);
  EXPECT_EQ(t.all.total.total(), 20u);
  EXPECT_EQ(t.all.by_model.count("zero"), 1u);
  EXPECT_EQ(t.all.by_model.size(), 3u);
  Totals empty = all_time({});
  EXPECT_EQ(empty.all.total.total(), 0u);
}

TEST(UsageByProject, SlotsAreStable) {
  ByProject b;
  EXPECT_EQ(&b.slot(nullptr), &b.slot(nullptr));
  std::string id = "p";
  ProjectUsage* first = &b.slot(&id);
  EXPECT_EQ(first, &b.slot(&id));
  // One entry, although slot(nullptr) was called as well: usage without a project is kept outside
  // by_project.
  EXPECT_EQ(b.by_project.size(), 1u);
}

TEST(UsageOwner, WorktreesRootThenLongestPrefix) {
  using tarnwick_core::model::Project;
  std::vector<Project> projects(4);
  projects[0].id = "pa";
  projects[0].path = "/a";
  projects[1].id = "pab";
  projects[1].path = "/a/b";
  projects[2].id = "twin1";
  projects[2].path = "/t";
  // The twins name the same folder, one of them with a trailing slash, so this pair fixes which of
  // two equal matches is returned.
  projects[3].id = "twin2";
  projects[3].path = "/t/";
  fs::path root = "/a/b/wt";
  auto owner = [&](const char* folder) -> std::string {
    // A null result means no project owns the folder; "-" stands for it so that the checks below
    // can compare plain strings.
    const std::string* o = owner_of(std::string(folder), projects, root);
    return o ? *o : "-";
  };
  EXPECT_EQ(owner("/a/b/c"), "pab");
  EXPECT_EQ(owner("/a/x"), "pa");
  // Prefixes are matched by whole path components, so /a does not own /ab.
  EXPECT_EQ(owner("/ab"), "-");
  EXPECT_EQ(owner("/a//b/./c/"), "pab");
  EXPECT_EQ(owner("/t/x"), "twin2");
  // Below the worktrees root the next component is taken as a project id. This rule goes before
  // the prefix rule, which would have answered "pab", and an unknown id there yields no owner at
  // all.
  EXPECT_EQ(owner("/a/b/wt/pa/session-1"), "pa");
  EXPECT_EQ(owner("/a/b/wt/nobody/session-1"), "-");
  EXPECT_EQ(owner("/a/b/wt"), "-");
  EXPECT_EQ(owner_of(std::nullopt, projects, root), nullptr);
}

TEST(UsageWeeks, MondayOf) {
  EXPECT_EQ(monday_of(date(2026, 3, 2)), date(2026, 3, 2));
  // A Sunday closes its week, so it goes back six days; the next case crosses into the previous
  // month.
  EXPECT_EQ(monday_of(date(2026, 3, 8)), date(2026, 3, 2));
  EXPECT_EQ(monday_of(date(2026, 3, 1)), date(2026, 2, 23));
}

TEST(UsageWeeks, BoundsAndLocalDaysInUtc) {
  TzGuard tz("UTC");
  LocalZone zone;
  Date monday = date(2025, 1, 6);
  // The outputs are distinct powers of two, so a sum tells which events were counted: 3 can only
  // be 1 + 2, the first and last second of the week, without the neighbours on either side.
  std::vector<FileUsage> files = {file({ev(at(2025, 1, 6, 0), "a", 1), ev(at(2025, 1, 12, 23, 59, 59), "b", 2),
                                        ev(at(2025, 1, 5, 23, 59, 59), "c", 4), ev(at(2025, 1, 13, 0), "d", 8)},
                                       false, "s", "/work/p")};
  auto counted = dedup_indexed(files);
  WeekReport r = week_report(files, counted, monday, zone);
  EXPECT_EQ(r.breakdown.total.output, 3u);
  EXPECT_EQ(r.days[0].output, 1u);
  EXPECT_EQ(r.days[6].output, 2u);
  // Hours count events and not tokens: the event at 23:59:59 has an output of 2 but adds 1 here.
  EXPECT_EQ(r.hours[6][23], 1u);
  EXPECT_EQ(r.top_day, date(2025, 1, 12));
  EXPECT_EQ(r.top_project, fs::path("/work/p"));
  EXPECT_EQ(r.sessions, 1u);
  auto [start, start_off] = zone.start_of(monday);
  EXPECT_EQ(start.time_since_epoch().count(), std::int64_t(at(2025, 1, 6, 0)));
  EXPECT_EQ(start_off.count(), 0);
}

TEST(UsageWeeks, MadridClockChangesAndLocalDays) {
  TzGuard tz("Europe/Madrid");
  LocalZone zone;
  // 23:30 UTC on Sunday 5 January is 00:30 on Monday 6 in Madrid (UTC+1).
  std::vector<FileUsage> files = {file({ev(at(2025, 1, 5, 23, 30), "a", 1)})};
  auto counted = dedup_indexed(files);
  WeekReport r = week_report(files, counted, date(2025, 1, 6), zone);
  EXPECT_EQ(r.days[0].output, 1u);
  EXPECT_EQ(r.hours[0][0], 1u);
  auto [start, off] = zone.start_of(date(2025, 1, 6));
  EXPECT_EQ(start.time_since_epoch().count(), std::int64_t(at(2025, 1, 5, 23)));
  EXPECT_EQ(off.count(), 3600);
  // The week of 24 March 2025 starts at +01:00 and ends at +02:00 (30 March).
  auto [end, end_off] = zone.end_of(date(2025, 3, 30));
  // The end is the last second of the day, not the next midnight: 23:59:59 at +02:00 is 21:59:59
  // UTC.
  EXPECT_EQ(end.time_since_epoch().count(), std::int64_t(at(2025, 3, 30, 21, 59, 59)));
  EXPECT_EQ(end_off.count(), 7200);
}

TEST(UsageWeeks, PeakSessionsAndAgentTime) {
  TzGuard tz("UTC");
  LocalZone zone;
  FileUsage main = file({ev(at(2025, 1, 7, 23), std::nullopt)}, false, "s", "/b");
  main.turns.push_back({Time{at(2025, 1, 7, 23), 0}, 3'599'999});
  main.turns.push_back({Time{at(2025, 1, 14, 1), 0}, 5});  // next week
  // Same session id as the main file, but marked as a sub-agent, and with no message ids neither
  // event can displace the other.
  FileUsage sub = file({ev(at(2025, 1, 8, 5), std::nullopt)}, true, "s", "/a");
  sub.turns.push_back({Time{at(2025, 1, 8, 5), 0}, 1});
  std::vector<FileUsage> files = {main, sub};
  auto counted = dedup_indexed(files);
  WeekReport r = week_report(files, counted, date(2025, 1, 6), zone);
  ASSERT_TRUE(r.peak);
  // The single main event is at 23:00, so the first value is not simply its hour. The sub-agent's
  // event at 05:00 adds nothing to the peak.
  EXPECT_EQ(r.peak->first, 21u);
  EXPECT_EQ(r.peak->second, 1u);
  EXPECT_EQ(r.sessions, 1u);
  // 3,599,999 + 1: the sub-agent's turn is included and the 5 ms turn of the following week is
  // not.
  EXPECT_EQ(r.agent_ms, 3'600'000u);
  // Equal sums: the first folder in path order.
  EXPECT_EQ(r.top_project, fs::path("/a"));

  // On its own, a sub-agent file still adds its tokens but makes neither a session nor a peak.
  std::vector<FileUsage> only_sub = {sub};
  auto c2 = dedup_indexed(only_sub);
  WeekReport rs = week_report(only_sub, c2, date(2025, 1, 6), zone);
  EXPECT_EQ(rs.sessions, 0u);
  EXPECT_FALSE(rs.peak);
  EXPECT_EQ(rs.breakdown.total.output, 1u);
}

TEST(UsageWeeks, PerProjectSessionsTurnsAndSources) {
  TzGuard tz("UTC");
  LocalZone zone;
  using tarnwick_core::model::Project;
  std::vector<Project> projects(1);
  projects[0].id = "p";
  projects[0].path = "/work/p";
  FileUsage a = file({ev(at(2025, 1, 7, 10), "x", 3), ev(at(2025, 1, 7, 11), "y", 1)}, false, "s", "/work/p/sub");
  a.turns.push_back({Time{at(2025, 1, 7, 12), 0}, 10});
  FileUsage codex = file({UsageEvent{{at(2025, 1, 7, 10), 0}, Source::Codex, "gpt-5", 0, 0, 0, 1, std::nullopt}}, false,
                         "c", "/work/p");
  codex.source = Source::Codex;
  FileUsage stray = file({ev(at(2025, 1, 8, 10), "z", 5)}, false, "t", "/elsewhere");
  std::vector<FileUsage> files = {a, codex, stray};
  auto counted = dedup_indexed(files);
  ByProject b = week_by_project(files, counted, date(2025, 1, 6), projects, "/wt", zone);
  // Asserted rather than expected, because at("p") below throws when the entry is absent.
  ASSERT_EQ(b.by_project.count("p"), 1u);
  const ProjectUsage& p = b.by_project.at("p");
  // Claude's 3 + 1 from a subfolder of the project, plus 1 from Codex. Sessions "s" and "c" are
  // counted separately.
  EXPECT_EQ(p.breakdown.total.output, 5u);
  EXPECT_EQ(p.by_source[0], 4u);
  EXPECT_EQ(p.by_source[1], 1u);
  EXPECT_EQ(p.sessions, 2u);
  EXPECT_EQ(p.turns, 1u);
  // The 5 of the stray file, whose folder no project owns; it equals the project's total by
  // coincidence.
  EXPECT_EQ(b.others.breakdown.total.output, 5u);
}

}  // namespace
