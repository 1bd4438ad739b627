#pragma once
// The Codex update of the mouse-wheel repair, as a background job: the
// update's output lines go to the run's channel as they come, and the job
// answers what the run came to. The incident record of a finished run is
// built from that outcome and the alert's counts.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <platform/channel.hpp>
#include <platform/window/task.hpp>
#include <tarnwick_app/terminal/wheel_fix.hpp>
#include <tarnwick_core/update/codex_update.hpp>
#include <tarnwick_core/store/incidents.hpp>

namespace tarnwick::wheel_fix {

/// What one update run came to.
struct RunOutcome {
  enum class Kind : uint8_t { Updated, Unchanged, Failed, TimedOut };
  Kind kind = Kind::Failed;
  std::string message;  ///< empty on success; the failure text otherwise
  std::optional<std::string> before;
  std::optional<std::string> after;
  bool succeeded() const { return kind == Kind::Updated || kind == Kind::Unchanged; }
  bool operator==(const RunOutcome&) const = default;
};

/// The outcome of the updater's answer: unchanged when a version is missing
/// or both are equal; a time-out kept apart from other failures.
RunOutcome run_outcome(const std::expected<tarnwick_core::codex_update::UpdateOutcome,
                                           tarnwick_core::codex_update::UpdateFailure>& result);
/// A run that failed before the updater answered (no thread, no result).
RunOutcome failed_run(std::string message);

using UpdateJob = platform::window::task::Task<RunOutcome>;

/// What the alert shows while the update works: its newest output lines and
/// the last step it reported.
struct ProgressLog {
  static constexpr std::size_t LINES = 6;         ///< lines kept, the oldest dropped first
  static constexpr std::size_t LINE_CHARS = 200;  ///< characters kept of a longer line
  std::vector<std::string> lines;
  std::optional<std::uint8_t> stage;  ///< 0 reading the version, 1 updating, 2 reading it again

  /// Folds one event in.
  void take(const tarnwick_core::codex_update::UpdateEvent& event);
  void clear() { *this = {}; }
  bool operator==(const ProgressLog&) const = default;
};

/// Starts "<program> update" on the thread "codex-update", the versions read
/// before and after, logged with the outcome; its steps and output lines go
/// to `events` as they come.
std::expected<UpdateJob, platform::window::task::SpawnError> spawn_update(
    platform::channel::SharedChannel<tarnwick_core::codex_update::UpdateEvent> events, std::string program = "codex",
    tarnwick_core::codex_update::Limits limits = {});

/// The "wheel_update" incident of a finished run: the outcome's versions and
/// kind, its message scrubbed of the home folder, the run's session count and
/// the alert's four counters.
tarnwick_core::incidents::Incident run_incident(const WheelAlert& alert, const RunOutcome& outcome,
                                                const std::optional<std::string>& home, std::string at);
/// The "wheel_still_lost" incident: sessions that lost the wheel again after
/// their relaunch, with the versions of the last run.
tarnwick_core::incidents::Incident still_lost_incident(uint32_t sessions, const std::optional<std::string>& before,
                                                       const std::optional<std::string>& after, std::string at);

}  // namespace tarnwick::wheel_fix
