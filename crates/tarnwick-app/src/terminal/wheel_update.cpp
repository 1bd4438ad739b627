/*
 * Runs the Codex update on a background thread and turns its answer into records. While the
 * updater works, its events go out through the caller's channel, and a ProgressLog folds such
 * events into the newest lines and the last step. When the job ends, the answer is reduced to one
 * RunOutcome, which run_incident joins with the alert's counts. A wheel lost again after a
 * relaunch gets an incident of its own, built from a session count and two versions.
 */
#include <tarnwick_app/terminal/wheel_update.hpp>

#include <fmt/format.h>

#include <algorithm>

#include <platform/utf8.hpp>

#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/shell/version.hpp>

namespace tarnwick::wheel_fix {

namespace codex_update = tarnwick_core::codex_update;
namespace incidents = tarnwick_core::incidents;

RunOutcome run_outcome(const std::expected<codex_update::UpdateOutcome, codex_update::UpdateFailure>& result) {
  if (!result) {
    // Only a time-out gets its own kind; every other error becomes Failed. Both keep the error
    // text and the version read before the update.
    const bool timed_out = result.error().error.kind == codex_update::CodexUpdateError::Kind::TimedOut;
    return {.kind = timed_out ? RunOutcome::Kind::TimedOut : RunOutcome::Kind::Failed,
            .message = result.error().error.text(),
            .before = result.error().before};
  }
  // A missing version cannot show a change, so it counts as Unchanged: 1.2 before and nothing
  // after gives Unchanged, as does 1.2 twice, while 1.2 then 1.3 gives Updated.
  const bool same = !result->before || !result->after || *result->before == *result->after;
  return {.kind = same ? RunOutcome::Kind::Unchanged : RunOutcome::Kind::Updated, .before = result->before, .after = result->after};
}

RunOutcome failed_run(std::string message) { return {.kind = RunOutcome::Kind::Failed, .message = std::move(message)}; }

void ProgressLog::take(const codex_update::UpdateEvent& event) {
  if (const auto* stage_event = std::get_if<codex_update::Stage>(&event)) {
    // A step event only moves `stage`; the lines taken so far stay.
    stage = stage_event->number;
    return;
  }
  const std::string& text = std::get<codex_update::Line>(event).text;
  std::size_t end = 0;
  for (std::size_t chars = 0; end < text.size() && chars < LINE_CHARS; ++chars) {
    // `end` counts bytes and `chars` counts characters, so the cut falls between UTF-8 sequences:
    // 200 two-byte characters keep 400 bytes. The minimum of 1 keeps the loop moving if a length
    // comes back as 0.
    end += std::max<std::size_t>(platform::utf8::sequence_length(text, end), 1);
  }
  lines.push_back(text.substr(0, end));
  // Each call adds at most one line, so dropping one holds the limit: the seventh line pushes out
  // the first.
  if (lines.size() > LINES) lines.erase(lines.begin());
}

std::expected<UpdateJob, platform::window::task::SpawnError> spawn_update(
    platform::channel::SharedChannel<codex_update::UpdateEvent> events, std::string program, codex_update::Limits limits) {
  app_log::info("Codex update: started");
  // The job outlives this call, so the lambda holds its own channel handle, program name and
  // limits.
  return UpdateJob::spawn("codex-update", [events, program = std::move(program), limits] {
    auto sent = [events](codex_update::UpdateEvent event) { events->send(std::move(event)); };
    auto result = codex_update::update(program, limits, sent);
    if (result) {
      app_log::info(fmt::format("Codex update: {} -> {}", result->before.value_or("unknown version"),
                                result->after.value_or("unknown version")));
    }
    return run_outcome(result);
  });
}

incidents::Incident run_incident(const WheelAlert& alert, const RunOutcome& outcome, const std::optional<std::string>& home,
                                 std::string at) {
  // Indexed by the numeric value of RunOutcome::Kind, so both must keep the same order: TimedOut
  // is 3 and picks the fourth entry.
  static constexpr incidents::Result RESULTS[] = {incidents::Result::Updated, incidents::Result::Unchanged,
                                                  incidents::Result::Failed, incidents::Result::TimedOut};
  return {.at = std::move(at),
          .kind = incidents::Kind::WheelUpdate,
          .tarnwick_version = app::RELEASE_VERSION,
          .codex_before = outcome.before,
          .codex_after = outcome.after,
          .result = RESULTS[static_cast<size_t>(outcome.kind)],
          .detail = incidents::sanitize(outcome.message, home),
          .sessions = static_cast<uint32_t>(alert.sessions.size()),
          .reloaded_auto = alert.reloaded_auto,
          .reloaded_confirmed = alert.reloaded_confirmed,
          .postponed = alert.postponed,
          .reload_failed = alert.reload_failed,
          .wheel_after = incidents::WheelAfter::Unknown};
}

incidents::Incident still_lost_incident(uint32_t sessions, const std::optional<std::string>& before,
                                        const std::optional<std::string>& after, std::string at) {
  // There is no run behind this record, so the detail and the reload counts are left at their
  // defaults.
  return {.at = std::move(at),
          .kind = incidents::Kind::WheelStillLost,
          .tarnwick_version = app::RELEASE_VERSION,
          .codex_before = before,
          .codex_after = after,
          .result = incidents::Result::StillLost,
          .sessions = sessions,
          .wheel_after = incidents::WheelAfter::StillLost};
}

}  // namespace tarnwick::wheel_fix
