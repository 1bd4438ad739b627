/*
 * Filters the session list by plain scans that keep its order, each function narrowing the one
 * before. local_sessions() returns pointers into the caller's vector, so they are valid only while
 * it lives unchanged.
 */
#include <tarnwick_app/status.hpp>

namespace tarnwick::status {

using tarnwick_core::model::Agent;
using tarnwick_core::model::Session;

std::vector<const Session*> local_sessions(const std::vector<Session>& sessions) {
  std::vector<const Session*> local;
  for (const Session& s : sessions) {
    if (!s.remote) local.push_back(&s);
  }
  return local;
}

std::vector<std::string> ids_to_refresh(const std::vector<Session>& sessions, const StatusReport& report, Agent kind) {
  std::vector<std::string> ids;
  for (const Session* s : local_sessions(sessions)) {
    // An id that is already known is never looked up again.
    if (s->agent == kind && !s->agent_session_id && report.alive.contains(s->tmux_name)) ids.push_back(s->id);
  }
  return ids;
}

std::vector<std::string> codex_ids_to_refresh(const std::vector<Session>& sessions, const StatusReport& report) {
  return ids_to_refresh(sessions, report, Agent::Codex);
}

}  // namespace tarnwick::status
