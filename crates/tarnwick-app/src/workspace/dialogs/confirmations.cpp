// The small confirmations of the dialog host (delete, force reload, the
// project's room, rename): their bodies, their openers and what confirming
// does.

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <tarnwick_app/office/office_view/office_view.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_core/store/applog.hpp>
#include <tarnwick_core/session/edit.hpp>
#include <tarnwick_core/session/remove.hpp>
#include <tarnwick_core/session/worktree.hpp>
#include <tarnwick_core/lang/session_lang.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/dialogs/look.hpp>
#include <tarnwick_app/workspace/dialogs/refusals.hpp>
#include <tarnwick_app/workspace/sidebar/order.hpp>
#include <tarnwick_app/workspace/scheduled.hpp>
#include <tarnwick_app/debate_run/debate_run.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <platform/lang.hpp>
#include <platform/utf8.hpp>
#include <platform/window/widgets.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
namespace applog = tarnwick_core::applog;
namespace session = tarnwick_core::session;
using tarnwick_core::agent_state::AgentState;
using tarnwick_core::model::Agent;
using tarnwick_core::model::Session;

std::string str(std::string_view text) { return std::string(text); }

// The dialog's id goes into the hidden ### part, so the button's identity does not depend on the
// translated word.
bool cancel_button(std::string_view id) {
  return platform::window::widgets::button(fmt::format("{}###{}-cancel", tr("Cancel", "Cancelar"), id).c_str());
}

}  // namespace

// Shape: title, what it does, worktree switch and path, error, buttons.
std::optional<DeleteEvent> show_delete(DeleteDialog& d) {
  look::heading(fmt::format(fmt::runtime(tr("Delete «{}»", "Borrar «{}»")), d.name));
  ImGui::TextUnformatted(str(tr("This closes the session's tmux.", "Esto cierra el tmux de la sesión.")).c_str());
  // `ask_delete` fills this only when the editor holds unsaved text of this very session.
  if (d.unsaved_file)
    look::danger_text(fmt::format(fmt::runtime(tr("{} has changes that are not saved in the editor. The delete discards them.",
                                                  "{} tiene cambios sin guardar en el editor. El borrado los descarta.")),
                                  *d.unsaved_file));
  if (d.worktree) {
    ImGui::Dummy(ImVec2(0, 6));
    new_session::toggle(d.remove_worktree,
                        tr("Also delete the worktree (the branch stays)", "Borrar también el worktree (la rama se queda)"));
    look::small_muted(*d.worktree);
  }
  if (d.error) look::danger_text(*d.error);
  ImGui::Dummy(ImVec2(0, look::GAP));
  // Seen from left to right: Cancel, [Delete anyway], Delete.
  bool cancel = cancel_button("delete");
  bool anyway = false;
  // Set by `apply_delete` after a failed plan, so the extra button is not there the first time the
  // dialog is shown.
  if (d.offer_anyway) {
    ImGui::SameLine();
    anyway = look::danger_button(fmt::format("{}###delete-anyway", tr("Delete anyway", "Borrar de todos modos")));
  }
  ImGui::SameLine();
  bool remove = look::danger_button(fmt::format("{}###delete-confirm", tr("Delete", "Borrar")));
  // The buttons are all drawn before any answer is returned, so the row is complete in the frame
  // of the click too. Cancel is looked at first.
  if (cancel) return DeleteEvent{DeleteEvent::Kind::Cancel};
  // The path is tested along with the switch because `ask_delete` leaves `remove_worktree` true
  // for a session without a worktree. Delete anyway is a Confirm as well, with its last field
  // true.
  if (remove || anyway) return DeleteEvent{DeleteEvent::Kind::Confirm, d.worktree && d.remove_worktree, anyway};
  return std::nullopt;
}

// Gives false for Cancel, true for Relaunch and nothing while the user has not decided. The dialog
// is const here: `apply_force_reload` is what writes its error.
std::optional<bool> show_force_reload(const ForceReloadDialog& d) {
  look::heading(fmt::format(fmt::runtime(tr("Force Reload «{}»", "Force Reload de «{}»")), d.name));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + look::WIDTH);
  ImGui::TextUnformatted(
      fmt::format(fmt::runtime(tr("This kills the tmux session of «{}» and relaunches the agent with --resume. The agent's "
                                  "work in progress stops. The other sessions do not change.",
                                  "Esto mata la sesión tmux de «{}» y relanza el agente con --resume. El trabajo en curso "
                                  "del agente se corta. Las demás sesiones no cambian.")),
                  d.name)
          .c_str());
  ImGui::PopTextWrapPos();
  if (d.error) look::danger_text(*d.error);
  ImGui::Dummy(ImVec2(0, look::GAP));
  const bool cancel = cancel_button("force-reload");
  ImGui::SameLine();
  const bool relaunch = look::danger_button(fmt::format("{}###force-reload-confirm", tr("Relaunch", "Relanzar")));
  if (cancel) return false;
  if (relaunch) return true;
  return std::nullopt;
}

