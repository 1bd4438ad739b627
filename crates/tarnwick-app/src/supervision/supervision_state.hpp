#pragma once
// What the Workspace keeps of each local session's supervision besides its
// status and agent state: halts, branch changes, the waiting notifications
// and their times with the seams through which they reach the window and the
// notification service, the checkpoints, the automatic answers, the turn
// judge's lane and the stuck detector.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <tarnwick_app/supervision/auto_respond.hpp>
#include <tarnwick_app/supervision/turn_judge.hpp>
#include <tarnwick_app/status/status.hpp>
#include <tarnwick_core/supervision/attention.hpp>
#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/checkpoint/checkpoint_worker.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_app/status/waiting.hpp>

namespace tarnwick::app {

/// The stuck detector, fed once per frame with the sessions and their agents' states.
struct StuckCheck {
  virtual ~StuckCheck() = default;
  virtual void update(const std::vector<tarnwick_core::model::Session>& sessions,
                      const std::map<std::string, tarnwick_core::agent_state::AgentState>& agent_states) = 0;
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

/// Supervision's state.
struct SupervisionState {
  std::map<std::string, status::Halt> agent_halts;  ///< session id -> why its agent is halted
  std::map<std::string, bool> branch_changes;       ///< session id -> its branch has changes
  waiting::NotifyTracker notify_tracker;
  std::map<std::string, std::uint64_t> alert_times;  ///< session id -> ms since the epoch of its latest alert
  AlertSeams alerts;
  tarnwick_core::checkpoints::Checkpoints checkpoints;  ///< started turns' checkpoints
  auto_respond::AutoResponder auto_responder;           ///< the automatic answers' jobs and memory
  /// Since when each session is in its state; shared with the stuck detector.
  std::shared_ptr<tarnwick_core::attention::WaitClock> wait_clock = std::make_shared<tarnwick_core::attention::WaitClock>();
  turn_judge::Lane judge_lane;  ///< the turn judge's verdicts and its run in flight
  std::unique_ptr<StuckCheck> stuck;  ///< none until the stuck detector provides it
};

}  // namespace tarnwick::app
