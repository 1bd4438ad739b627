/*
 * Changes single settings of a stored session and works out two launch inputs from a session: its
 * provider environment and its run command line. Each setter passes a small lambda to edit, which
 * looks the session up, lets the lambda check the request against the old record and fill in a
 * copy, then updates the store and writes the state. A lambda that returns an error stops the edit
 * before the store is touched. The last two functions take no store and change nothing; they
 * compute a value or return an error.
 */
#include <tarnwick_core/session/edit.hpp>

#include <functional>
#include <set>

#include <tarnwick_core/agent/agent.hpp>
#include <tarnwick_core/provider/provider.hpp>
#include <tarnwick_core/scripts/scripts.hpp>
#include <tarnwick_core/session/session.hpp>
#include <tarnwick_core/lang/session_lang.hpp>
#include <tarnwick_core/store/store.hpp>
#include <platform/lang.hpp>
#include <platform/text.hpp>

namespace tarnwick_core::session {

namespace {

using K = SessionErrorKind;
using model::Agent;
using agent::AgentError;
using agent::AgentErrorKind;

template <size_t N>
bool among(Agent a, const std::array<Agent, N>& kinds) {
  for (Agent k : kinds)
    if (k == a) return true;
  return false;
}

// set_model refuses a model for a kind missing from this list. The three lists differ on purpose
// of use: OpenCode takes a provider but no model, while Antigravity takes a model and an effort
// but no provider.
constexpr std::array<Agent, 6> MODEL_KINDS = {Agent::ClaudeCode, Agent::Codex, Agent::Cursor, Agent::Gemini, Agent::Grok, Agent::Antigravity};
constexpr std::array<Agent, 3> EFFORT_KINDS = {Agent::ClaudeCode, Agent::Codex, Agent::Antigravity};
constexpr std::array<Agent, 3> PROVIDER_KINDS = {Agent::ClaudeCode, Agent::Codex, Agent::OpenCode};

SessionError agent_error(AgentError e) { return SessionError::wrap(K::Agent, std::move(e)); }

// The common protocol: find, check, change a copy, store, write, put the old
// record back when the write fails.
std::expected<model::Session, SessionError> edit(
    store::Store& store, std::string_view id,
    const std::function<std::expected<void, SessionError>(const model::Session&, model::Session&)>& change) {
  const model::Session* found = store.session(id);
  if (!found) return std::unexpected(SessionError::with_text(K::SessionNotFound, std::string(id)));
  // A full copy rather than the pointer, because the update below changes the stored record and a
  // failed write needs the previous values.
  model::Session old = *found;
  model::Session copy = old;
  if (auto ok = change(old, copy); !ok) return std::unexpected(ok.error());
  if (auto up = store.update_session(copy); !up) return std::unexpected(SessionError::wrap(K::Store, up.error()));
  // The store already holds the new record here, so without the put-back a failed write would
  // leave memory and the saved state disagreeing. The caller gets the write error whatever the
  // put-back returns.
  if (auto written = store.write_state(true); !written) {
    (void)store.update_session(old);
    return std::unexpected(SessionError::wrap(K::Store, written.error()));
  }
  return copy;
}

// The arguments can be views of strings joined in the caller's expression, so the chosen text is
// copied into a string of its own before that expression ends.
SessionError dependency(std::string_view en, std::string_view es) {
  return SessionError::with_text(K::InvalidDependency, std::string(platform::lang::tr(en, es)));
}

}  // namespace

bool accepts_model(Agent agent) { return among(agent, MODEL_KINDS); }
bool accepts_effort(Agent agent) { return among(agent, EFFORT_KINDS); }
bool accepts_provider(Agent agent) { return among(agent, PROVIDER_KINDS); }

std::expected<model::Session, SessionError> rename(store::Store& store, std::string_view id, std::string_view name) {
  std::string trimmed(platform::text::trim(name));
  // Checked before the lookup, so an empty name yields EmptyName even when the id is unknown.
  if (trimmed.empty()) return std::unexpected(SessionError::of(K::EmptyName));
  return edit(store, id, [&](const model::Session&, model::Session& s) -> std::expected<void, SessionError> {
    s.name = trimmed;
    s.name_auto = false;
    return {};
  });
}

std::expected<model::Session, SessionError> regenerate_name(store::Store& store, std::string_view id) {
  return edit(store, id, [](const model::Session&, model::Session& s) -> std::expected<void, SessionError> {
    s.name_auto = true;
    return {};
  });
}

std::expected<model::Session, SessionError> set_hidden(store::Store& store, std::string_view id, bool hidden) {
  return edit(store, id, [&](const model::Session&, model::Session& s) -> std::expected<void, SessionError> {
    s.hidden = hidden;
    return {};
  });
}

std::expected<model::Session, SessionError> set_pinned(store::Store& store, std::string_view id, bool pinned) {
  return edit(store, id, [&](const model::Session&, model::Session& s) -> std::expected<void, SessionError> {
    s.pinned = pinned;
    return {};
  });
}

std::expected<model::Session, SessionError> set_guide(store::Store& store, std::string_view id,
                                                      std::optional<guide::GuideState> guide) {
  return edit(store, id, [&](const model::Session&, model::Session& s) -> std::expected<void, SessionError> {
    s.guide = guide;
    return {};
  });
}

// Both settings are replaced together: a call that gives only an effort clears the model, so
// callers must pass the value they want to keep. Passing neither clears both and succeeds for any
// agent kind.
std::expected<model::Session, SessionError> set_model(store::Store& store, std::string_view id,
                                                      const std::optional<std::string>& model,
                                                      std::optional<model::Effort> effort) {
  return edit(store, id, [&](const model::Session& old, model::Session& s) -> std::expected<void, SessionError> {
    std::optional<std::string> checked;
    // Validation comes before the kind check, so a malformed model on a kind that takes none is
    // reported as the validator's error, not as ModelUnsupported. The validator's result is
    // stored, not the raw input.
    if (model) {
      auto v = agent::valid_model(*model);
      if (!v) return std::unexpected(agent_error(v.error()));
      checked = *v;
    }
    if (checked && !accepts_model(old.agent)) {
      auto e = AgentError::of(AgentErrorKind::ModelUnsupported);
      e.agent = old.agent;
      return std::unexpected(agent_error(e));
    }
    if (effort && !accepts_effort(old.agent)) {
      auto e = AgentError::of(AgentErrorKind::EffortUnsupported);
      e.agent = old.agent;
      e.effort = *effort;
      return std::unexpected(agent_error(e));
    }
    s.model = checked;
    s.effort = effort;
    return {};
  });
}

std::expected<model::Session, SessionError> set_provider(store::Store& store, std::string_view id,
                                                         std::optional<provider::Provider> provider) {
  return edit(store, id, [&](const model::Session& old, model::Session& s) -> std::expected<void, SessionError> {
    if (provider && !accepts_provider(old.agent))
      return std::unexpected(agent_error(AgentError::unsupported_provider(old.agent, *provider)));
    s.provider = provider;
    return {};
  });
}

std::expected<model::Session, SessionError> set_control(store::Store& store, std::string_view id,
                                                        control::ControlSet control) {
  return edit(store, id, [&](const model::Session&, model::Session& s) -> std::expected<void, SessionError> {
    // Turns real_chrome off without an error when browser is off: browser false with real_chrome
    // true is stored as false and false. The parameter is a by-value copy, so the caller's set
    // stays as it was.
    control.real_chrome = control.real_chrome && control.browser;
    s.control = control;
    return {};
  });
}

std::expected<model::Session, SessionError> set_depends_on(store::Store& store, std::string_view id,
                                                           const std::optional<std::string>& depends_on) {
  return edit(store, id, [&](const model::Session& old, model::Session& s) -> std::expected<void, SessionError> {
    if (depends_on) {
      const std::string& dep = *depends_on;
      // Needs its own test: the walk below looks only at stored dependencies, so a session that
      // has none yet would pass it when pointed at itself.
      if (dep == old.id) return std::unexpected(dependency("a session cannot depend on itself", "una sesión no puede depender de sí misma"));
      const model::Session* target = store.session(dep);
      if (!target)
        return std::unexpected(dependency("session " + dep + " does not exist", "no existe la sesión " + dep));
      if (target->project_id != old.project_id)
        return std::unexpected(dependency("session " + dep + " belongs to another project", "la sesión " + dep + " es de otro proyecto"));
      // Stops the walk when the stored records already hold a loop that does not pass through this
      // session; without it the walk would never end.
      std::set<std::string> seen;
      // Follows the chain from the target. Example: A is to depend on B, B depends on C and C on
      // A. At B the next id is C, at C it is A, so the request is refused. An id without a stored
      // session gives a null pointer and ends the walk with no cycle found.
      for (const model::Session* at = target; at && at->depends_on && seen.insert(at->id).second;) {
        if (*at->depends_on == old.id)
          return std::unexpected(dependency("depending on " + dep + " creates a cycle", "depender de " + dep + " crea un ciclo"));
        at = store.session(*at->depends_on);
      }
    }
    s.depends_on = depends_on;
    return {};
  });
}

std::expected<Delivery, SessionError> delivery(const provider::ProviderSettings& providers, const model::Session& session,
                                               const std::optional<std::string>& key) {
  // Without a provider the delivery is empty, and a key passed in is ignored.
  if (!session.provider) return Delivery{};
  auto launch = provider::provider_launch(session.agent, *session.provider, providers);
  if (!launch) return std::unexpected(agent_error(launch.error()));
  // Only a provider that names a key variable needs a key. Failing here keeps a delivery from
  // naming a variable that has no value.
  if (launch->key_var && !key) return std::unexpected(agent_error(AgentError::of(AgentErrorKind::ProviderKeyMissing)));
  Delivery d;
  d.env = launch->env;
  d.key_env = launch->key_var;
  if (launch->key_var) d.key = key;
  return d;
}

std::expected<std::string, SessionError> run_script_line(const std::filesystem::path& project_folder,
                                                         const model::Session& session,
                                                         const std::vector<std::string>& run) {
  // Checking first means a refused command list never reaches the line builder. Nothing is run
  // here: the caller gets the shell text, built with variables from the project folder and the
  // session's name and worktree.
  if (auto ok = scripts::validate(run); !ok) return std::unexpected(SessionError::wrap(K::Scripts, ok.error()));
  auto line = scripts::run_line(run, script_env(project_folder, session.name, session.worktree));
  if (!line) return std::unexpected(SessionError::wrap(K::Scripts, line.error()));
  return *line;
}

}  // namespace tarnwick_core::session
