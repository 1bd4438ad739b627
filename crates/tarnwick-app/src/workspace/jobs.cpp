// The Workspace's session actions that start jobs: opening, relaunch,
// close, scripts reloads; the frame's phases (phases/) apply their results.

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include <tarnwick_app/session/agent_jobs.hpp>
#include <tarnwick_app/workspace/job_gates.hpp>
#include <tarnwick_app/workspace/panels/panel_actions.hpp>
#include <tarnwick_core/control/stop.hpp>
#include <tarnwick_core/provider/agent_error.hpp>
#include <tarnwick_core/scripts/scripts.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_core/store/applog.hpp>
#include <tarnwick_core/session/edit.hpp>
#include <tarnwick_core/lang/session_lang.hpp>
#include <tarnwick_core/session/open.hpp>
#include <tarnwick_core/session/remove.hpp>
#include <tarnwick_core/session/switch_agent.hpp>
#include <tarnwick_app/session/open.hpp>
#include <tarnwick_app/session/scripts_dialog.hpp>
#include <tarnwick_app/terminal/terminal.hpp>
#include <tarnwick_app/workspace/dialogs/refusals.hpp>
#include <tarnwick_app/workspace/scheduled.hpp>
#include <tarnwick_app/workspace/kb_host.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <platform/lang.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
namespace applog = tarnwick_core::applog;
namespace session = tarnwick_core::session;
namespace fs = std::filesystem;
using session::SessionError;
using session::SessionErrorKind;

}  // namespace

// A custom agent with no id, or with an id that matches no entry, runs through the whole loop and
// gets the fixed word; a built-in agent skips the list and takes agent_label's text.
std::string switch_label(tarnwick_core::model::Agent agent, const std::optional<std::string>& custom_agent,
                        const std::vector<tarnwick_core::settings::CustomAgent>& custom_agents) {
  if (agent == tarnwick_core::model::Agent::Custom) {
    for (const auto& c : custom_agents) {
      if (custom_agent && c.id == *custom_agent) return c.name;
    }
    return "personalizado";
  }
  return std::string(tarnwick_core::agent::agent_label(agent));
}

// "/data/tw/state.json" gives "/data/tw", while a bare "state.json" has no parent part and gives
// ".", so callers do not get an empty path.
std::filesystem::path state_folder(const std::filesystem::path& state_file) {
  return state_file.has_parent_path() ? state_file.parent_path() : std::filesystem::path(".");
}

std::expected<std::vector<std::string>, std::string> run_commands(const tarnwick_core::model::Project& project,
                                                                  const scripts_dialog::RepoLoad* load) {
  // The null test must stay first, because the second test dereferences load; both cases give the
  // same "still loading" text.
  if (!load || std::holds_alternative<scripts_dialog::RepoLoad::Loading>(load->state())) {
    return std::unexpected(std::string(tr("The scripts are still loading", "Los scripts aún se están leyendo")));
  }
  if (const auto* failed = std::get_if<scripts_dialog::RepoLoad::Failed>(&load->state())) {
    return std::unexpected(failed->text);
  }
  std::optional<tarnwick_core::scripts::RepoFile> file;
  // A finished read can still hold no file. The optional then stays empty, and effective works
  // from the project's trust and its own scripts alone.
  if (const auto* read = load->file()) file = *read;
  auto scripts = tarnwick_core::scripts::effective(file, project.scripts_trust, project.scripts);
  if (scripts.run.empty()) {
    return std::unexpected(std::string(tr("The project has no run script", "El proyecto no tiene script de run")));
  }
  // The list is a member of a local, which a plain return would copy; the move hands it over
  // instead.
  return std::move(scripts.run);
}

std::expected<platform::window::task::Task<std::monostate>, platform::window::task::SpawnError> spawn_open_url(
    std::string address) {
  // The address is moved into the closure, so the job owns its text and does not depend on the
  // caller's string while it runs.
  return platform::window::task::Task<std::monostate>::spawn("open-url", [address = std::move(address)] {
    if (auto failed = panel_actions::open_url(address)) {
      app_log::line(applog::Level::Error, fmt::format("Could not open {}: {}", address, *failed));
    }
    return std::monostate{};
  });
}

// The notice holds one text, so a later report replaces an earlier one; the log line keeps both.
void Workspace::report(const std::string& text) {
  app_log::line(applog::Level::Error, text);
  notice = text;
}

void Workspace::detach(const std::string& id) {
  if (terminals_) terminals_->detach(id);
}

// The gate shared by request_open, start_relaunch and session_job_refusal: it is true while this
// session is being opened, relaunched, switched or removed. A new kind of job that changes a
// session has to be added here, or those three would start work beside it.
bool Workspace::opening(const std::string& id) const {
  if ((opener_ && opener_->in_flight(id)) || (relauncher_ && relauncher_->in_flight(id))) return true;
  // A switch rewrites the session's launch and a removal takes it out of the store.
  return std::ranges::any_of(switches_, [&](const auto& j) { return j.session_id == id; }) ||
         std::ranges::any_of(removals_, [&](const Removing& r) { return r.session.id == id; });
}

