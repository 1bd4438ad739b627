#pragma once
// What the Workspace keeps of each local session's supervision besides its
// status and agent state: halts, branch changes, the watch on Codex panes
// that lose the mouse wheel, the waiting notifications and their times, and
// the seams through which they reach the window and the notification service.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <platform/window/task.hpp>
#include <tarnwick_app/supervision/auto_respond.hpp>
#include <tarnwick_app/status/status.hpp>
#include <tarnwick_core/supervision/attention.hpp>
#include <tarnwick_core/checkpoint/checkpoint_worker.hpp>
#include <tarnwick_app/status/waiting.hpp>

namespace tarnwick::app {

/// Consecutive reports that listed a session's pane in `wheel`, and the
/// sessions taken to have lost the wheel (three in a row).
struct WheelWatch {
  std::map<std::string, std::uint8_t> counts;
  std::set<std::string> lost;
};

/// The desktop side of the waiting notifications; each seam, when unset,
/// uses the window and the notification service.
struct AlertSeams {
  std::function<bool()> window_focused;
  std::function<void()> request_attention;
  std::function<void(const std::string& id, const std::string& title, const std::string& body, bool sound)> post;
  std::function<void(const std::vector<std::string>& ids)> withdraw;
  std::function<std::set<std::string>()> grid_visible;  ///< the sessions the grid shows
  std::function<std::set<std::string>()> notch_feed;    ///< the sessions the notch program shows; none while it is not running
};

struct SupervisionState {
  std::map<std::string, status::Halt> agent_halts;  ///< session id -> why its agent is halted
  std::map<std::string, bool> branch_changes;       ///< session id -> its branch has changes
  WheelWatch wheel_watch;
  waiting::NotifyTracker notify_tracker;
  std::map<std::string, std::uint64_t> alert_times;  ///< session id -> ms since the epoch of its latest alert
  AlertSeams alerts;
  tarnwick_core::checkpoints::Checkpoints checkpoints;  ///< ended turns' checkpoints
  auto_respond::AutoResponder auto_responder;           ///< the automatic answers' jobs and memory
  /// Since when each session is in its state; shared with the stuck detector.
  std::shared_ptr<tarnwick_core::attention::WaitClock> wait_clock = std::make_shared<tarnwick_core::attention::WaitClock>();
  /// The user stopped computer control; follows the stop file.
  bool control_stopped = false;
  /// The job that ends the control servers: how many it signalled, or why it could not.
  std::optional<platform::window::task::Task<std::expected<std::size_t, std::string>>> control_stop_job;
};

/// Counts this report's wheel sessions among the polled ids; the ids newly lost, in order.
std::vector<std::string> watch_wheel(WheelWatch& watch, const std::vector<std::string>& polled_ids,
                                     const std::set<std::string>& wheel);

/// The same over the sessions of `batch` (all of them polled), touching only
/// the sessions counted or in `wheel`; the ids newly lost, in batch order.
std::vector<std::string> watch_wheel(WheelWatch& watch, const status::BatchCache& batch,
                                     const std::set<std::string>& wheel);

}  // namespace tarnwick::app
