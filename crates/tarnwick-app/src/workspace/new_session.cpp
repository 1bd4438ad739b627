// The new-session form in the dialog slot: opening it for a project, the
// per-frame upkeep (creation job, agent fallback, Gemini login notice), its
// events, and the created session entering the Workspace.

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include <tarnwick_core/agent/agent_cli.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_core/store/applog.hpp>
#include <tarnwick_core/agent/gemini_auth.hpp>
#include <tarnwick_core/lang/session_lang.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/job_texts.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <platform/lang.hpp>
#include <platform/window/replay.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
namespace applog = tarnwick_core::applog;
namespace session = tarnwick_core::session;
using tarnwick_core::model::Agent;

const tarnwick_core::model::Project* project_of(const tarnwick_core::store::Store& store, const std::string& id) {
  for (const auto& p : store.state.projects) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

}  // namespace

void Workspace::ask_new_session(const std::string& project_id) {
  if (dialog) return;
  request_detection();
  new_session::NewSessionDialog d;
  d.suffix = session::new_uuid().substr(0, 4);
  const auto* project = project_of(store, project_id);
  d.suggested = new_session::suggested_name(project ? project->name : "", d.suffix);
  const auto& settings = store.state.settings;
  d.form.project_id = project_id;
  d.form.name = d.suggested;
  d.form.agent = settings.default_agent.value_or(Agent::ClaudeCode);
  d.worktree_default = settings.default_worktree.value_or(true);
  d.form.has_git = !project || project->default_branch.has_value();
  d.form.worktree = d.form.has_git && d.worktree_default;
  d.providers = settings.providers;
  dialog = std::move(d);
}

bool Workspace::poll_new_session() {
  auto* d = dialog ? std::get_if<new_session::NewSessionDialog>(&*dialog) : nullptr;
  if (!d || !d->creating) return false;
  auto polled = d->creating->poll();
  if (!polled) return false;
  d->creating.reset();
  if (!*polled) {
    d->error = polled->error().text();
  } else if (!**polled) {
    d->error = new_session::create_error_text((**polled).error());
  } else {
    session::Created created = std::move(***polled);
    dialog.reset();
    finish_create(created);
    return true;
  }
  app_log::line(applog::Level::Error, *d->error);
  return false;
}

// Shape: creation job, agent fallback, Gemini notice, the form in the modal,
// error cleared on edits, close rule, the event applied.
void Workspace::run_new_session_dialog() {
  if (poll_new_session()) return;
  auto& d = std::get<new_session::NewSessionDialog>(*dialog);
  const new_session::NewSessionForm before = d.form;
  std::optional<std::vector<Agent>> kinds;
  std::optional<std::vector<std::string>> custom_found;
  if (detected) {
    kinds = detected->kinds;
    custom_found = detected->custom_ids;
  }
  const std::vector<Agent> offered = tarnwick_core::agent_cli::offered(kinds);
  if (auto next = new_session::fallback_agent(d.form, offered, custom_found)) {
    d.form.agent = *next;
    d.form.custom_agent.reset();
    new_session::apply_kind_rule(d.form);
  }
  int notice_level = 0;
  if (d.form.agent == Agent::Gemini) {
    if (!d.google_login || d.google_login->first != d.form.project_id) {
      const auto* project = project_of(store, d.form.project_id);
      d.google_login = {d.form.project_id, project && tarnwick_core::gemini_auth::uses_google_login(project->path)};
    }
    notice_level = new_session::login_notice(d.form.agent, d.google_login->second, offered);
  }
  // The repository scripts of the project, read while a worktree is to be made.
  const auto* project = project_of(store, d.form.project_id);
  if (d.form.worktree && d.form.has_git && (!d.repo_load || d.repo_load->key() != d.form.project_id)) {
    if (project) {
      d.repo_load = scripts_dialog::RepoLoad::spawn(project->id, project->path);
    } else {
      d.repo_load = scripts_dialog::RepoLoad::with_state(
          d.form.project_id,
          scripts_dialog::RepoLoad::Failed{fmt::format(
              fmt::runtime(tr("Error: the project {} does not exist", "Error: el proyecto {} no existe")), d.form.project_id)});
    }
  }
  if (d.repo_load) d.repo_load->poll();
  const new_session::ScriptsView scripts =
      new_session::scripts_view(d.form, d.repo_load, project ? project->scripts_trust : std::nullopt);
  if (!begin_modal("###new-session")) return;
  const bool close = close_requested();
  // A frame with no input and nothing new (the form as it was, no job of it
  // running, the same agents and notice) cannot change what the form
  // shows: it is put back as last drawn (drawn anew every few frames all
  // the same, for what changes elsewhere: a project renamed).
  new_session::NewSessionDialog::Offered shown_with{offered, custom_found, notice_level};
  const bool news = d.form != before || d.creating || d.section.pending ||
                    std::holds_alternative<new_session::ScriptsLoading>(scripts) || shown_with != d.offered;
  d.offered = std::move(shown_with);
  std::optional<new_session::NewSessionEvent> event;
  draw_or_put_back(d.drawn, platform::window::replay::quiet() && !close && !news, [&] {
    event = new_session::show(d, store.state.projects, offered, store.state.settings.custom_agents, custom_found,
                              notice_level, scripts);
  });
  if (d.form != before) d.error.reset();
  if (!event && close && !d.creating) event = new_session::Cancel{};
  if (event) apply_new_session(*event);
  if (!dialog) ImGui::CloseCurrentPopup();
  end_modal();
}

void Workspace::apply_new_session(const new_session::NewSessionEvent& event) {
  auto* d = dialog ? std::get_if<new_session::NewSessionDialog>(&*dialog) : nullptr;
  if (!d) return;
  if (const auto* approve = std::get_if<new_session::ApproveScripts>(&event)) {
    if (auto saved = store.set_project_scripts_trust(approve->project_id, approve->hash); !saved) {
      report(fmt::format(fmt::runtime(tr("Could not {}: {}", "No se pudo {}: {}")),
                         tr("approve the scripts", "aprobar los scripts"), saved.error().text()));
    }
    return;
  }
  const auto* create = std::get_if<new_session::Create>(&event);
  if (!create) {
    dialog.reset();
    return;
  }
  // A switch, removal or cloud move rewrites the state file from its own
  // copy: the new session waits rather than be written over.
  if (auto refused = store_job_refusal()) {
    d->error = std::move(refused);
    return;
  }
  if (!env) {
    d->error = new_session::create_error_text(session::SessionError::of(session::SessionErrorKind::NoHomeDir));
    return;
  }
  auto job = session_jobs::run_new_session(store, *env, create->params, *key_reader);
  if (!job) {
    app_log::line(applog::Level::Error, fmt::format("Error: could not create the session: {}", job.error().text()));
    d->error = create_start_failure(job.error().text());
    return;
  }
  d->error.reset();
  d->creating = std::move(*job);
}

}  // namespace tarnwick::app
