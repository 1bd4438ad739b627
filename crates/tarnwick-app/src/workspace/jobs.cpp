// The Workspace's session jobs: what the frame loop starts (detection, id
// lookups, opening, relaunch, cloud close, scripts reloads) and how each
// finished job's result is applied on the window's thread.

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

std::string error_text(const SessionError& e) { return fmt::format("{}{}", tr("Error: ", "Error: "), e.text()); }

std::string start_failure(const platform::window::task::SpawnError& e) {
  return fmt::format(fmt::runtime(tr("Could not start the background job: {}", "No se pudo iniciar el trabajo en segundo plano: {}")),
                     e.text());
}

}  // namespace

void Workspace::report(const std::string& text) {
  app_log::line(applog::Level::Error, text);
  notice = text;
}

void Workspace::detach(const std::string& id) {
  if (terminals_) terminals_->detach(id);
}

// The panes' events since the last frame: a clipboard text goes to the
// clipboard, a program's end is logged, an ended pane is dropped unless its
// session has a newer one.
void Workspace::drain_terminal_events() {
  if (!terminals_) return;
  std::optional<std::string> clipboard;
  while (auto event = terminals_->events()->try_recv()) {
    const auto& [widget, what] = *event;
    const std::optional<std::string> session_id = terminals_->session_of(widget);
    using Kind = term_view::core::EventKind;
    if (what.kind == Kind::ClipboardStore) {
      clipboard = what.text;
    } else if (what.kind == Kind::ChildExit && session_id) {
      app_log::line(applog::Level::Info, fmt::format("Terminal of {} ended with status {}", *session_id, what.number));
    } else if (what.kind == Kind::Exit && session_id) {
      const auto* current = terminals_->backend(*session_id);
      if (current && current->id() == widget) terminals_->detach(*session_id);
    }
  }
  if (clipboard) ImGui::SetClipboardText(clipboard->c_str());
}

// Shape: pane events, detection, id lookups, removals, switches, openings,
// cloud closes, side jobs, scripts reloads; each applies what finished and
// keeps the rest.
void Workspace::poll_jobs() {
  drain_terminal_events();
  poll_detection();
  poll_id_lookups();
  (void)receive_removals();
  poll_switches();
  poll_opened();
  std::erase_if(cloud_closes_, [&](const CloudClose& close) {
    auto polled = close.job.poll();
    if (!polled) return false;
    if (!*polled) {
      report(polled->error().text());
    } else if (!**polled) {
      report(fmt::format(fmt::runtime(tr("Could not {}: {}", "No se pudo {}: {}")),
                         tr("close the session", "cerrar la sesión"), (**polled).error().text()));
    } else {
      app_log::line(applog::Level::Info, fmt::format("Session closed: {}", close.session_id));
    }
    return true;
  });
  std::erase_if(side_jobs_, [&](const SideJob& job) {
    auto polled = job.poll();
    if (!polled) return false;
    if (!*polled) report(polled->error().text());
    else if (**polled) report(***polled);
    return true;
  });
  for (auto& [id, load] : run_loads_) load.poll();
}

void Workspace::poll_detection() {
  if (detect_job_) {
    if (auto polled = detect_job_->poll()) {
      detect_job_.reset();
      if (*polled) detected = std::move(**polled);
      else report(polled->error().text());
    }
  }
  if (!detect_request) return;
  detect_request = false;
  if (detect_job_) return;  // a request made while a job runs is dropped
  auto job = agent_jobs::receive_agent_clis(store.state.settings.custom_agents);
  if (job) detect_job_ = std::move(*job);
  else report(start_failure(job.error()));
}

std::vector<std::string> Workspace::opencode_ids_to_refresh(const status::StatusReport& report) const {
  return status::ids_to_refresh(store.state.sessions, report, tarnwick_core::model::Agent::OpenCode);
}

void Workspace::apply_report(const status::StatusReport& report) {
  if (id_job_) return;  // while a job is pending no plan is made
  if (!env) return;
  std::vector<std::string> ids = status::codex_ids_to_refresh(store.state.sessions, report);
  std::vector<std::string> opencode = opencode_ids_to_refresh(report);
  ids.insert(ids.end(), opencode.begin(), opencode.end());
  std::vector<session::AgentIdLookup> plans;
  for (const std::string& id : ids) {
    auto plan = session::agent_id_lookup(store, *env, id);
    if (!plan) lookup_failures[id] = plan.error().text();
    else if (!*plan) lookup_failures.erase(id);
    else plans.push_back(std::move(**plan));
  }
  if (!plans.empty()) (void)start_codex_id_task(std::move(plans));
}

bool Workspace::start_codex_id_task(std::vector<session::AgentIdLookup> plans) {
  auto job = platform::window::task::Task<LookupResults>::spawn("codex-id", [plans = std::move(plans)] { return session::run_lookups(plans); });
  if (!job) {
    report(fmt::format(fmt::runtime(tr("Could not search for the agent ID: {}", "No se pudo buscar el ID del agente: {}")),
                       job.error().text()));
    return false;
  }
  id_job_ = std::move(*job);
  return true;
}

