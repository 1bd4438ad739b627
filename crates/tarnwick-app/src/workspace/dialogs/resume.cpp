// The resume picker in the dialog slot: opening it for a project with its
// listing job, taking the listing and the creation job each frame, and
// applying the user's choice (select the session that holds a conversation,
// or create a Claude Code session resuming it).

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>

#include <platform/lang.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/session/new_session.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/job_texts.hpp>
#include <tarnwick_app/workspace/sidebar/order.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/store/applog.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
namespace applog = tarnwick_core::applog;
namespace session = tarnwick_core::session;
namespace rp = resume_picker;

std::string could_not_read(std::string_view why) {
  return fmt::format(fmt::runtime(tr("Could not read the conversations: {}", "No se pudieron leer las conversaciones: {}")),
                     why);
}

// The sessions of a project, in store order, as copies.
std::vector<tarnwick_core::model::Session> sessions_of(const tarnwick_core::store::Store& store,
                                                       const std::string& project_id) {
  std::vector<tarnwick_core::model::Session> out;
  for (const auto* s : store.sessions(project_id)) out.push_back(*s);
  return out;
}

// A finished creation job: the session added and selected, the picker
// closed; or its failure shown in the picker. True when the dialog closed.
bool take_created(Workspace& ws, ResumePickerDialog& d) {
  if (!d.create) return false;
  auto polled = d.create->poll();
  if (!polled) return false;
  d.create.reset();
  d.picker.creating = false;
  if (*polled && **polled) {
    session::Created created = std::move(***polled);
    ws.dialog.reset();
    ws.finish_create(created);
    return true;
  }
  d.picker.error = *polled ? new_session::create_error_text((**polled).error()) : polled->error().text();
  app_log::line(applog::Level::Error, *d.picker.error);
  return false;
}

// A resumed session is Claude Code's (only its conversations are listed),
// with the settings' worktree choice where the project has git.
void start_create(Workspace& ws, ResumePickerDialog& d, const rp::Resume& chosen) {
  const tarnwick_core::model::Project* project = nullptr;
  for (const auto& p : ws.store.state.projects) {
    if (p.id == d.picker.project_id) project = &p;
  }
  if (!project) {
    d.picker.error = std::string(tr("The project no longer exists.", "El proyecto ya no existe."));
    return;
  }
  if (!ws.env) {
    d.picker.error = new_session::create_error_text(session::SessionError::of(session::SessionErrorKind::NoHomeDir));
    return;
  }
  session::CreateParams params;
  params.project_id = project->id;
  params.name = chosen.title;
  params.agent = tarnwick_core::model::Agent::ClaudeCode;
  params.worktree = project->default_branch.has_value() && ws.store.state.settings.default_worktree.value_or(true);
  d.picker.error.reset();
  auto job = session_jobs::start_resume(ws.store, *ws.env, std::move(params), chosen.id, *ws.key_reader);
  if (!job) {
    app_log::line(applog::Level::Error, fmt::format("Error: could not create the session: {}", job.error().text()));
    d.picker.error = create_start_failure(job.error().text());
    return;
  }
  d.create = std::move(*job);
  d.picker.creating = true;
}

}  // namespace

void Workspace::ask_resume(const std::string& project_id) {
  if (dialog) return;
  const tarnwick_core::model::Project* project = nullptr;
  for (const auto& p : store.state.projects) {
    if (p.id == project_id) project = &p;
  }
  if (!project) return;
  std::vector<std::filesystem::path> folders;
  for (const auto* s : store.sessions(project_id)) {
    folders.push_back(s->cwd);
    if (s->worktree) folders.push_back(s->worktree->path);
  }
  const std::filesystem::path claude_projects = env ? env->claude_projects : std::filesystem::path();
  auto job = rp::spawn_load(project->path, std::move(folders), claude_projects);
  if (!job) {
    app_log::line(applog::Level::Error, fmt::format("Could not read the conversations: {}", job.error().text()));
    report(could_not_read(job.error().text()));
    return;
  }
  ResumePickerDialog d;
  d.picker.project_id = project_id;
  d.picker.loading = std::move(*job);
  dialog = std::move(d);
}

// The selected session's project, else the first project the sidebar shows.
void Workspace::ask_resume_current() {
  const tarnwick_core::model::Session* s = selected_id ? store.session(*selected_id) : nullptr;
  const bool known = s && std::any_of(store.state.projects.begin(), store.state.projects.end(),
                                      [&](const auto& p) { return p.id == s->project_id; });
  if (known) {
    ask_resume(s->project_id);
    return;
  }
  const auto shown = sidebar::split_projects(store.state.projects).first;
  if (!shown.empty()) ask_resume(shown.front()->id);
}

// Shape: the listing, the creation job, then the picker and its event.
bool run_resume_picker(Workspace& ws, ResumePickerDialog& d) {
  if (rp::take_load(d.picker, sessions_of(ws.store, d.picker.project_id))) {
    if (const auto* failed = std::get_if<rp::Failed>(&d.picker.load)) app_log::line(applog::Level::Error, failed->text);
  }
  if (take_created(ws, d)) return true;
  auto event = rp::show(d.picker, std::chrono::system_clock::now());
  if (!event) return false;
  apply_resume(ws, d, *event);
  return true;
}

void apply_resume(Workspace& ws, ResumePickerDialog& d, const resume_picker::ResumeEvent& event) {
  if (std::holds_alternative<rp::Cancel>(event)) {
    ws.dialog.reset();
  } else if (const auto* select = std::get_if<rp::Select>(&event)) {
    const std::string id = select->session_id;
    ws.dialog.reset();
    if (ws.store.session(id)) ws.select_session(id);
  } else {
    start_create(ws, d, std::get<rp::Resume>(event));
  }
}

}  // namespace tarnwick::app
