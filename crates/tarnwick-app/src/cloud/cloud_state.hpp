#pragma once
// What the Workspace keeps of the sessions on cloud hosts: the cloud status
// worker's trade and what its checks said, the one transfer in progress and
// each host's login check.

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <platform/window/task.hpp>
#include <tarnwick_app/workspace/exchange.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/session/cloud.hpp>
#include <tarnwick_core/session/error.hpp>

namespace tarnwick::app {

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
  bool failed = false;              ///< the check failed (its text is in `CloudState::errors`)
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

/// The cloud sessions' state.
struct CloudState {
  CloudStatusExchange poller;                    ///< the cloud status worker
  std::optional<CloudJob> job;                   ///< the one cloud transfer in progress
  std::map<std::string, HostCheck> host_checks;  ///< cloud host id -> its login check
  std::map<std::string, std::string> errors;     ///< session id -> its last failed cloud check
  std::map<std::string, CloudCheck> checks;      ///< session id -> its last cloud check
};

}  // namespace tarnwick::app
