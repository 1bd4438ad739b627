#pragma once
// What the Workspace keeps of computer control: the user's stop, which
// follows the stop file, and the job that ends the control servers.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include <platform/window/task.hpp>

namespace tarnwick::app {

/// Computer control's state.
struct ControlState {
  /// The user stopped computer control; follows the stop file.
  bool stopped = false;
  /// The job that ends the control servers: how many it signalled, or why it could not.
  std::optional<platform::window::task::Task<std::expected<std::size_t, std::string>>> stop_job;
};

}  // namespace tarnwick::app
