#pragma once
// What the Workspace keeps of the mouse-wheel repair: the watch on Codex
// panes that lose the wheel, and the Codex update run with its incident
// report copy.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <platform/channel.hpp>
#include <platform/window/task.hpp>
#include <tarnwick_app/terminal/wheel_fix.hpp>
#include <tarnwick_app/terminal/wheel_update.hpp>

namespace tarnwick::app {

/// Consecutive reports that listed a session's pane in `wheel`, and the
/// sessions taken to have lost the wheel (three in a row).
struct WheelWatch {
  std::map<std::string, std::uint8_t> counts;
  std::set<std::string> lost;
};

/// Counts this report's wheel sessions among the polled ids; the ids newly lost, in order.
std::vector<std::string> watch_wheel(WheelWatch& watch, const std::vector<std::string>& polled_ids,
                                     const std::set<std::string>& wheel);

/// The Codex update run of the mouse-wheel repair and its incident report copy.
struct WheelRun {
  wheel_fix::WheelAlert alert;
  /// The update's progress lines, sent while it works.
  platform::channel::SharedChannel<std::string> events = platform::channel::make_channel<std::string>();
  std::vector<std::string> output;  ///< the progress lines taken so far
  /// The update job: what the run came to.
  std::optional<wheel_fix::UpdateJob> update;
  /// The last run's outcome until its incident is recorded.
  std::optional<wheel_fix::RunOutcome> outcome;
  /// The incident report read: the report's text, or a failure text.
  std::optional<platform::window::task::Task<std::expected<std::string, std::string>>> report;
  bool report_copied = false;  ///< the report went to the clipboard during the alert's later stages

  /// Takes the update's queued progress lines into `output`.
  void drain_events() {
    while (auto line = events->try_recv()) output.push_back(std::move(*line));
  }
};

/// The mouse-wheel repair's state.
struct WheelRepair {
  WheelWatch watch;
  WheelRun run;
};

}  // namespace tarnwick::app