bool Workspace::pane_attached(const std::string& id) const { return terminals_ && terminals_->backend(id); }

void Workspace::request_open(const std::string& id) {
  // A repeated request is dropped without a message, so callers may ask again while the pane is
  // attached or a job is in flight.
  if (!opener_ || pane_attached(id) || opening(id)) return;
  open_errors.erase(id);
  kb_host::session_opened(*this, id);
  // A session the last status listing found alive is attached without
  // asking tmux again, unless such an attach has just failed.
  const auto status = statuses.find(id);
  // The erase comes first so that the mark is used up by this request whatever the status says.
  // With a mark and an Active status, erase returns 1 and listed_alive is false; the next request
  // finds no mark, and the same status then gives true.
  const bool listed_alive = !probe_next.erase(id) && status != statuses.end() && status->second == Status::Active;
  auto started = opener_->request(store, id, listed_alive);
  if (!started) {
    app_log::line(applog::Level::Error, fmt::format("Could not start opening the session: {}", started.error().text()));
    // The text is kept under the session's id until the next open, relaunch or switch of that
    // session erases it.
    open_errors[id] = fmt::format(fmt::runtime(tr("Could not start opening the session: {}", "No se pudo iniciar la apertura: {}")),
                                  started.error().text());
  }
}

// Three answers are possible: true when a relaunch has started, false when nothing was started and
// there is nothing to show, and the error text when the request failed. The failure is logged here
// but not put in the notice, which is left to the caller.
std::expected<bool, std::string> Workspace::start_relaunch(const std::string& id) {
  if (!relauncher_ || opening(id)) return false;
  // The old pane goes before the request is made, so a request that fails or answers false leaves
  // the session detached.
  detach(id);
  open_errors.erase(id);
  // A relaunched session that loses the wheel again is seen anew.
  wheel_watch.counts.erase(id);
  wheel_watch.lost.erase(id);
  auto started = relauncher_->request(store, id);
  if (!started) {
    const std::string text =
        fmt::format(fmt::runtime(tr("Error: could not relaunch the session: {}", "Error: no se pudo relanzar la sesión: {}")),
                    started.error().text());
    app_log::line(applog::Level::Error, text);
    return std::unexpected(text);
  }
  if (!*started) return false;
  const tarnwick_core::model::Session* s = store.session(id);
  app_log::info(fmt::format("Force Reload of {}: relaunching", s ? titles::display_name(*s, titles) : id));
  return true;
}

// A local session closes here and now; a cloud session closes on a job of
// its own, one at a time per session, and is left alone while its transfer runs.
void Workspace::close_session(const std::string& id) {
  // An unknown id gives a null pointer and counts as local: it takes the direct path below, with
  // the id standing in for the name.
  const tarnwick_core::model::Session* s = store.session(id);
  const bool cloud = s && s->remote;
  const bool transferring = cloud_job && cloud_job->session_id == id;
  if (cloud) {
    if (transferring) return;
    // The entry in cloud_closes_ marks a close that is under way, so a second call for the same
    // session starts no second job.
    if (std::ranges::any_of(cloud_closes_, [&](const CloudClose& c) { return c.session_id == id; })) return;
    // The closure takes its own copy of the state, so the job shares nothing with the store this
    // thread goes on using. Changes made to the store after this point do not reach the job.
    auto job = platform::window::task::Task<std::expected<void, SessionError>>::spawn(
        "cloud-close", [state = store.state, id] { return session::close(state, id); });
    if (!job) {
      app_log::line(applog::Level::Error, fmt::format("Error: could not start tarnwick-cloud-close: {}", job.error().text()));
      report_close_error(job.error().text());
      return;
    }
    track_cloud_close(std::move(*job), id);
    return;
  }
  // The name is copied out before the close, so the log line below does not read the session
  // through s afterwards.
  const std::string name = s ? s->tmux_name : id;
  // A failed close returns before the detach, so the pane stays attached to a session that may
  // still be running.
  if (auto closed = session::close(store.state, id); !closed) {
    report_close_error(closed.error().text());
    return;
  }
  app_log::line(applog::Level::Info, fmt::format("Session closed: {}", name));
  detach(id);
  status_poller.last_request.reset();
}

// The action is translated apart from the sentence and fills its first slot: the text "no server"
// gives "Could not close the session: no server" in English.
void Workspace::report_close_error(const std::string& text) {
  report(fmt::format(fmt::runtime(tr("Could not {}: {}", "No se pudo {}: {}")), tr("close the session", "cerrar la sesión"),
                     text));
}

// Stricter than opening, which looks at one session: a switch of any session, or any cloud job,
// refuses here too. An empty answer means the job may start.
std::optional<std::string> Workspace::session_job_refusal(const std::string& id) const {
  if (opening(id) || !switches_.empty() || cloud_job) {
    return opening_refusal();
  }
  return std::nullopt;
}

