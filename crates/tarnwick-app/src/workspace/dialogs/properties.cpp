// The session property dialogs (model and provider, agent switch) and the
// project scripts dialog: their openers and what their Save or Confirm does.

#include <fmt/format.h>

#include <tarnwick_core/agent/agent_cli.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_core/store/applog.hpp>
#include <tarnwick_core/session/edit.hpp>
#include <tarnwick_core/lang/session_lang.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/job_texts.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <platform/lang.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
namespace applog = tarnwick_core::applog;
namespace session = tarnwick_core::session;
using tarnwick_core::model::Agent;
using tarnwick_core::model::Session;

}  // namespace

// Fills a dialog state from the stored session and puts it in the dialog slot. If a dialog is
// already open the request is dropped, and an unknown session id opens nothing. The fields are
// copies, so the store stays unchanged until apply_model_save writes them back.
void Workspace::ask_model(const std::string& id) {
  if (dialog) return;
  const Session* s = store.session(id);
  if (!s) return;
  const auto& settings = store.state.settings;
  model_dialog::DialogState state;
  state.session_id = s->id;
  state.agent = s->agent;
  state.label = tarnwick_core::agent_cli::session_label(s->agent, s->custom_agent, settings.custom_agents);
  // A session without a model shows an empty text field.
  state.fields = {s->model.value_or(""), s->effort, s->provider};
  state.providers = settings.providers;
  dialog = std::move(state);
}

// Finds the project by id and opens its scripts dialog; an id with no matching project falls out
// of the loop and opens nothing. RepoLoad::spawn is started with the project's id and path while
// the dialog is built.
void Workspace::ask_scripts(const std::string& project_id) {
  if (dialog) return;
  for (const auto& project : store.state.projects) {
    if (project.id != project_id) continue;
    scripts_dialog::ScriptsDialog d{scripts_dialog::RepoLoad::spawn(project.id, project.path), project.id, project.name};
    // A project without saved scripts keeps the dialog's default fields.
    if (project.scripts) {
      d.setup = scripts_dialog::field_from(project.scripts->setup);
      d.teardown = scripts_dialog::field_from(project.scripts->teardown);
      d.run = scripts_dialog::field_from(project.scripts->run);
    }
    dialog = std::move(d);
    return;
  }
}

// Either starts the switch at once or opens the dialog whose confirmation goes through
// apply_switch_confirm. A session with no entry in statuses counts as possibly running, so it
// takes the path that asks.
void Workspace::ask_switch(const std::string& id, Agent to, std::optional<std::string> custom_agent) {
  if (dialog) return;
  const Session* s = store.session(id);
  if (!s) return;
  // With its tmux session gone no agent runs to be interrupted: the switch
  // starts without asking.
  if (const auto life = statuses.find(s->id); life != statuses.end() && life->second != Status::Active) {
    // start_switch returns a text when it refuses. No dialog is open on this path, so the refusal
    // goes to the log and to notice.
    if (auto refused = start_switch(s->id, to, std::move(custom_agent))) {
      app_log::line(applog::Level::Error, *refused);
      notice = std::move(*refused);
    }
    return;
  }
  const auto& agents = store.state.settings.custom_agents;
  SwitchDialog d{.session_id = s->id, .to = to, .custom_agent = std::move(custom_agent)};
  d.view.current = s->agent;
  d.view.current_label = tarnwick_core::agent_cli::session_label(s->agent, s->custom_agent, agents);
  // The parameter custom_agent was moved into d above, so the label has to be read from d.
  d.view.new_label = tarnwick_core::agent_cli::session_label(to, d.custom_agent, agents);
  dialog = std::move(d);
}

// Checks both values before writing either, so an invalid provider cannot leave a new model
// stored. The writes are two separate steps: when the second fails the model is already saved, and
// the message says so. A failure keeps the dialog open with its error.
void Workspace::apply_model_save() {
  auto* d = dialog ? std::get_if<model_dialog::DialogState>(&*dialog) : nullptr;
  if (!d) return;
  auto model = model_dialog::checked(d->fields, d->agent);
  auto provider = model_dialog::checked_provider(d->fields.provider, d->agent);
  if (!model || !provider) return;
  if (auto saved = session::set_model(store, d->session_id, model->first, model->second); !saved) {
    app_log::line(applog::Level::Error, fmt::format("Could not save the model: {}", saved.error().text()));
    d->error = fmt::format(fmt::runtime(tr("Could not save the model: {}", "No se pudo guardar el modelo: {}")),
                           saved.error().text());
    return;
  }
  if (auto saved = session::set_provider(store, d->session_id, *provider); !saved) {
    app_log::line(applog::Level::Error, fmt::format("Could not save the provider: {}", saved.error().text()));
    d->error = fmt::format(fmt::runtime(tr("The model was saved, but not the provider: {}",
                                           "El modelo se guardó, pero el proveedor no: {}")),
                           saved.error().text());
    return;
  }
  dialog.reset();
}

// Save stores the scripts and closes the dialog, Approve stores the hash it carries as the trust,
// and the remaining event clears the trust by storing no hash. The last two leave the dialog open.
void Workspace::apply_scripts(const scripts_dialog::ScriptsEvent& event) {
  auto* d = dialog ? std::get_if<scripts_dialog::ScriptsDialog>(&*dialog) : nullptr;
  if (!d) return;
  if (std::holds_alternative<scripts_dialog::Close>(event)) {
    dialog.reset();
    return;
  }
  // A default-constructed value means success, so the three branches below must each assign their
  // own result.
  std::expected<void, tarnwick_core::store::StoreError> saved;
  bool closes = false;
  if (const auto* save = std::get_if<scripts_dialog::Save>(&event)) {
    saved = store.set_project_scripts(d->project_id, save->scripts);
    closes = true;
  } else if (const auto* approve = std::get_if<scripts_dialog::Approve>(&event)) {
    saved = store.set_project_scripts_trust(d->project_id, approve->hash);
  } else {
    saved = store.set_project_scripts_trust(d->project_id, std::nullopt);
  }
  if (!saved) {
    app_log::line(applog::Level::Error, fmt::format("Error: could not save the project scripts: {}", saved.error().text()));
    d->error = fmt::format(fmt::runtime(tr("Error: could not save the scripts: {}", "Error: no se pudieron guardar los scripts: {}")),
                           saved.error().text());
    return;
  }
  d->error.reset();
  // Copied out because d points into dialog and is gone after the reset, while refresh_run still
  // needs the id.
  const std::string project_id = d->project_id;
  if (closes) dialog.reset();
  refresh_run(project_id);
}

void Workspace::apply_switch_confirm() {
  auto* d = dialog ? std::get_if<SwitchDialog>(&*dialog) : nullptr;
  if (!d) return;
  // custom_agent is passed without a move, so a refused switch leaves the dialog complete for
  // another confirmation.
  if (auto refused = start_switch(d->session_id, d->to, d->custom_agent)) {
    d->view.extra = std::move(*refused);
    return;
  }
  dialog.reset();
}

}  // namespace tarnwick::app