// The general form of a yes or no question, with the same three answers as `show_force_reload`.
// `text.key` feeds the ids of both buttons, so it should differ between questions while the words
// are free to change.
std::optional<bool> show_confirm(const ConfirmText& text) {
  look::heading(text.title);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + look::WIDTH);
  ImGui::TextUnformatted(text.body.c_str());
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0, look::GAP));
  const bool cancel = cancel_button(text.key);
  ImGui::SameLine();
  const bool confirm = look::danger_button(fmt::format("{}###{}-confirm", text.confirm, text.key));
  if (cancel) return false;
  if (confirm) return true;
  return std::nullopt;
}

// Shape: title, the name field (it takes the keyboard whenever it lacks
// it), the error, Cancel and Save.
RenameShown show_rename(RenameDialog& d) {
  RenameShown shown;
  look::heading(str(tr("Rename session", "Renombrar la sesión")));
  ImGui::SetNextItemWidth(look::WIDTH);
  // The focus is taken only when no item is active; taking it in every frame would pull it away
  // from a button in the middle of a click.
  if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
  platform::window::widgets::input_text("##rename-name", &d.name);
  const int enter = ImGui::GetKeyIndex(ImGuiKey_Enter);
  // The field also deactivates on Escape or a click elsewhere, so the Enter key is checked to tell
  // a submit from those. The index is tested first because a negative one means the key is not
  // mapped, and `false` ignores key repeat.
  if (ImGui::IsItemDeactivated() && enter >= 0 && ImGui::IsKeyPressed(enter, false)) shown.submit = true;
  if (d.error) look::danger_text(*d.error);
  ImGui::Dummy(ImVec2(0, look::GAP));
  shown.cancel = cancel_button("rename");
  ImGui::SameLine();
  // Blank means empty or only spaces, tabs and line breaks. This disables the Save button but not
  // Enter, which is why `apply_rename` makes the same test again.
  const bool blank = d.name.find_first_not_of(" \t\r\n") == std::string::npos;
  ImGui::BeginDisabled(blank);
  if (platform::window::widgets::button(fmt::format("{}###rename-save", tr("Save", "Guardar")).c_str())) shown.submit = true;
  ImGui::EndDisabled();
  return shown;
}

void Workspace::ask_delete(const std::string& id) {
  // One dialog at a time: a request made while another is open is dropped, not queued.
  if (dialog) return;
  const Session* s = store.session(id);
  if (!s) return;
  DeleteDialog d{.id = s->id, .name = titles::display_name(*s, titles)};
  d.remove_worktree = true;
  if (s->worktree) {
    d.worktree = s->worktree->path.string();
    // The switch starts on, except when another session uses the same worktree: deleting it would
    // take the folder from under that session. The user can still change it.
    d.remove_worktree = !session::worktree_used_by_other(store.state, s->id, s->worktree->path);
  }
  // The path is turned into valid UTF-8 for display, since a native path may hold bytes that are
  // not.
  if (editor && editor->owner() == id && editor->dirty()) d.unsaved_file = platform::utf8::lossy(editor->path().native());
  dialog = std::move(d);
}

