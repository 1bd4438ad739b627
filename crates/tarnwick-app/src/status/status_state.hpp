#pragma once
// What the Workspace keeps of the status exchange: its trades with the
// status and titles workers, what their last reports said of each session,
// and a worker's failure as last shown.

#include <map>
#include <optional>
#include <string>

#include <tarnwick_app/workspace/exchange.hpp>
#include <tarnwick_core/agent_state/agent_state.hpp>

namespace tarnwick::app {

/// The status exchange's state.
struct StatusState {
  StatusExchange poller;                  ///< the status worker
  TitleExchange title_poller;             ///< the titles worker
  std::optional<std::string> problem;     ///< a worker's failure, logged once per change of text
  std::map<std::string, Status> statuses;  ///< session id -> its life, from the status reports
  std::map<std::string, tarnwick_core::agent_state::AgentState> agent_states;  ///< session id -> its agent's state
  TitleMap agent_titles;                  ///< session id -> its agent's own title
};

}  // namespace tarnwick::app
