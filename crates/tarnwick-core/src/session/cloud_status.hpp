#pragma once
// What the cloud status poller reads about one session on its cloud host:
// whether its tmux session lives there, the agent's state token, and the
// work done on the host since the session was sent.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/session/cloud.hpp>
#include <tarnwick_core/session/error.hpp>

namespace tarnwick_core::store {
struct Store;
}

namespace tarnwick_core::session {
struct SessionEnv;
}

namespace tarnwick_core::session::cloud {

/// One cloud session as read on its host.
struct CloudSnapshot {
  std::expected<RemoteWork, std::string> work;  ///< or why it was not read
  bool alive = false;                           ///< its tmux session runs on the host
  bool resumable = false;                       ///< not alive, and it has an agent session id
  std::optional<agent_state::AgentState> agent;
  bool operator==(const CloudSnapshot&) const = default;
};

/// Reads the session: a failure of the host, the record or the tmux read
/// fails it all; a failed work summary is only its `work`.
std::expected<CloudSnapshot, SessionError> cloud_status(const store::Store& store, const SessionEnv& env,
                                                        std::string_view session_id);

}  // namespace tarnwick_core::session::cloud