// Returns the text to show when the switch is refused or cannot start, and nothing once its job
// runs. The checks come before any change, so a refusal leaves the pane and the session's stored
// open error as they were.
std::optional<std::string> Workspace::start_switch(const std::string& id, tarnwick_core::model::Agent to,
                                                   std::optional<std::string> custom_agent) {
  if (auto refused = session_job_refusal(id)) return refused;
  // A scheduled run's creation writes the state file from its own copy.
  if (scheduled_ && scheduled_->runner.busy())
    return std::string(tr("Wait for the job in progress to finish.", "Espera a que termine el trabajo en curso."));
  // Without a detection result no agent counts as installed, so the refusal names the wanted agent
  // as missing.
  if (!detected) {
    SessionError missing = SessionError::of(SessionErrorKind::AgentNotInstalled);
    missing.agent = to;
    return fmt::format("{}{}", tr("Could not switch the agent: ", "No se pudo cambiar el agente: "), missing.text());
  }
  if (!env) {
    return fmt::format("{}{}", tr("Error: ", "Error: "), SessionError::of(SessionErrorKind::NoHomeDir).text());
  }
  // The label is made first because the next statement moves custom_agent into the request; read
  // after that, a custom agent's id could be gone.
  const std::string label = switch_label(to, custom_agent, store.state.settings.custom_agents);
  session::SwitchRequest request{.session_id = id, .to = to, .custom_agent = std::move(custom_agent)};
  request.installed = detected->kinds;
  request.custom_agents = detected->custom_ids;
  auto job = session_jobs::start_switch(store, *env, std::move(request), *key_reader);
  if (!job) {
    app_log::line(applog::Level::Error, fmt::format("Error: could not switch the agent: {}", job.error().text()));
    return fmt::format(fmt::runtime(tr("Error: could not switch the agent: {}", "Error: no se pudo cambiar el agente: {}")),
                       job.error().text());
  }
  // The pane is dropped only once the job exists, unlike in start_relaunch, so a job that cannot
  // start leaves the user's terminal attached.
  detach(id);
  open_errors.erase(id);
  // From here on opening is true for this session and session_job_refusal refuses every session,
  // until the entry is taken out again.
  switches_.push_back({std::move(*job), id});
  const tarnwick_core::model::Session* s = store.session(id);
  app_log::line(applog::Level::Info, fmt::format("Switching the agent of {} to {}", s ? s->tmux_name : id, label));
  return std::nullopt;
}

// The stop file changes first; only a written stop ends the servers, on a job.
void Workspace::set_control_stopped(bool stopped) {
  const fs::path state_dir = state_folder(store.path);
  // When the file cannot be changed, control_stopped keeps its old value and no server is ended,
  // so the flag does not claim a stop that was not written.
  if (auto changed = tarnwick_core::control::set_stopped(state_dir, stopped); !changed) {
    app_log::line(applog::Level::Error, fmt::format("Control: could not change the stop file: {}", changed.error()));
    report(fmt::format(fmt::runtime(tr("Could not change the computer control stop: {}",
                                       "No se pudo cambiar la parada del control del computador: {}")),
                       changed.error()));
    return;
  }
  app_log::line(applog::Level::Info, fmt::format("Control: stopped={}", stopped));
  control_stopped = stopped;
  // Lifting the stop only changes the file and the flag; there are no servers to end, so no job is
  // started.
  if (!stopped) return;
  auto job = platform::window::task::Task<std::expected<std::size_t, std::string>>::spawn(
      "stop-control-servers", [state_dir] { return tarnwick_core::control::stop_servers(state_dir); });
  if (!job) {
    // Clears the job of an earlier stop, so that its result is not taken for the outcome of this
    // one.
    control_stop_job.reset();
    control_server_stop_failed(fmt::format("could not start the job: {}", job.error().text()));
    return;
  }
  control_stop_job = std::move(*job);
}

// When set_control_stopped calls this, the stop file is written and control_stopped is set.
// Neither is undone: the text says that the stop holds although the servers could not be ended.
void Workspace::control_server_stop_failed(const std::string& text) {
  app_log::line(applog::Level::Error, fmt::format("Control: could not end the servers: {}", text));
  report(fmt::format(fmt::runtime(tr("The stop file exists, but Tarnwick could not end the computer control servers: {}",
                                     "El archivo de parada existe, pero Tarnwick no pudo terminar los servidores del "
                                     "control del computador: {}")),
                     text));
}

// Gives one pair of host id and session name per cloud session, so a host repeats: two sessions on
// "h1" give two pairs with "h1". Local sessions are left out.
std::vector<std::pair<std::string, std::string>> Workspace::hosts_in_use() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& sessions : store.sessions_by_project()) {
    for (const tarnwick_core::model::Session* s : sessions) {
      if (s->remote) out.emplace_back(s->remote->host_id, s->name);
    }
  }
  return out;
}

// The id is stored beside the task because close_session searches these entries by id to refuse a
// second close.
void Workspace::track_cloud_close(platform::window::task::Task<std::expected<void, SessionError>> job, std::string id) {
  cloud_closes_.push_back({std::move(job), std::move(id)});
}

}  // namespace tarnwick::app
