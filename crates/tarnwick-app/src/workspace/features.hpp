#pragma once
// What the frame's later phases hold of the features around the sessions:
// the cloud transfer and host login jobs, the wheel repair run, and the
// small interfaces through which the frame feeds the stuck detector, the
// notch program and the chat view's reads (each with a test double; none is
// set until its own subsystem provides one).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <platform/channel.hpp>
#include <platform/window/task.hpp>
#include <tarnwick_app/terminal/wheel_fix.hpp>
#include <tarnwick_app/terminal/wheel_update.hpp>
#include <tarnwick_app/workspace/exchange.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/session/cloud.hpp>
#include <tarnwick_core/session/error.hpp>

namespace tarnwick::app {

class Workspace;

/// The stuck detector, fed once per frame with the sessions and their agents' states.
struct StuckCheck {
  virtual ~StuckCheck() = default;
  virtual void update(const std::vector<tarnwick_core::model::Session>& sessions,
                      const std::map<std::string, tarnwick_core::agent_state::AgentState>& agent_states) = 0;
  /// The sessions that look stuck since the last update.
  virtual const std::set<std::string>& flagged() const = 0;
};

/// The link to the notch program: fed once per frame; stopped by the close
/// request, after which it is never started again.
struct NotchLink {
  virtual ~NotchLink() = default;
  /// Starts, restarts or feeds the notch program and carries out one of its
  /// requests; while `closing`, only feeds a running one.
  virtual void sync(Workspace& ws, bool closing) = 0;
  /// Stops the notch program.
  virtual void stop() = 0;
};

/// One lane of background reads kept per session: the reads in flight and
/// each session's last result with the moment it came.
template <typename T>
struct ReadLane {
  std::map<std::string, platform::window::task::Task<T>> in_flight;
  std::map<std::string, std::pair<T, std::chrono::steady_clock::time_point>> results;
  std::function<T(std::string)> failure;  ///< the lane's result for a failure text

  /// Polls each read in flight once; a finished one leaves `in_flight` and
  /// its result (the failure of a read that ended without one) is kept with `now`.
  void collect(std::chrono::steady_clock::time_point now) {
    for (auto it = in_flight.begin(); it != in_flight.end();) {
      auto polled = it->second.poll();
      if (!polled) {
        ++it;
        continue;
      }
      const std::string id = it->first;
      it = in_flight.erase(it);
      results.insert_or_assign(id, std::pair{*polled ? std::move(**polled) : failure(polled->error().text()), now});
    }
  }
};

/// The chat view's background reads (the conversation's turns, the plan, the
/// preview ports, the pending permission request), taken in that order.
struct ChatReads {
  virtual ~ChatReads() = default;
  /// Collects every lane's finished reads, in lane order.
  virtual void collect(std::chrono::steady_clock::time_point now) = 0;
  /// Draws the chat of a guided session into the rest of the current
  /// window, asking for the reads it needs; false when nothing was drawn.
  virtual bool show(Workspace&, const tarnwick_core::model::Session&) { return false; }
};

/// A session sent to a cloud host: the record as it is now there.
struct CloudSent {
  std::expected<tarnwick_core::model::Session, tarnwick_core::session::SessionError> session;
};
/// A session brought back from a cloud host, with a warning when the remote
/// copy could not be deleted.
struct CloudBack {
  std::expected<std::pair<tarnwick_core::model::Session, std::optional<std::string>>,
                tarnwick_core::session::SessionError>
      session;
};
using CloudOutcome = std::variant<CloudSent, CloudBack>;

/// The step a running cloud transfer has reached, written by its job.
struct CloudProgress {
  std::mutex lock;
  std::optional<tarnwick_core::session::cloud::CloudStep> step;
};

/// The one cloud transfer in progress.
struct CloudJob {
  std::string session_id;
  std::string label;  ///< shown beside the session while the job runs
  platform::window::task::Task<CloudOutcome> task;
  std::shared_ptr<CloudProgress> progress = std::make_shared<CloudProgress>();
  std::optional<std::string> send_host{};  ///< the host a send goes to; none for a bring-back
};

/// The last cloud status check of a session and when its answer was applied.
struct CloudCheck {
  bool failed = false;              ///< the check failed (its text is in `cloud_errors`)
  std::optional<std::string> text;  ///< the snapshot's text, as it came
  /// The work on the host (commits, changed files, idle time) once the check reads it.
  std::optional<tarnwick_core::session::cloud::RemoteWork> work;
  std::chrono::steady_clock::time_point checked_at{};
};

/// The login status of the agent on a cloud host.
struct AuthStatus {
  bool logged_in = false;
  std::string detail;  ///< what the host said
  bool operator==(const AuthStatus&) const = default;
};
using HostCheckResult = std::expected<AuthStatus, std::string>;

/// One cloud host's login check: running, or done with its result and when it came.
struct HostCheck {
  std::variant<platform::window::task::Task<HostCheckResult>, HostCheckResult> state;
  std::chrono::steady_clock::time_point at{};
};

/// The Codex update run of the mouse-wheel repair and its incident report copy.
struct WheelRun {
  wheel_fix::WheelAlert alert;
  /// The update's steps and output lines, sent while it works.
  platform::channel::SharedChannel<tarnwick_core::codex_update::UpdateEvent> events =
      platform::channel::make_channel<tarnwick_core::codex_update::UpdateEvent>();
  wheel_fix::ProgressLog log;  ///< what the alert shows of the running update
  /// The update job: what the run came to.
  std::optional<wheel_fix::UpdateJob> update;
  /// The last run's outcome until its incident is recorded.
  std::optional<wheel_fix::RunOutcome> outcome;
  std::optional<std::string> codex_before, codex_after;  ///< the versions read by the last run
  std::optional<std::chrono::steady_clock::time_point> started;          ///< when the last update started
  std::optional<std::chrono::steady_clock::time_point> reloading_since;  ///< first frame of the relaunching phase
  /// The incident report read: the report's text, or a failure text.
  std::optional<platform::window::task::Task<std::expected<std::string, std::string>>> report;
  bool report_copied = false;  ///< the report went to the clipboard during the alert's later stages

  /// Folds the update's queued events into `log`.
  void drain_events() {
    while (auto event = events->try_recv()) log.take(*event);
  }
};

}  // namespace tarnwick::app
