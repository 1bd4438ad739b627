/*
 * Starts new sessions from existing conversations by deriving a record, building an agent command
 * line from it and handing both to a spawning helper. Unfit sources and agents are turned down
 * before anything is started. The fork is stored by spawn_and_save, the reviewer goes through
 * spawn_unsaved on a const store, and the resumed conversation only fills a Launch whose callbacks
 * create_session receives. Agent-layer errors are wrapped under the Agent kind, while errors of
 * the session helpers pass through as they are.
 */
#include <tarnwick_core/session/fork.hpp>

#include <array>

#include <tarnwick_core/agent/agent.hpp>
#include <tarnwick_core/session/agent_id_lookup.hpp>
#include <tarnwick_core/session/launch_inputs.hpp>
#include <tarnwick_core/session/edit.hpp>
#include <tarnwick_core/store/store.hpp>

namespace tarnwick_core::session {

namespace {

using K = SessionErrorKind;
using model::Agent;
using agent::AgentError;
using agent::AgentErrorKind;

SessionError agent_error(AgentError e) { return SessionError::wrap(K::Agent, std::move(e)); }

// Indexed by the numeric value of model::Agent, so the entries must keep the enum's order, and a
// value above 8 would read past the end.
constexpr std::array<std::string_view, 9> REVIEW_LABELS = {"Claude Code", "Codex", "", "Cursor", "Gemini",
                                                           "OpenCode",    "Grok",  "Antigravity", ""};

}  // namespace

std::expected<Created, SessionError> fork(store::Store& store, std::string_view source_id, const std::string& name,
                                          const std::optional<std::string>& openrouter_key) {
  std::string id = new_uuid();
  auto source = find_session(store.state, source_id);
  if (!source) return std::unexpected(source.error());
  if (source->remote) return std::unexpected(SessionError::of(K::SessionInCloud));
  const auto& providers = store.state.settings.providers;
  // A trial build without settings, rules or control, whose command is thrown away. It makes an
  // agent that cannot be forked fail here, before launch_inputs writes a hook settings file for
  // the new id.
  if (auto probe = agent::fork_command(source->agent, *source, id, std::nullopt, std::nullopt, providers, {}); !probe)
    return std::unexpected(agent_error(probe.error()));
  model::Session s = derived_record(*source, id, name + " (fork)", source->agent);
  s.auto_mode = source->auto_mode;
  s.provider = source->provider;
  // Claude Code and Grok use the new session's id as their conversation id. The same id goes to
  // fork_command below, so the record and the command line must agree. Codex gets no id here; only
  // the conversation it was forked from is noted.
  if (s.agent == Agent::ClaudeCode || s.agent == Agent::Grok) {
    s.agent_session_id = id;
    s.agent_ids[s.agent] = id;
  } else if (s.agent == Agent::Codex) {
    s.forked_from_agent_id = source->agent_session_id;
  }
  auto inputs = launch_inputs(store, s);
  if (!inputs) return std::unexpected(inputs.error());
  auto control = launch_control(store, s);
  if (!control) return std::unexpected(control.error());
  // The real build: the source names the conversation to copy, while settings, rules and control
  // come from the new record.
  auto command = agent::fork_command(source->agent, *source, id, inputs->settings_path, inputs->extra_rules, providers, *control);
  if (!command) return std::unexpected(agent_error(command.error()));
  auto env = delivery(providers, s, openrouter_key);
  if (!env) return std::unexpected(env.error());
  auto saved = spawn_and_save(store, s, *command, *env);
  if (!saved) return std::unexpected(saved.error());
  return Created{*saved, join_warnings(inputs->notice, control->notice)};
}

std::expected<Created, SessionError> create_resumed(store::Store& store, const SessionEnv& env, const CreateParams& params,
                                                    const std::string& conversation_id,
                                                    const std::optional<std::string>& openrouter_key) {
  if (params.agent != Agent::ClaudeCode) return std::unexpected(agent_error(AgentError::of(AgentErrorKind::ForkUnsupported)));
  // The id ends up in a command line, so anything that does not parse as a UUID is refused before
  // the Launch is filled.
  if (!agent_text::parse_uuid(conversation_id)) return std::unexpected(agent_error(AgentError::invalid_id(conversation_id)));
  Launch launch;
  launch.id = new_uuid();
  auto date = today();
  if (!date) return std::unexpected(date.error());
  launch.date = *date;
  launch.openrouter_key = openrouter_key;
  // Copied, and captured by value below, so the callback does not depend on the store that
  // create_session may change.
  auto providers = store.state.settings.providers;
  launch.command = [conversation_id, providers](const model::Session& s, const std::optional<fs::path>& settings,
                                                const std::optional<std::string>&, const control::ControlDelivery& d) {
    return agent::resume_fork_command(s, conversation_id, settings, providers, d);
  };
  launch.create_chat = [](const std::optional<fs::path>& folder) { return agent::cursor_create_chat(folder); };
  return create_session(store, env.worktrees_root, params, launch, true);
}

std::expected<Created, SessionError> create_reviewer(const store::Store& store, const ReviewerRequest& request) {
  std::string id = new_uuid();
  auto reviewed = find_session(store.state, request.session_id);
  if (!reviewed) return std::unexpected(reviewed.error());
  if (reviewed->remote) return std::unexpected(SessionError::of(K::SessionInCloud));
  // Has to come before the label lookup and the derived record: these two kinds cannot review.
  if (request.agent == Agent::Shell || request.agent == Agent::Custom)
    return std::unexpected(agent_error(AgentError::of(AgentErrorKind::ReviewUnsupported)));
  if (request.agent == reviewed->agent) return std::unexpected(SessionError::of(K::ReviewerSameAgent));
  // For the label "Login" and the entry "Codex" this gives "Login · review (Codex)".
  std::string name = request.label + " \u00b7 review (" + std::string(REVIEW_LABELS[static_cast<size_t>(request.agent)]) + ")";
  model::Session s = derived_record(*reviewed, id, name, request.agent);
  // The ids are settled on the record first, because the hook settings and the launch command
  // below are both built from it.
  if (auto ok = ensure_cursor_id(s, [](const std::optional<fs::path>& f) { return agent::cursor_create_chat(f); }); !ok)
    return std::unexpected(ok.error());
  ensure_generated_id(s);
  if (s.agent == Agent::ClaudeCode) {
    s.agent_session_id = id;
    s.agent_ids[Agent::ClaudeCode] = id;
  }
  // A reviewer gets its hook rules but no map permissions, no Bash rules and no danger hook. For
  // agents other than Claude Code the result is an empty path, not an error.
  auto settings = hook_settings_with(store.path, s, agent::hook_rules(s, std::nullopt, std::nullopt), {}, {}, std::nullopt);
  if (!settings) return std::unexpected(settings.error());
  auto command = agent::reviewer_launch_command(s.agent, s, *settings, request.model, request.prompt);
  if (!command) return std::unexpected(agent_error(command.error()));
  auto started = spawn_unsaved(store, s, *command, Delivery{});
  if (!started) return std::unexpected(started.error());
  return Created{*started, std::nullopt};
}

}  // namespace tarnwick_core::session
