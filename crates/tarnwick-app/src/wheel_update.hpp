#pragma once
// The Codex update of the mouse-wheel repair, as a background job: the
// update's output lines go to the run's channel as they come, and the job
// answers success or the failure's text.

#include <expected>
#include <string>

#include <platform/channel.hpp>
#include <platform/window/task.hpp>
#include <tarnwick_core/codex_update.hpp>

namespace tarnwick::wheel_fix {

using UpdateJob = platform::window::task::Task<std::expected<void, std::string>>;

/// Starts "<program> update" on the thread "codex-update", the versions read
/// before and after, logged with the outcome.
std::expected<UpdateJob, platform::window::task::SpawnError> spawn_update(
    platform::channel::SharedChannel<std::string> lines, std::string program = "codex",
    tarnwick_core::codex_update::Limits limits = {});

}  // namespace tarnwick::wheel_fix
