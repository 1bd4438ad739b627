/*
 * Turns the saved turns and decisions into a week's figures and into totals for the whole record.
 * `weeklySummary` fixes the bounds of the week, finds its turns by binary search, adds them up in
 * one pass, then scans the decisions and derives minutes, top names and the busiest day. Week
 * bounds are worked out on local calendar fields and turned back into instants, so they keep their
 * wall-clock time across a clock change. Both summaries merge overlapping turns before counting
 * minutes. The search relies on `turns` being in start order.
 */
#include "WeeklySummary.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "../Pills/PillCatalog.hpp"
#include "RecapStore.hpp"

namespace pemma {

namespace {

std::tm localTime(Instant at) {
  const std::time_t whole = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  ::localtime_r(&whole, &local);
  return local;
}

/// The local wall-clock time `local` (normalised, daylight saving found by
/// the C library) as an instant, with `fraction` added back.
Instant fromLocal(std::tm local, Instant::duration fraction = {}) {
  // The flag copied from the source date may not fit the new one; kept, it could shift the result
  // by an hour across a clock change.
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local)) + fraction;
}

constexpr std::array<const char*, 7> weekdays{"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

/// Counts per key, for the few agents and projects of a week (a short list
/// searched in place beats hashing each turn's names).
class Tally {
 public:
  void add(std::string_view key) {
    for (auto& [k, n] : counts_)
      if (k == key) return void(++n);
    counts_.emplace_back(key, 1);
  }
  /// The key with the highest count; a later key wins only with a higher one.
  std::optional<std::string_view> most() const {
    std::optional<std::string_view> best;
    std::int64_t bestCount = 0;
    for (const auto& [key, n] : counts_)
      if (!best || n > bestCount) {
        best = key;
        bestCount = n;
      }
    return best;
  }

 private:
  // In order of first appearance, which settles ties. The keys are views of the caller's strings,
  // so those must outlive the tally unchanged.
  std::vector<std::pair<std::string_view, std::int64_t>> counts_;
};

bool isApproval(std::string_view decision) { return decision == "allow" || decision == "always"; }

// Part minutes are dropped: 119 seconds give 1.
std::int64_t wholeMinutes(double seconds) { return static_cast<std::int64_t>(seconds / 60); }

}  // namespace

