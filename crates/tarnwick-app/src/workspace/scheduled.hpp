#pragma once
// What the Workspace holds for scheduled tasks: the runner, made when the
// window loads, and the Scheduled Tasks window's state.

#include <tarnwick_app/scheduled/scheduled_runner.hpp>
#include <tarnwick_app/scheduled/scheduled_window.hpp>

namespace tarnwick::app {

struct Scheduled {
  explicit Scheduled(tarnwick_core::model::Instant started) : runner(started) {}
  scheduled_runner::ScheduledRunner runner;
  scheduled_window::ScheduledWindow window;
};

}  // namespace tarnwick::app
