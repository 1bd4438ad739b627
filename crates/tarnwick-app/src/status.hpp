#pragma once
// What one status pass reports back to the frame loop, as far as the
// session lifecycle reads it: which tmux sessions were looked at and which
// of them live; and the Codex sessions whose conversation id is still to be
// found.

#include <set>
#include <string>
#include <vector>

#include <tarnwick_core/model/model.hpp>

namespace tarnwick::status {

/// One status pass's answer.
struct StatusReport {
  std::vector<std::string> polled;  ///< tmux names of the batch, in batch order
  std::set<std::string> alive;      ///< tmux names whose tmux session exists now
  bool operator==(const StatusReport&) const = default;
};

/// The local sessions (no `remote`), in the given order.
std::vector<const tarnwick_core::model::Session*> local_sessions(const std::vector<tarnwick_core::model::Session>& sessions);

/// Ids, in session order, of the local sessions of `kind` without
/// `agent_session_id` whose tmux session the report found alive.
std::vector<std::string> ids_to_refresh(const std::vector<tarnwick_core::model::Session>& sessions,
                                        const StatusReport& report, tarnwick_core::model::Agent kind);

/// `ids_to_refresh` for Codex.
std::vector<std::string> codex_ids_to_refresh(const std::vector<tarnwick_core::model::Session>& sessions,
                                              const StatusReport& report);

}  // namespace tarnwick::status