namespace Recap {

// Time covered by at least one interval, so parallel sessions count once: 10:00-10:30, 10:20-10:50
// and 11:00-11:10 give 50 + 10 minutes, not 70.
double mergedTotalSeconds(std::vector<std::pair<Instant, Instant>> intervals) {
  std::erase_if(intervals, [](const auto& i) { return !(i.second > i.first); });
  std::sort(intervals.begin(), intervals.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Instant::duration total{};
  std::optional<std::pair<Instant, Instant>> current;
  for (const auto& interval : intervals) {
    if (current && interval.first <= current->second) {
      // An interval nested in the current run ends earlier and must not shorten it.
      current->second = std::max(current->second, interval.second);
      continue;
    }
    if (current) total += current->second - current->first;
    current = interval;
  }
  if (current) total += current->second - current->first;
  return Seconds(total).count();
}

Instant lastCompletedWeekStart(Instant now) {
  std::tm local = localTime(now);
  // Days since Monday: `tm_wday` has Sunday as 0, so Monday gives 0 and Sunday 6. On Wednesday the
  // 15th the day becomes 15 - (2 + 7) = 6, the Monday before last; a day below 1 is normalised by
  // `mktime`.
  const int sinceMonday = (local.tm_wday + 6) % 7;
  local.tm_mday -= sinceMonday + 7;
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  return fromLocal(local);
}

Instant weekAfter(Instant start) {
  const auto whole = std::chrono::floor<std::chrono::seconds>(start);
  std::tm local = localTime(start);
  // Seven calendar days, not 168 hours, which would miss the same wall-clock time when the clocks
  // change.
  local.tm_mday += 7;
  return fromLocal(local, start - whole);
}

std::string weekdayName(Instant at) { return weekdays[static_cast<std::size_t>(localTime(at).tm_wday)]; }

std::string formatDuration(std::int64_t minutes) {
  if (minutes <= 59) return fmt::format("{}m", minutes);
  const std::int64_t hours = minutes / 60, rest = minutes % 60;
  return rest == 0 ? fmt::format("{}h", hours) : fmt::format("{}h {}m", hours, rest);
}

std::string weekRangeLabel(const WeeklySummary& summary) {
  auto day = [](Instant at) {
    const std::tm local = localTime(at);
    char month[32] = {};
    std::strftime(month, sizeof month, "%b", &local);
    return fmt::format("{} {}", month, local.tm_mday);
  };
  return day(summary.weekStart) + " \u2013 " + day(summary.weekEnd);
}

}  // namespace Recap

std::optional<WeeklySummary> RecapStore::weeklySummary(std::optional<Instant> weekStart, Instant now) const {
  if (demoSummaryOverride) return demoSummaryOverride;
  const Instant start = weekStart ? *weekStart : Recap::lastCompletedWeekStart(now);
  const Instant end = Recap::weekAfter(start);
  auto inWeek = [&](Instant at) { return at >= start && at < end; };

  // The stored end is the last second inside the week, so a label names Sunday rather than the
  // next Monday; `end` itself stays the exclusive bound.
  WeeklySummary s{.weekStart = start, .weekEnd = end - std::chrono::seconds(1)};
  std::vector<std::pair<Instant, Instant>> intervals;
  Tally agents, projects;
  // The local midnights from the start's day on, so that a turn's weekday
  // is found among them rather than through the C library per turn.
  const std::tm first = localTime(start);
  // A week starting at 15:00 touches eight calendar days, the first and last sharing a weekday.
  std::array<Instant, 9> midnights{};
  for (int d = 0; d < 9; ++d) {
    std::tm day = first;
    day.tm_mday += d;
    day.tm_hour = day.tm_min = day.tm_sec = 0;
    midnights[static_cast<std::size_t>(d)] = fromLocal(day);
  }
  std::array<std::int64_t, 7> days{};
  Instant::duration longest{};
  bool any = false;
  // The week's turns are one run of the record, which is in start order.
  const auto from = std::partition_point(turns.begin(), turns.end(), [&](const RecapTurn& t) { return t.start < start; });
  // A turn belongs to the week it started in, and counts whole even when it ends after it.
  for (auto it = from; it != turns.end() && it->start < end; ++it) {
    const RecapTurn& t = *it;
    longest = any ? std::max(longest, t.end - t.start) : t.end - t.start;
    any = true;
    intervals.emplace_back(t.start, t.end);
    ++s.sessionCount;
    s.filesChanged += t.filesChanged;
    s.linesAdded += t.linesAdded;
    s.linesRemoved += t.linesRemoved;
    s.commandsRun += t.commandsRun;
    s.questionsAnswered += t.questions;
    const std::string_view pill = t.pillId;
    // Pill ids that differ only after the "#" count as one agent; an id without one is taken
    // whole.
    agents.add(pill.substr(0, pill.find('#')));
    if (!t.project.empty()) projects.add(t.project);
    // The last midnight not after the start gives the day: with a Monday start (1), a Thursday
    // turn has day 3 and lands in slot 4.
    const auto day = std::upper_bound(midnights.begin(), midnights.end(), t.start) - midnights.begin() - 1;
    ++days[static_cast<std::size_t>((first.tm_wday + day) % 7)];
  }
  if (!any) return std::nullopt;
  for (const RecapDecision& d : decisions) {
    if (!inWeek(d.date)) continue;
    if (isApproval(d.decision)) ++s.permissionsAllowed;
    if (d.decision == "deny") ++s.permissionsDenied;
  }
  s.totalMinutes = wholeMinutes(Recap::mergedTotalSeconds(std::move(intervals)));
  s.longestSessionMinutes = wholeMinutes(Seconds(longest).count());
  if (auto agent = agents.most()) {
    const PillDefinition* definition = PillCatalog::definition(*agent);
    s.topAgent = std::string(definition != nullptr ? definition->name : *agent);
  }
  if (auto project = projects.most()) s.topProject = std::string(*project);
  // Judged by turns started, not minutes; on a tie the earliest weekday counting from Sunday wins.
  const auto busiest = std::max_element(days.begin(), days.end()) - days.begin();
  s.busiestDay = weekdays[static_cast<std::size_t>(busiest)];
  return s;
}

KeptTotals RecapStore::keptTotals() const {
  KeptTotals totals;
  std::vector<std::pair<Instant, Instant>> intervals;
  intervals.reserve(turns.size());
  // Stays unset when the record is empty.
  auto earliest = [&](Instant at) { totals.since = totals.since ? std::min(*totals.since, at) : at; };
  for (const RecapTurn& t : turns) {
    intervals.emplace_back(t.start, t.end);
    totals.linesAdded += t.linesAdded;
    earliest(t.start);
  }
  for (const RecapDecision& d : decisions) {
    if (isApproval(d.decision)) ++totals.approvals;
    earliest(d.date);
  }
  totals.sessions = static_cast<std::int64_t>(turns.size());
  totals.minutes = wholeMinutes(Recap::mergedTotalSeconds(std::move(intervals)));
  return totals;
}

}  // namespace pemma
