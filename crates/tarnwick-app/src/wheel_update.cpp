/*
 * Runs the Codex update on a background thread, sending its output lines to the caller's channel
 * as they come. The caller learns the outcome by polling the returned job; the versions go only to
 * the log.
 */
#include <tarnwick_app/wheel_update.hpp>

#include <fmt/format.h>

#include <tarnwick_app/app_log.hpp>

namespace tarnwick::wheel_fix {

namespace codex_update = tarnwick_core::codex_update;

std::expected<UpdateJob, platform::window::task::SpawnError> spawn_update(platform::channel::SharedChannel<std::string> lines,
                                                                          std::string program, codex_update::Limits limits) {
  app_log::info("Codex update: started");
  // Everything is captured by value, because the job outlives this call.
  return UpdateJob::spawn("codex-update", [lines, program = std::move(program), limits]() -> std::expected<void, std::string> {
    auto sent = [lines](codex_update::UpdateEvent event) {
      // Other kinds of event are passed over; only text lines reach the channel.
      if (auto* line = std::get_if<codex_update::Line>(&event)) lines->send(line->text);
    };
    auto outcome = codex_update::update(program, limits, sent);
    if (!outcome) return std::unexpected(outcome.error().error.text());
    app_log::info(fmt::format("Codex update: {} -> {}", outcome->before.value_or("unknown version"),
                              outcome->after.value_or("unknown version")));
    return {};
  });
}

}  // namespace tarnwick::wheel_fix