// Shape: refusal, plan (failure stays in the dialog), detach, job, log,
// store, forget, queue.
void Workspace::apply_delete(const DeleteEvent& event) {
  // `d` points into `dialog`, so it must not be used after a reset; the paths below write the
  // error through it or reset as their last step.
  auto* d = dialog ? std::get_if<DeleteDialog>(&*dialog) : nullptr;
  if (!d) return;
  if (event.kind == DeleteEvent::Kind::Cancel) {
    dialog.reset();
    return;
  }
  // Checked when confirming, not when opening, because another job on the store may have started
  // while the dialog was open.
  if (auto refused = store_job_refusal()) {
    d->error = std::move(refused);
    return;
  }
  // The plan comes before anything is changed, so a failure here leaves the session attached and
  // stored, with the dialog open for another try.
  auto plan = session::prepare_remove(store.state, d->id, event.remove_worktree, event.anyway);
  if (!plan) {
    d->error = fmt::format("{}{}", tr("Error: ", "Error: "), plan.error().text());
    // Delete anyway is offered for a Scripts failure, or for a Teardown failure that carries a
    // code. Any other failure sets the flag back to false, which also withdraws an earlier offer.
    d->offer_anyway = plan.error().kind == session::SessionErrorKind::Scripts ||
                      (plan.error().kind == session::SessionErrorKind::Teardown && plan.error().code.has_value());
    return;
  }
  d->error.reset();
  // The session is detached before the job starts, so the app has let go of it by the time the
  // removal runs.
  detach(d->id);
  // The task captures its own copy of the plan, because it outlives this call and `plan->session`
  // is still read below.
  auto job = platform::window::task::Task<std::expected<void, session::SessionError>>::spawn(
      "remove", [removal = *plan] { return removal.run(); });
  if (!job) {
    app_log::line(applog::Level::Error, fmt::format("Error: could not delete the session: {}", job.error().text()));
    d->error = fmt::format(fmt::runtime(tr("Error: could not delete the session: {}", "Error: no se pudo borrar la sesión: {}")),
                           job.error().text());
    return;
  }
  const std::string id = d->id;
  app_log::line(applog::Level::Info, fmt::format("Session deleted: {}", plan->session.tmux_name));
  // The state is written only when the store did remove the session. A failure of either is
  // reported and the steps below go on, since the removal job is already running.
  if (auto removed = store.remove_session(id); !removed) {
    report(fmt::format(fmt::runtime(tr("Could not remove the session: {}", "No se pudo quitar la sesión: {}")),
                       removed.error().text()));
  } else if (auto written = store.write_state(true); !written) {
    report(fmt::format(fmt::runtime(tr("Could not save the state: {}", "No se pudo guardar el estado: {}")),
                       written.error().text()));
  }
  forget_session(id);
  // The editor's file of the deleted session goes with it, unsaved text too
  // (the dialog said so).
  if (editor && editor->owner() == id) {
    editor_ask.reset();
    editor.reset();
  }
  // The entry keeps the job together with the session it removes. While the list has entries,
  // `store_jobs` counts a removal as running.
  removals_.push_back({std::move(*job), plan->session, event.remove_worktree});
  dialog.reset();
}

// What the status reports said of the session goes too, so nothing (a
// notification, the notch's feed, a room's count) acts on it any more.
void Workspace::forget_session(const std::string& id) {
  detach(id);
  tables_changed(std::vector{id});
  statuses.erase(id);
  agent_states.erase(id);
  agent_halts.erase(id);
  branch_changes.erase(id);
  // Must come after the erase from `agent_states`, so the wait clock sees the states without this
  // session. `clock` replaces the steady clock when it is set.
  wait_clock->observe(agent_states, clock ? clock() : std::chrono::steady_clock::now());
  lookup_failures.erase(id);
  open_errors.erase(id);
  titles.erase(id);
  // The selection is cleared only if it was this session; another selected session stays selected.
  if (selected_id == id) selected_id.reset();
}

// Works on the selected session and does nothing without one. The id is copied into the dialog, so
// a later change of selection does not change what gets relaunched.
void Workspace::ask_force_reload() {
  if (dialog || !selected_id) return;
  const Session* s = store.session(*selected_id);
  if (!s) return;
  dialog = ForceReloadDialog{.id = s->id, .name = titles::display_name(*s, titles)};
}

void Workspace::apply_force_reload() {
  auto* d = dialog ? std::get_if<ForceReloadDialog>(&*dialog) : nullptr;
  if (!d) return;
  // Has two layers of answer: no value is a failure with its own text, and a value of false means
  // the relaunch did not start, for which `opening_refusal` gives the reason. Only true closes the
  // dialog.
  const auto started = start_relaunch(d->id);
  if (!started) {
    d->error = started.error();
    return;
  }
  if (!*started) {
    d->error = opening_refusal();
    return;
  }
  dialog.reset();
}

// One rule for the sidebar and the office: the room's own targets.
std::vector<std::string> Workspace::room_targets(const std::string& project_id, bool resume) const {
  for (const office_view::Room& room : office_view::rooms(office_view()))
    if (room.project->id == project_id)
      return resume ? office_view::resume_targets(room.desks) : office_view::interrupt_targets(room.desks);
  // A project without a room has no targets, and `ask_room` then opens no dialog.
  return {};
}

