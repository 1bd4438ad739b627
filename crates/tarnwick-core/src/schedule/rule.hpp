#pragma once
// When a scheduled task runs, in local wall-clock time, and its stored form
// under the task key "rule".

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace tarnwick_core::json {
class Reader;
class Writer;
}  // namespace tarnwick_core::json

namespace tarnwick_core::schedule {

/// A local time of day with nanoseconds (no time zone).
using TimeOfDay = std::chrono::nanoseconds;  ///< since local midnight, below 24 h

/// A local date and time (no time zone).
struct LocalDateTime {
  std::chrono::year_month_day date{};
  TimeOfDay time{};
  bool operator==(const LocalDateTime&) const = default;
};

/// One run at a local moment.
struct Once {
  LocalDateTime at;
  bool operator==(const Once&) const = default;
};
/// Every day at a time.
struct Daily {
  TimeOfDay at{};
  bool operator==(const Daily&) const = default;
};
/// On each listed weekday at a time; an empty list never runs.
struct Weekly {
  std::vector<std::chrono::weekday> days;
  TimeOfDay at{};
  bool operator==(const Weekly&) const = default;
};
/// Once a month on `day` (capped to the month's last day) at a time.
struct Monthly {
  std::uint8_t day = 1;
  TimeOfDay at{};
  bool operator==(const Monthly&) const = default;
};

/// The rule: exactly one of the four variants.
using Rule = std::variant<Once, Daily, Weekly, Monthly>;

/// A UTC instant with nanosecond precision.
using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

/// The first run of `rule` strictly after `after`, in the local time zone, or none.
auto next_run(const Rule& rule, Instant after) -> std::optional<Instant>;
/// The instant of a local wall-clock moment: the later one when it occurs
/// twice, the first existing whole minute after it when the clocks skip it
/// (at most 2880 minutes on), else none.
auto resolve(const LocalDateTime& local) -> std::optional<Instant>;
/// The number of the last day of the date's month (28 to 31).
auto last_day(std::chrono::year_month_day date) -> unsigned;

/// {"Once": "...T..."} / {"Daily": "hh:mm:ss"} / {"Weekly": {"days", "at"}} / {"Monthly": {"day", "at"}}.
void write_rule(json::Writer& w, const Rule& rule);
auto read_rule(json::Reader& r) -> Rule;

}  // namespace tarnwick_core::schedule
