#pragma once
// The Codex update of the mouse-wheel repair, as a background job: the
// update's output lines go to the run's channel as they come, and the job
// answers what the run came to. The incident record of a finished run is
// built from that outcome and the alert's counts.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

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

/// Starts "<program> update" on the thread "codex-update", the versions read
/// before and after, logged with the outcome.
std::expected<UpdateJob, platform::window::task::SpawnError> spawn_update(
    platform::channel::SharedChannel<std::string> lines, std::string program = "codex",
    tarnwick_core::codex_update::Limits limits = {});

/// The "wheel_update" incident of a finished run: the outcome's versions and
/// kind, its message scrubbed of the home folder, the run's session count and
/// the alert's four counters.
tarnwick_core::incidents::Incident run_incident(const WheelAlert& alert, const RunOutcome& outcome,
                                                const std::optional<std::string>& home, std::string at);

}  // namespace tarnwick::wheel_fix
