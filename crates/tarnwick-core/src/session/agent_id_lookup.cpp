/*
 * Finds the ID that an agent gave its own session and stores it in the matching session record.
 * The work has three steps: agent_id_lookup copies what the search needs into a plan,
 * find_agent_id searches from that plan without the store, and apply_agent_id checks the result
 * and saves it. Since the store may change between the steps, apply_detected_id tests the
 * conditions again before writing. with_late_id does the search in one call on a copy and leaves
 * the store as it was.
 */
#include <tarnwick_core/session/agent_id_lookup.hpp>

#include <tarnwick_core/store/store.hpp>

namespace tarnwick_core::session {

namespace {

using K = SessionErrorKind;
using model::Agent;

SessionError agent_error(agent::AgentError e) { return SessionError::wrap(K::Agent, std::move(e)); }

// Uses the agent's start time when there is one, else the session's creation time; text that does
// not parse is returned as an error.
std::expected<std::chrono::system_clock::time_point, SessionError> since_of(const model::Session& s) {
  return parse_time(s.agent_started_at ? *s.agent_started_at : s.created_at);
}

// OpenCode and Antigravity IDs are validated; those of other agents pass unchanged.
std::expected<std::string, agent::AgentError> checked_id(Agent kind, const std::string& id) {
  if (kind == Agent::OpenCode) return agent::valid_opencode_id(id);
  if (kind == Agent::Antigravity) return agent::valid_antigravity_id(id);
  return id;
}

Agent agent_of(AgentIdLookup::Kind k) {
  if (k == AgentIdLookup::Kind::Codex) return Agent::Codex;
  return k == AgentIdLookup::Kind::OpenCode ? Agent::OpenCode : Agent::Antigravity;
}

}  // namespace

// Collects the IDs a search must not return because they are already taken. Sessions whose project
// is not in the state are skipped, and an ID may appear twice, which does no harm in a list used
// for exclusion.
std::vector<std::string> other_agent_ids(const store::Store& store, std::string_view id) {
  std::vector<std::string> out;
  for (const auto& project : store.state.projects)
    for (const auto& s : store.state.sessions) {
      if (s.project_id != project.id) continue;
      if (s.id != id && s.agent_session_id) out.push_back(*s.agent_session_id);
      // Not limited to other sessions: IDs recorded in this session's own agent_ids are excluded
      // as well, so a search does not return one of them again.
      for (const auto& [kind, value] : s.agent_ids) out.push_back(value);
    }
  return out;
}

std::expected<std::optional<AgentIdLookup>, SessionError> codex_id_lookup(const store::Store& store, const SessionEnv& env,
                                                                         std::string_view id) {
  const model::Session* s = store.session(id);
  if (!s) return std::unexpected(SessionError::with_text(K::SessionNotFound, std::string(id)));
  // None rather than an error: another agent, or an ID already known, means there is nothing to
  // look up.
  if (s->agent != Agent::Codex || s->agent_session_id) return std::optional<AgentIdLookup>{};
  auto since = since_of(*s);
  if (!since) return std::unexpected(since.error());
  AgentIdLookup plan;
  plan.kind = AgentIdLookup::Kind::Codex;
  plan.link = agent::codex_link(*s);
  plan.session_id = s->id;
  plan.codex_sessions = env.codex_sessions;
  plan.cwd = s->cwd;
  // A snapshot of the taken IDs; apply_detected_id compares again with the current ones.
  plan.exclude = other_agent_ids(store, id);
  plan.wsl = env.wsl;
  plan.since = *since;
  return plan;
}

std::expected<std::optional<AgentIdLookup>, SessionError> agent_id_lookup(const store::Store& store, const SessionEnv& env,
                                                                         std::string_view id) {
  const model::Session* s = store.session(id);
  if (!s) return std::unexpected(SessionError::with_text(K::SessionNotFound, std::string(id)));
  if (s->agent_session_id) return std::optional<AgentIdLookup>{};
  if (s->agent == Agent::Codex) return codex_id_lookup(store, env, id);
  // Other agents have no search here; Gemini and Grok get their ID from ensure_generated_id.
  if (s->agent != Agent::OpenCode && s->agent != Agent::Antigravity) return std::optional<AgentIdLookup>{};
  auto since = since_of(*s);
  if (!since) return std::unexpected(since.error());
  AgentIdLookup plan;
  plan.kind = s->agent == Agent::OpenCode ? AgentIdLookup::Kind::OpenCode : AgentIdLookup::Kind::Antigravity;
  plan.session_id = s->id;
  plan.antigravity_root = env.antigravity_root;
  plan.cwd = s->cwd;
  plan.exclude = other_agent_ids(store, id);
  plan.wsl = env.wsl;
  plan.since = *since;
  return plan;
}

std::expected<std::optional<std::string>, SessionError> find_agent_id(const AgentIdLookup& p) {
  // Starts as a success without an ID, so "not found" stays distinct from an error.
  std::expected<std::optional<std::string>, agent::AgentError> found;
  switch (p.kind) {
    case AgentIdLookup::Kind::Codex:
      found = agent::detect_codex_session_id(p.codex_sessions, p.cwd, p.since, std::chrono::milliseconds(0), p.exclude, p.link, p.wsl);
      break;
    case AgentIdLookup::Kind::OpenCode: {
      auto listed = agent::list_opencode_sessions(p.cwd);
      if (!listed) return std::unexpected(agent_error(listed.error()));
      found = agent::opencode_session_from_list(*listed, p.cwd, p.since, p.exclude, p.wsl);
      break;
    }
    case AgentIdLookup::Kind::Antigravity:
      found = agent::antigravity_session_id(p.antigravity_root, p.cwd, p.since, p.exclude, p.wsl);
      break;
  }
  if (!found) return std::unexpected(agent_error(found.error()));
  return *found;
}

std::expected<void, SessionError> apply_agent_id(store::Store& store, const AgentIdLookup& plan, const std::string& id) {
  Agent kind = agent_of(plan.kind);
  auto checked = checked_id(kind, id);
  if (!checked) return std::unexpected(agent_error(checked.error()));
  return apply_detected_id(store, plan.session_id, kind, *checked);
}

std::expected<void, SessionError> apply_detected_id(store::Store& store, std::string_view session_id, Agent kind,
                                                    const std::string& id) {
  const model::Session* s = store.session(session_id);
  // The session may have been removed, moved to another agent or given an ID since the plan was
  // made. The late result is then dropped and reported as success.
  if (!s || s->agent != kind || s->agent_session_id) return {};
  // Two plans made together can find the same ID; the first one applied keeps it, and the second
  // changes nothing.
  for (const auto& taken : other_agent_ids(store, session_id))
    if (taken == id) return {};
  model::Session copy = *s;
  copy.agent_session_id = id;
  // Both fields are set together: the current ID, and the entry for this agent in the per-agent
  // map.
  copy.agent_ids[kind] = id;
  copy.updated_at = now_text();
  // The record in the store is updated first, then the state is written; if the write fails, the
  // error is returned without undoing the update.
  if (auto up = store.update_session(copy); !up) return std::unexpected(SessionError::wrap(K::Store, up.error()));
  if (auto written = store.write_state(true); !written) return std::unexpected(SessionError::wrap(K::Store, written.error()));
  return {};
}

std::expected<model::Session, SessionError> with_late_id(const store::Store& store, const SessionEnv& env, std::string_view id) {
  const model::Session* s = store.session(id);
  if (!s) return std::unexpected(SessionError::with_text(K::SessionNotFound, std::string(id)));
  model::Session copy = *s;
  auto plan = agent_id_lookup(store, env, id);
  // A lookup that fails or finds nothing is not an error here: the caller gets the session without
  // an ID. An ID that was found but fails its check below is an error.
  if (!plan || !*plan) return copy;
  auto found = find_agent_id(**plan);
  if (!found || !*found) return copy;
  auto checked = checked_id(copy.agent, **found);
  if (!checked) return std::unexpected(agent_error(checked.error()));
  copy.agent_ids[copy.agent] = *checked;
  copy.agent_session_id = *checked;
  return copy;
}

// For these two agents the session's own ID doubles as the agent's, so no search is needed. It
// changes just the given object; saving it is up to the caller.
void ensure_generated_id(model::Session& session) {
  if ((session.agent != Agent::Gemini && session.agent != Agent::Grok) || session.agent_session_id) return;
  session.agent_session_id = session.id;
  session.agent_ids[session.agent] = session.id;
}

// Runs the plans one after another and returns results in the same order, each beside its plan. A
// failure is kept as text and does not stop the rest.
std::vector<std::pair<AgentIdLookup, std::expected<std::optional<std::string>, std::string>>> run_lookups(
    const std::vector<AgentIdLookup>& plans) {
  std::vector<std::pair<AgentIdLookup, std::expected<std::optional<std::string>, std::string>>> out;
  for (const auto& plan : plans) {
    auto found = find_agent_id(plan);
    if (found) out.emplace_back(plan, *found);
    else out.emplace_back(plan, std::unexpected(found.error().text()));
  }
  return out;
}

}  // namespace tarnwick_core::session