void Workspace::ask_room(const std::string& project_id, bool resume) {
  if (dialog) return;
  const tarnwick_core::model::Project* project = nullptr;
  for (const auto& p : store.state.projects) {
    if (p.id == project_id) project = &p;
  }
  if (!project) return;
  RoomDialog d{.project_id = project_id, .resume = resume};
  // The count serves only the question's wording and the test for an empty room. The ids are not
  // kept, since `apply_room_confirm` asks for them again.
  const std::size_t n = room_targets(project_id, resume).size();
  if (n == 0) return;
  if (resume) {
    d.text.title = fmt::format(fmt::runtime(tr("Resume the sessions of {}?", "¿Reanudar las sesiones de {}?")), project->name);
    d.text.body = fmt::format(fmt::runtime(tr("{} sessions open and their agents start.",
                                              "Se abren {} sesiones y arrancan sus agentes.")), n);
  } else {
    d.text.title = fmt::format(fmt::runtime(tr("Interrupt the agents of {}?", "¿Interrumpir los agentes de {}?")), project->name);
    d.text.body = fmt::format(fmt::runtime(tr("tarnwick sends Escape to {} working agents. The sessions stay open.",
                                              "tarnwick envía Escape a {} agentes que trabajan. Las sesiones siguen abiertas.")),
                              n);
  }
  d.text.key = "office_room";
  d.text.confirm = str(tr("Confirm", "Confirmar"));
  dialog = std::move(d);
}

void Workspace::apply_room_confirm() {
  auto* d = dialog ? std::get_if<RoomDialog>(&*dialog) : nullptr;
  if (!d) return;
  // Moved out first because the reset destroys the dialog `d` points into, while the project id
  // and the direction are still needed.
  const RoomDialog room = std::move(*d);
  dialog.reset();
  // The room as it is now: sessions may have started, stopped or gone
  // while the question was open.
  const std::vector<std::string> ids = room_targets(room.project_id, room.resume);
  if (room.resume) {
    for (const std::string& id : ids) request_open(id);
    return;
  }
  std::vector<std::pair<std::string, std::string>> names;
  for (const std::string& id : ids) {
    // The job gets copies of the display and tmux names, so it has no need to read the store while
    // the app may change it. An id that is no longer in the store is skipped.
    if (const Session* s = store.session(id)) names.emplace_back(titles::display_name(*s, titles), s->tmux_name);
  }
  // The interrupt runs as a side job so that the interface does not wait for it. The dialog is
  // already closed here, so a failed start goes to `report` and not into the dialog.
  auto job = SideJob::spawn("room-interrupt", [names = std::move(names)] { return session::interrupt_sessions(names); });
  if (!job) {
    report(fmt::format(fmt::runtime(tr("Could not interrupt: {}", "No se pudo interrumpir: {}")), job.error().text()));
    return;
  }
  side_jobs_.push_back(std::move(*job));
}

void Workspace::ask_rename(const std::string& id) {
  if (dialog) return;
  const Session* s = store.session(id);
  if (!s) return;
  // The field starts with the name the user sees, which `display_name` works out from the session
  // and the titles.
  dialog = RenameDialog{.id = s->id, .name = titles::display_name(*s, titles)};
}

void Workspace::apply_rename() {
  auto* d = dialog ? std::get_if<RenameDialog>(&*dialog) : nullptr;
  if (!d) return;
  // A blank name (Enter in an empty field) keeps the dialog without a word.
  if (d->name.find_first_not_of(" \t\r\n") == std::string::npos) return;
  // The text goes to `rename` as typed; the blank test above trims nothing. On failure the dialog
  // stays open with the user's text and the reason.
  if (auto renamed = session::rename(store, d->id, d->name); !renamed) {
    app_log::line(applog::Level::Error, fmt::format("Could not rename the session: {}", renamed.error().text()));
    d->error = fmt::format(fmt::runtime(tr("Could not rename the session: {}", "No se pudo renombrar la sesión: {}")),
                           renamed.error().text());
    return;
  }
  dialog.reset();
}

// Gathers which kinds of job are running now, for `store_job_refusal` to judge. The list is built
// anew at each call, so there is no flag to keep in step with the jobs.
StoreJobs Workspace::store_jobs() const {
  return StoreJobs{.switching = !switches_.empty(),
                   .removing = !removals_.empty(),
                   .importing = share_importing(),
                   .cloud = cloud_job.has_value() || fly.job.has_value(),
                   .scheduled = scheduled_ && scheduled_->runner.busy(),
                   .debate_step = debates_ && debates_->run && debates_->run->runner->busy()};
}

std::optional<std::string> Workspace::store_job_refusal() const { return app::store_job_refusal(store_jobs()); }

}  // namespace tarnwick::app
