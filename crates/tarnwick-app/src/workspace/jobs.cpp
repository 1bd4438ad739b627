// The Workspace's session actions that start jobs: opening, relaunch,
// close, scripts reloads; the frame's phases (phases/) apply their results.

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include <tarnwick_app/agent_jobs.hpp>
#include <tarnwick_app/app_log.hpp>
#include <tarnwick_core/applog.hpp>
#include <tarnwick_core/session/edit.hpp>
#include <tarnwick_core/session_lang.hpp>
#include <tarnwick_core/session/open.hpp>
#include <tarnwick_core/session/remove.hpp>
#include <tarnwick_core/session/switch_agent.hpp>
#include <tarnwick_app/open.hpp>
#include <tarnwick_app/scripts_dialog.hpp>
#include <tarnwick_app/terminal.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <platform/lang.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
namespace applog = tarnwick_core::applog;
namespace session = tarnwick_core::session;
using session::SessionError;
using session::SessionErrorKind;

}  // namespace

void Workspace::report(const std::string& text) {
  app_log::line(applog::Level::Error, text);
  notice = text;
}

void Workspace::detach(const std::string& id) {
  if (terminals_) terminals_->detach(id);
}

bool Workspace::opening(const std::string& id) const {
  return (opener_ && opener_->in_flight(id)) || (relauncher_ && relauncher_->in_flight(id));
}

bool Workspace::pane_attached(const std::string& id) const { return terminals_ && terminals_->backend(id); }

void Workspace::request_open(const std::string& id) {
  if (!opener_ || opening(id)) return;
  if (!opener_->request(store, id)) {
    report(fmt::format(fmt::runtime(tr("Could not start opening the session: {}", "No se pudo iniciar la apertura: {}")),
                       tr("the background job could not start", "el trabajo en segundo plano no pudo iniciarse")));
  }
}

void Workspace::start_relaunch(const std::string& id) {
  if (!relauncher_) return;
  if (opening(id)) {
    notice = std::string(tr("Wait for the session to finish opening.", "Espera a que termine la apertura en curso."));
    return;
  }
  if (!relauncher_->request(store, id)) {
    report(fmt::format(fmt::runtime(tr("Error: could not relaunch the session: {}", "Error: no se pudo relanzar la sesión: {}")),
                       tr("the background job could not start", "el trabajo en segundo plano no pudo iniciarse")));
  }
}

void Workspace::close_session(const std::string& id) {
  const tarnwick_core::model::Session* s = store.session(id);
  if (!s) return;
  detach(id);
  if (!s->remote) {
    if (auto closed = session::close(store.state, id); !closed) {
      report(fmt::format(fmt::runtime(tr("Could not {}: {}", "No se pudo {}: {}")), tr("close the session", "cerrar la sesión"),
                         closed.error().text()));
      return;
    }
    app_log::line(applog::Level::Info, fmt::format("Session closed: {}", s->tmux_name));
    return;
  }
  auto job = platform::window::task::Task<std::expected<void, SessionError>>::spawn(
      "cloud-close", [state = store.state, id] { return session::close(state, id); });
  if (!job) {
    report(fmt::format(fmt::runtime(tr("Could not {}: {}", "No se pudo {}: {}")), tr("close the session", "cerrar la sesión"),
                       job.error().text()));
    return;
  }
  track_cloud_close(std::move(*job), id);
}

void Workspace::track_cloud_close(platform::window::task::Task<std::expected<void, SessionError>> job, std::string id) {
  cloud_closes_.push_back({std::move(job), std::move(id)});
}

void Workspace::refresh_run(const std::string& project_id) {
  for (const auto& project : store.state.projects) {
    if (project.id != project_id) continue;
    run_loads_.insert_or_assign(project_id,
                                std::make_unique<scripts_dialog::RepoLoad>(scripts_dialog::RepoLoad::spawn(project_id, project.path)));
    return;
  }
}

const scripts_dialog::RepoLoad* Workspace::run_load(const std::string& project_id) const {
  auto found = run_loads_.find(project_id);
  return found == run_loads_.end() ? nullptr : found->second.get();
}

}  // namespace tarnwick::app