void Workspace::poll_id_lookups() {
  if (!id_job_) return;
  auto polled = id_job_->poll();
  if (!polled) return;
  id_job_.reset();
  if (!*polled) {
    report(polled->error().text());
    return;
  }
  for (const auto& [plan, outcome] : **polled) {
    if (!outcome) {
      lookup_failures[plan.session_id] = outcome.error();
    } else if (!*outcome) {
      lookup_failures.erase(plan.session_id);
    } else if (auto applied = session::apply_agent_id(store, plan, **outcome); !applied) {
      lookup_failures[plan.session_id] = applied.error().text();
    } else {
      lookup_failures.erase(plan.session_id);
    }
  }
}

std::vector<RemovalFailure> Workspace::receive_removals() {
  std::vector<RemovalFailure> failed;
  std::erase_if(removals_, [&](Removing& removing) {
    auto polled = removing.job.poll();
    if (!polled) return false;
    if (!*polled) {
      failed.push_back({removing.session, polled->error().text(), false, removing.remove_worktree});
    } else if (!**polled) {
      const SessionError& e = (**polled).error();
      bool scripts = e.kind == SessionErrorKind::Scripts || e.kind == SessionErrorKind::Teardown;
      failed.push_back({removing.session, error_text(e), scripts, removing.remove_worktree});
    }
    return true;
  });
  for (RemovalFailure& f : failed) {
    app_log::line(applog::Level::Error, f.text);
    auto back = store.add_session(f.session);
    if (back) back = store.write_state(true);
    if (!back) {
      f.text += fmt::format("{}{}", tr(" The session could not return to the list: ", " La sesión no pudo volver a la lista: "),
                            back.error().text());
    }
    notice = f.text;
    if (back && f.scripts && !dialog) {
      DeleteDialog d{.id = f.session.id, .name = titles::display_name(f.session, titles), .error = f.text};
      if (f.session.worktree) d.worktree = f.session.worktree->path.string();
      d.remove_worktree = f.remove_worktree;
      d.offer_anyway = true;
      dialog = std::move(d);
    }
  }
  return failed;
}

void Workspace::poll_switches() {
  std::erase_if(switches_, [&](Switching& switching) {
    auto polled = switching.job.poll();
    if (!polled) return false;
    if (!*polled) {
      report(polled->error().text());
    } else if (!**polled) {
      report(error_text((**polled).error()));
    } else {
      const tarnwick_core::model::Session& switched = ***polled;
      lookup_failures.erase(switched.id);
      if (const auto* now = store.session(switched.id)) {
        // The job wrote the state from its own copy: the Workspace's record,
        // with the switch merged in, is written again so nothing made
        // meanwhile is lost.
        auto updated = store.update_session(session::merge_switched(*now, switched));
        if (updated) updated = store.write_state(true);
        if (!updated) {
          report(fmt::format(fmt::runtime(tr("Could not save the state: {}", "No se pudo guardar el estado: {}")),
                             updated.error().text()));
        }
      }
      app_log::line(applog::Level::Info, fmt::format("Agent switched: {}", switched.tmux_name));
    }
    return true;
  });
}

bool Workspace::opening(const std::string& id) const {
  return (opener_ && opener_->in_flight(id)) || (relauncher_ && relauncher_->in_flight(id));
}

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

void Workspace::poll_opened() {
  if (opener_) {
    for (open::Opened& opened : opener_->poll()) apply_opened(std::move(opened), false);
  }
  if (relauncher_) {
    for (open::Opened& opened : relauncher_->poll()) apply_opened(std::move(opened), true);
  }
}

void Workspace::apply_opened(open::Opened opened, bool relaunch) {
  const tarnwick_core::model::Session* s = store.session(opened.session_id);
  if (!s) return;  // deleted meanwhile
  const std::string name = titles::display_name(*s, titles);
  std::optional<std::string> message;
  if (opened.result) {
    if (relaunch) app_log::line(applog::Level::Info, fmt::format("Force Reload of {}: relaunched", name));
    if (terminals_) {
      auto attached = terminals_->attach(s->id, opened.result->program, opened.result->args,
                                         s->agent == tarnwick_core::model::Agent::Codex);
      if (!attached) {
        message = fmt::format(fmt::runtime(tr("Could not open the terminal: {}", "No se pudo abrir la terminal: {}")),
                              attached.error());
      }
    }
  } else if (relaunch) {
    message = fmt::format(fmt::runtime(tr("Error: could not relaunch the session: {}", "Error: no se pudo relanzar la sesión: {}")),
                          opened.result.error().text());
  } else if (opened.result.error().kind == SessionErrorKind::NoContextToResume) {
    message = std::string(tr("No context. Create a new session.", "Sin contexto. Crea una sesión nueva."));
  } else {
    message = fmt::format(fmt::runtime(tr("Could not open the session: {}", "No se pudo abrir la sesión: {}")),
                          opened.result.error().text());
  }
  if (!message) {
    open_errors.erase(opened.session_id);
    return;
  }
  app_log::line(applog::Level::Error, fmt::format("{}: {}", name, *message));
  open_errors[opened.session_id] = *message;
  if (relaunch) notice = *message;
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
  cloud_closes_.push_back({std::move(*job), id});
}

void Workspace::refresh_run(const std::string& project_id) {
  for (const auto& project : store.state.projects) {
    if (project.id != project_id) continue;
    run_loads_.insert_or_assign(project_id, scripts_dialog::RepoLoad::spawn(project_id, project.path));
    return;
  }
}

const scripts_dialog::RepoLoad* Workspace::run_load(const std::string& project_id) const {
  auto found = run_loads_.find(project_id);
  return found == run_loads_.end() ? nullptr : &found->second;
}

}  // namespace tarnwick::app
