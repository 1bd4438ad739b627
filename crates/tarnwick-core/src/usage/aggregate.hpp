#pragma once
// Token sums out of per-transcript usage: the counted-event list (one event
// per message id), sums by model, all-time totals per agent, sums per project,
// the owner of a working folder, and the week report. Pure: the window calls
// these on the interface thread, the daily report on a job of its own.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tarnwick_core/usage/event.hpp>

namespace tarnwick_core::model {
struct Project;
}

namespace tarnwick_core::usage::aggregate {

namespace fs = std::filesystem;
using event::FileUsage;
using event::Tokens;
using event::UsageEvent;

/// A calendar date without time zone.
using Date = std::chrono::sys_days;

/// A token sum and its split by model (models in byte order).
struct Breakdown {
  Tokens total;
  std::map<std::string, Tokens> by_model;
  void add(const UsageEvent& e);
  bool operator==(const Breakdown&) const = default;
};

/// All-time sums: `all` is always `claude` + `codex`.
struct Totals {
  Breakdown all, claude, codex;
};

/// One project's usage over a period.
struct ProjectUsage {
  Breakdown breakdown;
  std::array<std::uint64_t, 2> by_source{};  ///< token totals of Claude, Codex
  std::uint32_t sessions = 0;
  std::uint32_t turns = 0;
};

/// Usage per project, with a slot for the events of no known project.
struct ByProject {
  ProjectUsage others;
  std::map<std::string, ProjectUsage> by_project;  ///< keyed by project id
  ProjectUsage& slot(const std::string* owner);
};

/// One entry of the counted-event list; the pointers go into the caller's list.
struct Counted {
  const FileUsage* file = nullptr;
  std::size_t index = 0;  ///< the file's position in the list
  const UsageEvent* event = nullptr;
};

/// Every event without a message id, and for each message id the one copy
/// with the smallest (time, sub-agent, session id, file index, event index);
/// in input order.
std::vector<Counted> dedup_indexed(std::span<const FileUsage> files);

/// All-time sums over the counted events.
Totals all_time(std::span<const FileUsage> files);

/// The project a working folder belongs to: by the first component below the
/// worktrees root when it lies there, else the project with the longest path
/// prefix (the later of equals). Points into `projects`.
const std::string* owner_of(const std::optional<std::string>& folder, std::span<const model::Project> projects,
                            const fs::path& worktrees_root);

/// The Monday of the date's week.
Date monday_of(Date d);

/// An instant in the local time zone: its date and hour of day.
struct Local {
  Date date;
  unsigned hour = 0;
};

/// The local time zone ($TZ when it names a zone, else the system's).
class LocalZone {
 public:
  LocalZone();
  Local at(event::Time t) const;
  /// Today's local date.
  Date today() const;
  /// The first existing local minute from `date` 00:00:00 on (a clock moved
  /// forward skips it), as an instant with its offset in seconds.
  std::pair<std::chrono::sys_seconds, std::chrono::seconds> start_of(Date date) const;
  /// The last existing local 23:59:59 (minus whole minutes) of `date`.
  std::pair<std::chrono::sys_seconds, std::chrono::seconds> end_of(Date date) const;

 private:
  const void* zone_ = nullptr;  ///< the date library's time_zone
};

/// One week in detail, days 0 (Monday) to 6.
struct WeekReport {
  Date monday;
  std::array<Tokens, 7> days{};
  std::array<std::map<std::string, Tokens>, 7> day_models;
  Breakdown breakdown;
  std::array<std::array<std::uint32_t, 24>, 7> hours{};
  std::uint64_t agent_ms = 0;
  std::uint32_t sessions = 0;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> peak;  ///< start hour, count
  std::optional<Date> top_day;
  std::optional<fs::path> top_project;
};

/// The week of `monday` over the counted events of `files`.
WeekReport week_report(std::span<const FileUsage> files, std::span<const Counted> counted, Date monday,
                       const LocalZone& zone);

/// The week's usage per owning project.
ByProject week_by_project(std::span<const FileUsage> files, std::span<const Counted> counted, Date monday,
                          std::span<const model::Project> projects, const fs::path& worktrees_root,
                          const LocalZone& zone);

}  // namespace tarnwick_core::usage::aggregate
