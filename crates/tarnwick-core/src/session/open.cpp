/*
 * Produces the tmux command that attaches to a session, first starting its agent again where that
 * is needed. open and force_reload each take either copied inputs or the store, and both forms
 * meet in open_with or force_reload_with. open_with attaches to a tmux session that is still there
 * and relaunches otherwise; force_reload_with replaces a running one. Both prepare the command
 * line, the delivery and the working folder before relaunch, which creates the tmux session and
 * types the launch script into it.
 */
#include <tarnwick_core/session/open.hpp>

#include <tarnwick_core/agent/agent.hpp>
#include <tarnwick_core/session/launch_inputs.hpp>
#include <tarnwick_core/session/session.hpp>
#include <tarnwick_core/session/cloud.hpp>
#include <tarnwick_core/session/create.hpp>
#include <tarnwick_core/session/edit.hpp>
#include <tarnwick_core/store/store.hpp>

namespace tarnwick_core::session {

namespace {

using K = SessionErrorKind;

tmux::AttachCommand attach(const LaunchScope& scope, const std::string& name) {
  return tmux::attach_command(name, scope.settings.show_tmux_status);
}

// Launch inputs, control delivery, plug-ins and the command line of an agent start.
std::expected<std::string, SessionError> agent_command(const LaunchScope& scope, const model::Session& s, bool fresh) {
  auto inputs = launch_inputs(scope, s);
  if (!inputs) return std::unexpected(inputs.error());
  auto control = launch_control(scope, s);
  if (!control) return std::unexpected(control.error());
  // The plug-in notice has no place in an attach; the skipped plug-ins are in the log.
  auto plugged = with_plugins(scope, s, std::move(*control));
  if (!plugged) return std::unexpected(plugged.error());
  const auto& settings = scope.settings;
  // A fresh start uses the launch command line, any other the resume one; both get the same
  // settings file, rules and plug-in delivery.
  auto command = fresh ? agent::launch_for(s, settings.custom_agents, inputs->settings_path, std::nullopt, inputs->extra_rules,
                                           settings.providers, plugged->delivery)
                       : agent::resume_command_with_prompt(s.agent, s, inputs->settings_path, std::nullopt,
                                                           inputs->extra_rules, settings.providers, plugged->delivery);
  if (!command) return std::unexpected(SessionError::wrap(K::Agent, command.error()));
  return *command;
}

std::expected<tmux::AttachCommand, SessionError> open_with(const model::Session& s, const LaunchScope& scope,
                                                           const std::optional<std::string>& openrouter_key,
                                                           bool listed_alive) {
  // A session on a cloud host is opened there, over ssh.
  if (s.remote) return cloud::open(s, scope.settings, openrouter_key);
  auto server = tmux::server_for(s.tmux_name);
  // The listing covers only the own server, so a session on the legacy server is probed even when
  // listed_alive is set.
  if (listed_alive && server == tmux::TmuxServer::Own) return attach(scope, s.tmux_name);
  auto presence = tmux::probe_session(server, s.tmux_name);
  if (presence && *presence == tmux::SessionPresence::Present) return attach(scope, s.tmux_name);
  // The name is forgotten only after a probe that answered "not present". A probe that failed
  // proves nothing about the session, so the name is kept, though the code still goes on to
  // relaunch.
  if (presence && server == tmux::TmuxServer::Legacy) tmux::forget_legacy(s.tmux_name);
  const fs::path launch_folder = state_dir_of(scope.store_path);
  // Without an agent session id there is nothing to resume. A custom agent goes on below and
  // starts fresh, a terminal gets a new shell here, and any other kind, such as Claude Code, ends
  // with NoContextToResume.
  if (!s.agent_session_id && s.agent != model::Agent::Custom) {
    if (s.agent != model::Agent::Shell) return std::unexpected(SessionError::of(K::NoContextToResume));
    if (auto ok = ensure_dir(s.cwd); !ok) return std::unexpected(ok.error());
    // The empty delivery and the omitted agent mean a script with no key, no exports and no PATH
    // check, just the shell command.
    if (auto r = relaunch(launch_folder, s.tmux_name, s.cwd, agent::shell_command(), Delivery{}); !r)
      return std::unexpected(r.error());
    return attach(scope, s.tmux_name);
  }
  auto env = delivery(scope.settings.providers, s, openrouter_key);
  if (!env) return std::unexpected(env.error());
  if (auto ok = ensure_dir(s.cwd); !ok) return std::unexpected(ok.error());
  // A custom agent starts fresh even when it has an agent session id; every other kind that gets
  // here has an id and resumes.
  auto command = agent_command(scope, s, s.agent == model::Agent::Custom);
  if (!command) return std::unexpected(command.error());
  if (auto r = relaunch(launch_folder, s.tmux_name, s.cwd, *command, *env, agent_program(s, scope.settings.custom_agents)); !r)
    return std::unexpected(r.error());
  return attach(scope, s.tmux_name);
}

std::expected<tmux::AttachCommand, SessionError> force_reload_with(const model::Session& s, const LaunchScope& scope,
                                                                   const std::optional<std::string>& openrouter_key) {
  if (s.remote) return std::unexpected(SessionError::of(K::SessionInCloud));
  // Stricter than open_with: a terminal or custom agent without an id is refused too, since its
  // running process would be killed with nothing to resume.
  if (!s.agent_session_id) return std::unexpected(SessionError::of(K::NoContextToResume));
  auto command = agent_command(scope, s, false);
  if (!command) return std::unexpected(command.error());
  auto env = delivery(scope.settings.providers, s, openrouter_key);
  if (!env) return std::unexpected(env.error());
  if (auto ok = ensure_dir(s.cwd); !ok) return std::unexpected(ok.error());
  // The kill waits until the command, the delivery and the folder are ready, so a failure in any
  // of them leaves the running agent alone. It must precede relaunch, which reuses the same tmux
  // name.
  if (tmux::has_session(s.tmux_name))
    if (auto killed = tmux::kill_session(s.tmux_name); !killed) return std::unexpected(SessionError::wrap(K::Tmux, killed.error()));
  // The old session is gone by now, so an error here leaves nothing to attach to; a later open
  // then takes the relaunch path.
  if (auto r = relaunch(state_dir_of(scope.store_path), s.tmux_name, s.cwd, *command, *env,
                        agent_program(s, scope.settings.custom_agents));
      !r)
    return std::unexpected(r.error());
  return attach(scope, s.tmux_name);
}

}  // namespace

std::expected<void, SessionError> relaunch(const fs::path& launch_folder, const std::string& tmux_name, const fs::path& cwd,
                                           const std::string& command, const Delivery& delivery,
                                           const std::optional<AgentProgram>& agent) {
  // The tmux session has to exist first, because type_command stores the key in its environment
  // and types into its pane.
  if (auto made = tmux::new_session(tmux_name, cwd); !made) return std::unexpected(SessionError::wrap(K::Tmux, made.error()));
  // A session left behind after failed typing would be found present by the next open, which would
  // attach to a bare shell instead of starting the agent. The result of the kill is dropped so the
  // caller sees the typing error.
  if (auto typed = type_command(launch_folder, tmux_name, checked_command(command, agent), delivery); !typed) {
    (void)tmux::kill_session(tmux_name);
    return std::unexpected(typed.error());
  }
  return {};
}

std::expected<OpenInputs, SessionError> open_inputs(const store::Store& store, std::string_view id) {
  auto found = find_session(store.state, id);
  if (!found) return std::unexpected(found.error());
  LaunchScope scope = launch_scope(store, *found);
  std::optional<model::Project> project;
  // The scope only points into the store, so the project is copied for the result to outlive it.
  if (scope.project) project = *scope.project;
  // The session is moved out last, after launch_scope has read its project id. listed_alive stays
  // false until a caller sets it.
  return OpenInputs{store.path, store.state.settings, std::move(*found), std::move(project)};
}

std::expected<tmux::AttachCommand, SessionError> open(const OpenInputs& inputs,
                                                      const std::optional<std::string>& openrouter_key) {
  return open_with(inputs.session, inputs.scope(), openrouter_key, inputs.listed_alive);
}

std::expected<tmux::AttachCommand, SessionError> open(const store::Store& store, std::string_view id,
                                                      const std::optional<std::string>& openrouter_key) {
  auto found = find_session(store.state, id);
  if (!found) return std::unexpected(found.error());
  // No listing is at hand here, so false makes open_with probe tmux for a local session.
  return open_with(*found, launch_scope(store, *found), openrouter_key, false);
}

std::expected<tmux::AttachCommand, SessionError> force_reload(const OpenInputs& inputs,
                                                              const std::optional<std::string>& openrouter_key) {
  // listed_alive plays no part in a reload, which asks tmux itself before killing.
  return force_reload_with(inputs.session, inputs.scope(), openrouter_key);
}

std::expected<tmux::AttachCommand, SessionError> force_reload(const store::Store& store, std::string_view id,
                                                              const std::optional<std::string>& openrouter_key) {
  auto found = find_session(store.state, id);
  if (!found) return std::unexpected(found.error());
  return force_reload_with(*found, launch_scope(store, *found), openrouter_key);
}

}  // namespace tarnwick_core::session
