// Sessions for scheduled runs.

#include <tarnwick_core/session/scheduled.hpp>

#include <tarnwick_core/agent/agent.hpp>
#include <tarnwick_core/session/import.hpp>
#include <tarnwick_core/session/launch_scope.hpp>
#include <tarnwick_core/store/store.hpp>

namespace tarnwick_core::session {

namespace {

// An unattended Codex run in auto mode keeps Codex's own sandbox: writes
// only inside its folder, no network; the command watch is a second layer.
const std::string UNATTENDED_CODEX = "--sandbox workspace-write -c 'sandbox_workspace_write.network_access=false'";

}  // namespace

// Fields not set here, such as effort, provider, control and plan, keep the defaults of
// CreateParams.
CreateParams scheduled_params(const model::ScheduledTask& task) {
  CreateParams p;
  p.project_id = task.project_id;
  p.name = task.name;
  p.agent = task.agent;
  p.model = task.model;
  p.prompt = task.prompt;
  p.worktree = true;
  p.auto_mode = task.auto_mode;
  p.auto_respond = task.auto_mode && task.agent == model::Agent::ClaudeCode;
  return p;
}

std::expected<Created, SessionError> create_scheduled(store::Store& store, const SessionEnv& env, CreateParams params,
                                                      const std::optional<std::string>& provider_key) {
  // The builder below captures copies of the settings and the prompt, so it does not depend on the
  // store's settings or on params when it is called later.
  auto custom = store.state.settings.custom_agents;
  auto providers = store.state.settings.providers;
  auto prompt = params.prompt;
  CommandBuilder command = [custom, providers, prompt](const model::Session& s, const std::optional<fs::path>& settings,
                                                       const std::optional<std::string>& extra,
                                                       const control::ControlDelivery& d) {
    auto line = agent::launch_for(s, custom, settings, prompt, extra, providers, d);
    // A failed launch line passes through unchanged; the sandbox options are added only for Codex
    // in auto mode.
    if (line && s.agent == model::Agent::Codex && s.auto_mode) {
      // Before the prompt, which ends the line.
      if (line->starts_with("codex ")) line->insert(6, UNATTENDED_CODEX + " ");
      else *line += " " + UNATTENDED_CODEX;
    }
    return line;
  };
  Launch launch;
  launch.id = new_uuid();
  // The builder is wrapped so that the checkpoint of the folder precedes the agent's start.
  launch.command = snapshot_first(state_dir_of(store.path), std::move(command));
  auto date = today();
  // A date failure returns before create_session is called, so no session has been made at this
  // point.
  if (!date) return std::unexpected(date.error());
  launch.date = *date;
  launch.openrouter_key = provider_key;
  launch.create_chat = [](const std::optional<fs::path>& folder) { return agent::cursor_create_chat(folder); };
  return create_session(store, env.worktrees_root, params, launch, true);
}

}  // namespace tarnwick_core::session
