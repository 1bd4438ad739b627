/*
 * Creates sessions and starts their agents in tmux. `create` gathers the id, date, key and command
 * builder into a `Launch`; `create_session` checks the request, makes the worktree and the plan,
 * and passes on to `launch_and_save`, which opens the tmux session, types the command and stores
 * the record last. What has been made is noted in an `Undo` on the way, and a later failure runs
 * it. A shell takes the shorter path through `spawn_and_save`, where the command is already known.
 */
#include <tarnwick_core/session/create.hpp>

#include <algorithm>
#include <cstdlib>

#include <tarnwick_core/agent/agent.hpp>
#include <tarnwick_core/session/launch_inputs.hpp>
#include <tarnwick_core/session/launch_scope.hpp>
#include <tarnwick_core/conversations/progress.hpp>
#include <tarnwick_core/scripts/scripts.hpp>
#include <tarnwick_core/session/edit.hpp>
#include <tarnwick_core/lang/session_lang.hpp>
#include <tarnwick_core/store/store.hpp>
#include <tarnwick_core/host/tmux.hpp>
#include <tarnwick_core/host/tmux_owner.hpp>
#include <tarnwick_core/session/worktree.hpp>

namespace tarnwick_core::session {

namespace {

using K = SessionErrorKind;
using agent::AgentError;
using agent::AgentErrorKind;

SessionError agent_error(AgentError e) { return SessionError::wrap(K::Agent, std::move(e)); }


// The session is marked as made for this state folder in the same call, so
// that one left behind by a Tarnwick killed before it stored the record is
// found and ended at the next start.
std::expected<void, SessionError> new_tmux(const store::Store& store, const model::Session& s, Undo& undo) {
  auto made = tmux::new_session_for(s.tmux_name, s.cwd, state_dir_of(store.path));
  if (!made) return std::unexpected(SessionError::wrap(K::Tmux, made.error()));
  // Noted only after the creation succeeded, so that an undo does not end a tmux session this call
  // did not make.
  undo.tmux_name = s.tmux_name;
  return {};
}

// Stores the launched record in this copy of the store and adds it to the
// state file as the file is now, so that whatever the window wrote while the
// launch ran stays. A project the file does not hold yet (the one a guided
// creation made in this copy) goes in with its session. The record leaves
// the copy again when the write fails.
std::expected<void, SessionError> store_new(store::Store& store, const model::Session& s, Undo& undo) {
  // The copy comes first, so a session it refuses never reaches the file. The id is noted before
  // the file is written because a failed write leaves the record in the copy for the caller's undo
  // to take out.
  if (auto added = store.add_session(s); !added) return std::unexpected(SessionError::wrap(K::Store, added.error()));
  undo.session_id = s.id;
  // Not finding the project is no error here; the file then gets the session alone.
  auto project = find_project(store.state, s.project_id);
  // Runs on the state read from the file, which may differ from the copy, so the duplicate check
  // has to be made again there.
  auto add = [&](store::State& file) -> std::expected<void, store::StoreError> {
    auto same_project = [&](const model::Project& p) { return p.id == s.project_id; };
    if (project && std::none_of(file.projects.begin(), file.projects.end(), same_project)) file.projects.push_back(*project);
    if (std::any_of(file.sessions.begin(), file.sessions.end(), [&](const model::Session& o) { return o.id == s.id; }))
      return std::unexpected(store::StoreError::with_id(store::StoreErrorKind::DuplicateSession, s.id));
    file.sessions.push_back(s);
    return {};
  };
  if (auto written = store::apply_to_file(store.path, add, true); !written)
    return std::unexpected(SessionError::wrap(K::Store, written.error()));
  return {};
}

// A Custom request without an agent id never counts as known, even when custom agents are
// configured. Effort and provider are each refused for an agent that does not accept them.
std::expected<void, SessionError> check_request(const store::Store& store, const CreateParams& r) {
  if (r.agent == model::Agent::Custom) {
    bool known = false;
    for (const auto& c : store.state.settings.custom_agents) known = known || (r.custom_agent && c.id == *r.custom_agent);
    if (!known) return std::unexpected(agent_error(AgentError::of(AgentErrorKind::CustomAgentMissing)));
  }
  if (r.effort && !accepts_effort(r.agent)) {
    auto e = AgentError::of(AgentErrorKind::EffortUnsupported);
    e.agent = r.agent;
    e.effort = *r.effort;
    return std::unexpected(agent_error(e));
  }
  if (r.provider && !accepts_provider(r.agent)) return std::unexpected(agent_error(AgentError::unsupported_provider(r.agent, *r.provider)));
  return {};
}

}  // namespace

// Does nothing for other agents, or when the session already has an id, so a second call makes no
// second chat. The id goes into both `agent_session_id` and `agent_ids`, which have to agree.
std::expected<void, SessionError> ensure_cursor_id(model::Session& session, const ChatCreator& create_chat) {
  if (session.agent != model::Agent::Cursor || session.agent_session_id) return {};
  auto id = create_chat(session.cwd);
  if (!id) return std::unexpected(agent_error(id.error()));
  session.agent_session_id = *id;
  session.agent_ids[model::Agent::Cursor] = *id;
  return {};
}

// Does not undo anything itself: on failure the caller must run `undo`, which by then holds what
// was made. The record is changed in place, so on success the caller's `s` carries the agent ids
// and times that were stored.
std::expected<std::optional<std::string>, SessionError> launch_and_save(store::Store& store, model::Session& s,
                                                                        const Launch& launch,
                                                                        const std::vector<std::string>& setup, Undo& undo) {
  // The ids for Cursor, Gemini and Grok have to be set before `launch.command` is given the record
  // below. Gemini and Grok take the session's own id, Cursor the one its new chat returned.
  if (auto ok = ensure_cursor_id(s, launch.create_chat); !ok) return std::unexpected(ok.error());
  if ((s.agent == model::Agent::Gemini || s.agent == model::Agent::Grok) && !s.agent_session_id) {
    s.agent_session_id = s.id;
    s.agent_ids[s.agent] = s.id;
  }
  if (auto made = new_tmux(store, s, undo); !made) return std::unexpected(made.error());
  auto inputs = launch_inputs(store, s);
  if (!inputs) return std::unexpected(inputs.error());
  // The control delivery is moved through `with_plugins`, so from here on `plugged->delivery` is
  // the one to use. Notices from the inputs, the control delivery and the plug-ins are joined into
  // one.
  auto control = launch_control(store, s);
  if (!control) return std::unexpected(control.error());
  auto plugged = with_plugins(store, s, std::move(*control));
  if (!plugged) return std::unexpected(plugged.error());
  std::optional<std::string> notice =
      join_warnings(join_warnings(inputs->notice, plugged->delivery.notice), plugged->notice);
  auto command = launch.command(s, inputs->settings_path, inputs->extra_rules, plugged->delivery);
  if (!command) return std::unexpected(agent_error(command.error()));
  // The setup scripts run whether or not the agent's program is found.
  std::string line = checked_command(*command, agent_program(s, store.state.settings.custom_agents));
  // Setup applies only to a session with its own worktree. The agent's line is handed to
  // `setup_line` and replaced by the combined one, so there is still a single line to type.
  if (!setup.empty() && s.worktree) {
    auto project = find_project(store.state, s.project_id);
    if (!project) return std::unexpected(project.error());
    auto with_setup = scripts::setup_line(setup, script_env(project->path, s.name, s.worktree), line);
    if (!with_setup) return std::unexpected(SessionError::wrap(K::Scripts, with_setup.error()));
    line = *with_setup;
  }
  auto env = delivery(store.state.settings.providers, s, launch.openrouter_key);
  if (!env) return std::unexpected(env.error());
  // Taken before typing, so the record is not dated later than the start of its agent.
  std::string now = now_text();
  if (auto typed = type_command(state_dir_of(store.path), s.tmux_name, line, *env); !typed) return std::unexpected(typed.error());
  // Set only after `launch.command` has seen the record, unlike the ids of Gemini and Grok above.
  if (s.agent == model::Agent::ClaudeCode) {
    s.agent_session_id = s.id;
    s.agent_ids[model::Agent::ClaudeCode] = s.id;
  }
  s.created_at = now;
  s.updated_at = now;
  // Last, so that a record is stored only for a command that was typed. When storing fails the
  // agent may already be running, and the caller's undo has to end its tmux session.
  if (auto stored = store_new(store, s, undo); !stored) return std::unexpected(stored.error());
  return notice;
}

// Starts the session without storing it. On success the caller owns a running tmux session and has
// to store the returned record or end that session.
std::expected<model::Session, SessionError> spawn_unsaved(const store::Store& store, model::Session s,
                                                          const std::string& command, const Delivery& env) {
  if (auto ok = ensure_dir(s.cwd); !ok) return std::unexpected(ok.error());
  // Local and never run: it is there because `new_tmux` needs one, and the failure below ends the
  // tmux session directly.
  Undo undo;
  if (auto made = new_tmux(store, s, undo); !made) return std::unexpected(made.error());
  std::string now = now_text();
  const std::string line = checked_command(command, agent_program(s, store.state.settings.custom_agents));
  if (auto typed = type_command(state_dir_of(store.path), s.tmux_name, line, env); !typed) {
    (void)tmux::kill_session(s.tmux_name);
    return std::unexpected(typed.error());
  }
  s.created_at = now;
  s.updated_at = now;
  return s;
}

std::expected<model::Session, SessionError> spawn_and_save(store::Store& store, model::Session s, const std::string& command,
                                                           const Delivery& env) {
  auto spawned = spawn_unsaved(store, std::move(s), command, env);
  if (!spawned) return spawned;
  // The undo inside `spawn_unsaved` is gone by now, so the running tmux session is noted again for
  // the case that storing fails.
  Undo undo;
  undo.tmux_name = spawned->tmux_name;
  if (auto stored = store_new(store, *spawned, undo); !stored) {
    undo.run(store);
    return std::unexpected(stored.error());
  }
  return spawned;
}

std::expected<Created, SessionError> create(store::Store& store, const SessionEnv& env, const CreateParams& request,
                                            const std::optional<std::string>& openrouter_key) {
  // Copied so that the command builder owns its values and does not depend on a store that changes
  // during the launch.
  auto custom = store.state.settings.custom_agents;
  auto providers = store.state.settings.providers;
  auto prompt = request.prompt;
  Launch launch;
  launch.command = [custom, providers, prompt](const model::Session& s, const std::optional<fs::path>& settings,
                                               const std::optional<std::string>& extra, const control::ControlDelivery& d) {
    return agent::launch_for(s, custom, settings, prompt, extra, providers, d);
  };
  // Made once here: it becomes the session's id, and its short form goes into the names of the
  // worktree folder, the branch and the plan.
  launch.id = new_uuid();
  auto date = today();
  if (!date) return std::unexpected(date.error());
  launch.date = *date;
  launch.openrouter_key = openrouter_key;
  launch.create_chat = [](const std::optional<fs::path>& folder) { return agent::cursor_create_chat(folder); };
  return create_session(store, env.worktrees_root, request, launch, true);
}

// Everything before `add_worktree` only checks and computes, so those errors return directly. Once
// the worktree exists, errors must go through `fail`, or the worktree and its branch would stay
// behind.
std::expected<Created, SessionError> create_session(store::Store& store, const fs::path& worktrees_root,
                                                    const CreateParams& request, const Launch& launch, bool setup_scripts) {
  if (request.guided && request.agent != model::Agent::ClaudeCode) return std::unexpected(SessionError::of(K::GuidedNeedsClaude));
  auto project = find_project(store.state, request.project_id);
  if (!project) return std::unexpected(project.error());
  if (request.worktree && !project->default_branch) return std::unexpected(SessionError::with_text(K::NoGit, project->name));
  CreateParams req = request;
  if (req.agent == model::Agent::Custom || req.effort || req.provider)
    if (auto ok = check_request(store, req); !ok) return std::unexpected(ok.error());
  // The validated value replaces the given one and is tested again, so a model that validation
  // reduces to nothing is not held against an agent that takes no model.
  if (req.model) {
    auto m = agent::valid_model(*req.model);
    if (!m) return std::unexpected(agent_error(m.error()));
    req.model = *m;
    if (req.model && !accepts_model(req.agent)) {
      auto e = AgentError::of(AgentErrorKind::ModelUnsupported);
      e.agent = req.agent;
      return std::unexpected(agent_error(e));
    }
  }
  std::vector<std::string> setup;
  if (setup_scripts && req.worktree) {
    auto scripts = effective_scripts(*project);
    if (!scripts) return std::unexpected(scripts.error());
    setup = scripts->setup;
    if (auto ok = scripts::validate(setup); !ok) return std::unexpected(SessionError::wrap(K::Scripts, ok.error()));
  }
  auto short_ = short_id(launch.id);
  if (!short_) return std::unexpected(short_.error());
  // Tries the script variables with the folder and branch the worktree is going to have, so a
  // value that cannot be exported is refused before anything is made. Both must come from the same
  // functions as the real worktree below.
  if (!setup.empty()) {
    scripts::ScriptEnv env{project->path, worktree_dir(worktrees_root, project->id, *short_),
                           worktree_branch(req.name, *short_), req.name};
    if (auto ok = scripts::env_exports(env); !ok) return std::unexpected(SessionError::wrap(K::Scripts, ok.error()));
  }
  std::string rel = plan_rel(req.name, *short_);
  auto items = progress::normalize_items(req.plan);
  Undo undo;
  model::Boxed<model::Worktree> worktree;
  std::optional<std::string> worktree_warning;
  if (req.worktree) {
    auto added = add_worktree(worktrees_root, *project, worktree_branch(req.name, *short_), *short_);
    if (!added) return std::unexpected(added.error());
    worktree = added->worktree;
    worktree_warning = added->warning;
    undo.worktree = Undo::WorktreeMade{project->path, worktree->path, worktree->branch};
  }
  model::Session s = new_record(*project, req, launch.id, worktree);
  // Holds `undo` by reference, so it removes whatever has been noted by the time it is called,
  // including what `launch_and_save` added.
  auto fail = [&](SessionError e) {
    undo.run(store);
    return std::unexpected(std::move(e));
  };
  // The plan is written before the launch, so it is in place when the agent starts.
  if (auto planned = write_plan(s, rel, items, launch.date, undo); !planned) return fail(planned.error());
  auto notice = launch_and_save(store, s, launch, setup, undo);
  if (!notice) return fail(notice.error());
  return Created{s, join_warnings(worktree_warning, *notice)};
}

// The base session must be on this machine, as the shell is started in a local tmux session. Name
// "fix" gives "fix · terminal". The empty delivery means that no provider values are passed to the
// shell.
std::expected<model::Session, SessionError> create_shell(store::Store& store, std::string_view base_id,
                                                         const std::string& name) {
  std::string id = new_uuid();
  auto base = find_session(store.state, base_id);
  if (!base) return std::unexpected(base.error());
  if (base->remote) return std::unexpected(SessionError::of(K::SessionInCloud));
  model::Session s = derived_record(*base, id, name + " \u00b7 terminal", model::Agent::Shell);
  return spawn_and_save(store, s, agent::shell_command(), Delivery{});
}

}  // namespace tarnwick_core::session
