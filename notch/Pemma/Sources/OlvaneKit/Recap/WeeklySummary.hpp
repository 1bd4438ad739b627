#pragma once
// One week of the recap's figures and the totals of everything the recap
// still keeps, worked out from the saved turns and decisions on demand and
// never saved; and the texts of a duration and of a week that the recap
// card and its picture show.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../Shared/Instant.hpp"

namespace pemma {

struct WeeklySummary {
  Instant weekStart{};
  /// The week's last second (Sunday 23:59:59 local time for a plain week).
  Instant weekEnd{};
  std::int64_t totalMinutes = 0;
  std::int64_t sessionCount = 0;
  std::int64_t filesChanged = 0;
  std::int64_t linesAdded = 0;
  std::int64_t linesRemoved = 0;
  std::int64_t commandsRun = 0;
  std::int64_t questionsAnswered = 0;
  std::int64_t permissionsAllowed = 0;
  std::int64_t permissionsDenied = 0;
  std::optional<std::string> topAgent;
  std::optional<std::string> topProject;
  std::optional<std::string> busiestDay;
  std::int64_t longestSessionMinutes = 0;
  bool operator==(const WeeklySummary&) const = default;
};

/// Everything the recap keeps (at most its twelve weeks).
struct KeptTotals {
  std::int64_t sessions = 0;
  std::int64_t minutes = 0;
  std::int64_t linesAdded = 0;
  std::int64_t approvals = 0;
  std::optional<Instant> since;
  bool operator==(const KeptTotals&) const = default;
};

namespace Recap {

/// Length in seconds of the union of the intervals; one that does not end
/// after it starts adds nothing, touching ones merge.
double mergedTotalSeconds(std::vector<std::pair<Instant, Instant>> intervals);

/// Monday 00:00 local time of the ISO week before the one `now` is in.
Instant lastCompletedWeekStart(Instant now);
/// Seven local days after `start` (167 or 169 hours across a clock change).
Instant weekAfter(Instant start);
/// "Sunday" … "Saturday" for the weekday of `at` in local time.
std::string weekdayName(Instant at);

/// "59m", "1h", "1h 1m", "25h".
std::string formatDuration(std::int64_t minutes);
/// "Dec 8 – Dec 14": the week's first and last days, in local time.
std::string weekRangeLabel(const WeeklySummary& summary);

}  // namespace Recap
}  // namespace pemma
