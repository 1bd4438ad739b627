#pragma once
// When a scheduled task runs, in local wall-clock time, and its stored form
// under the task key "rule".

#include <chrono>
#include <cstdint>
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

/// {"Once": "...T..."} / {"Daily": "hh:mm:ss"} / {"Weekly": {"days", "at"}} / {"Monthly": {"day", "at"}}.
void write_rule(json::Writer& w, const Rule& rule);
auto read_rule(json::Reader& r) -> Rule;

}  // namespace tarnwick_core::schedule
