// The dialog host: opening each variant of the one modal dialog, drawing it
// every frame inside the host's modal window, and applying what it reports
// (store writes, the removal, switch and interrupt jobs).

#include <fmt/format.h>
#include <imgui.h>

#include <cstdio>

#include <tarnwick_core/agent_cli.hpp>
#include <tarnwick_app/app_log.hpp>
#include <tarnwick_core/applog.hpp>
#include <platform/window/fonts.hpp>
#include <tarnwick_core/session/edit.hpp>
#include <tarnwick_core/session_lang.hpp>
#include <tarnwick_core/session/remove.hpp>
#include <tarnwick_app/theme.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/job_texts.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/session/worktree.hpp>
#include <platform/lang.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
namespace applog = tarnwick_core::applog;
namespace session = tarnwick_core::session;
using tarnwick_core::model::Agent;
using tarnwick_core::model::Session;

// Wrap width for headings, error text and the interrupt text. The modal resizes itself to its
// content, so without a wrap position a long name or error would stretch the window.
constexpr float WIDTH = 420;
constexpr float GAP = 12;

// ImGui::TextUnformatted is given a plain char pointer here, and a string_view does not promise a
// terminating zero; the copy provides one.
std::string str(std::string_view text) { return std::string(text); }

// A font of the current context's atlas, else the default one.
void push_font(ImFont* font) { ImGui::PushFont(font && font->ContainerAtlas == ImGui::GetIO().Fonts ? font : nullptr); }

// A button with a white label on the danger colour.
bool danger_button(const std::string& label) {
  // The same colour goes on the normal, hovered and active states, so the button does not change
  // under the mouse. The pop count below must match the four colours pushed, or the style leaks
  // into whatever is drawn next.
  const theme::ThemeColors& c = theme::current();
  ImGui::PushStyleColor(ImGuiCol_Button, c.danger.vec4());
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, c.danger.vec4());
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, c.danger.vec4());
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6);
  bool clicked = ImGui::Button(label.c_str());
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(4);
  return clicked;
}

// push_font pushes something even when the wanted font belongs to another atlas, so the PopFont
// here can be unconditional. The wrap position is window-local, hence the cursor's x plus WIDTH
// rather than WIDTH alone.
void heading(const std::string& text) {
  push_font(platform::window::fonts::current().heading);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + WIDTH);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopFont();
  ImGui::Dummy(ImVec2(0, GAP));
}

void danger_text(const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().danger.vec4());
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + WIDTH);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

}  // namespace

// Returns what was clicked in this frame, None in the frames between. ImGui shows only the text
// before "###" and derives the widget's identity from the rest, so a change of language does not
// turn it into a different button. While save_enabled is false, Save is drawn but cannot be
// clicked; Cancel still works.
RowButton dialog_buttons(bool save_enabled) {
  RowButton clicked = RowButton::None;
  ImGui::BeginDisabled(!save_enabled);
  if (ImGui::Button(fmt::format("{}###row-save", tr("Save", "Guardar")).c_str())) clicked = RowButton::Save;
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (ImGui::Button(fmt::format("{}###row-cancel", tr("Cancel", "Cancelar")).c_str())) clicked = RowButton::Cancel;
  return clicked;
}

// Opens the popup whenever ImGui does not have it open, so callers only need to keep calling this
// while their dialog exists. Call end_modal only after a true result. The position is set every
// frame because the size follows the content: with a viewport centre of (600, 400) and a 480 by
// 200 window, the pivot of one half puts the top left corner at (360, 300).
bool begin_modal(const char* id) {
  if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  return ImGui::BeginPopupModal(id, nullptr,
                                ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize);
}

void end_modal() { ImGui::EndPopup(); }

// Reads the position and size of the current ImGui window, so it has to run between begin_modal
// and end_modal. The edges count as inside: for a window at x 360 that is 480 wide, a click at x
// 840 keeps the dialog and one at 841 asks to close it.
bool close_requested() {
  const ImVec2 min = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const bool outside = mouse.x < min.x || mouse.y < min.y || mouse.x > min.x + size.x || mouse.y > min.y + size.y;
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape)) || (ImGui::IsMouseClicked(0) && outside);
}

// Shape: title, what it does, worktree switch and path, error, buttons.
std::optional<DeleteEvent> show_delete(DeleteDialog& d) {
  // Draws the dialog and returns an event only in the frame of a click; the one thing it may
  // change in `d` is the worktree switch. Carrying out the event is left to apply_delete, which
  // writes `error` and `offer_anyway` back for the next frame.
  heading(fmt::format(fmt::runtime(tr("Delete «{}»", "Borrar «{}»")), d.name));
  ImGui::TextUnformatted(str(tr("This closes the session's tmux.", "Esto cierra el tmux de la sesión.")).c_str());
  if (d.worktree) {
    ImGui::Dummy(ImVec2(0, 6));
    new_session::toggle(d.remove_worktree,
                        tr("Also delete the worktree (the branch stays)", "Borrar también el worktree (la rama se queda)"));
    push_font(platform::window::fonts::current().small);
    ImGui::PushStyleColor(ImGuiCol_Text, theme::current().text_muted.vec4());
    ImGui::TextUnformatted(d.worktree->c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();
  }
  if (d.error) danger_text(*d.error);
  ImGui::Dummy(ImVec2(0, GAP));
  // Seen from left to right: Cancel, [Delete anyway], Delete.
  bool cancel = ImGui::Button(fmt::format("{}###delete-cancel", tr("Cancel", "Cancelar")).c_str());
  bool anyway = false;
  // Set by apply_delete after a refused plan, so the first attempt does not show this button.
  if (d.offer_anyway) {
    ImGui::SameLine();
    anyway = danger_button(fmt::format("{}###delete-anyway", tr("Delete anyway", "Borrar de todos modos")));
  }
  ImGui::SameLine();
  bool remove = danger_button(fmt::format("{}###delete-confirm", tr("Delete", "Borrar")));
  if (cancel) return DeleteEvent{DeleteEvent::Kind::Cancel};
  // ask_delete starts remove_worktree at true even for a session without a worktree. The test of
  // d.worktree turns that into false, so the event asks for a worktree's removal only when there
  // is one.
  if (remove || anyway) return DeleteEvent{DeleteEvent::Kind::Confirm, d.worktree && d.remove_worktree, anyway};
  return std::nullopt;
}

// Three answers: nullopt while nothing is clicked, false for Cancel, true for Interrupt. Callers
// must test the optional first and then its value.
std::optional<bool> show_interrupt(const InterruptDialog& d) {
  heading(fmt::format(fmt::runtime(tr("Interrupt the agents of «{}»", "Interrumpir los agentes de «{}»")), d.project_name));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + WIDTH);
  ImGui::TextUnformatted(fmt::format(fmt::runtime(tr("Escape is sent to {} sessions; their agents stop the current step.",
                                                     "Se envía Escape a {} sesiones; sus agentes detienen el paso en curso.")),
                                     d.ids.size())
                             .c_str());
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0, GAP));
  bool cancel = ImGui::Button(fmt::format("{}###interrupt-cancel", tr("Cancel", "Cancelar")).c_str());
  ImGui::SameLine();
  bool confirm = danger_button(fmt::format("{}###interrupt-confirm", tr("Interrupt", "Interrumpir")));
  if (cancel) return false;
  if (confirm) return true;
  return std::nullopt;
}

// Like the other ask methods, does nothing while another dialog is open or when the id is unknown,
// so an open dialog's edits are not overwritten. A session with no model set starts with an empty
// model field.
void Workspace::ask_model(const std::string& id) {
  if (dialog) return;
  const Session* s = store.session(id);
  if (!s) return;
  const auto& settings = store.state.settings;
  model_dialog::DialogState state;
  state.session_id = s->id;
  state.agent = s->agent;
  state.label = tarnwick_core::agent_cli::session_label(s->agent, s->custom_agent, settings.custom_agents);
  state.fields = {s->model.value_or(""), s->effort, s->provider};
  state.providers = settings.providers;
  dialog = std::move(state);
}

void Workspace::ask_scripts(const std::string& project_id) {
  if (dialog) return;
  for (const auto& project : store.state.projects) {
    if (project.id != project_id) continue;
    // Opening the dialog also starts loading from the project's folder; run_dialog polls that load
    // each frame. The fields below are filled from the stored scripts, and keep their defaults if
    // the project has none.
    scripts_dialog::ScriptsDialog d{scripts_dialog::RepoLoad::spawn(project.id, project.path), project.id, project.name};
    if (project.scripts) {
      d.setup = scripts_dialog::field_from(project.scripts->setup);
      d.teardown = scripts_dialog::field_from(project.scripts->teardown);
      d.run = scripts_dialog::field_from(project.scripts->run);
    }
    dialog = std::move(d);
    return;
  }
}

void Workspace::ask_delete(const std::string& id) {
  if (dialog) return;
  const Session* s = store.session(id);
  if (!s) return;
  DeleteDialog d{.id = s->id, .name = titles::display_name(*s, titles)};
  d.remove_worktree = true;
  if (s->worktree) {
    d.worktree = s->worktree->path.string();
    // Only the starting position of the switch: it is off when another session uses the same
    // worktree, so that deleting one of two sessions sharing a folder does not take the folder by
    // default.
    d.remove_worktree = !session::worktree_used_by_other(store.state, s->id, s->worktree->path);
  }
  dialog = std::move(d);
}

void Workspace::ask_interrupt(const std::string& project_id) {
  if (dialog) return;
  for (const auto& project : store.state.projects) {
    if (project.id != project_id) continue;
    InterruptDialog d{project.name, {}};
    for (const Session* s : store.sessions(project_id)) {
      // Remote sessions are left out, so the number shown can be lower than the project's session
      // count: five sessions with two remote ones give 3. Ids are kept rather than pointers,
      // because the store can change while the dialog is open.
      if (!s->remote) d.ids.push_back(s->id);
    }
    dialog = std::move(d);
    return;
  }
}

void Workspace::ask_switch(const std::string& id, Agent to, std::optional<std::string> custom_agent) {
  if (dialog) return;
  const Session* s = store.session(id);
  if (!s) return;
  const auto& agents = store.state.settings.custom_agents;
  SwitchDialog d{.session_id = s->id, .to = to, .custom_agent = std::move(custom_agent)};
  d.view.current = s->agent;
  d.view.current_label = tarnwick_core::agent_cli::session_label(s->agent, s->custom_agent, agents);
  // Reads d.custom_agent, not the parameter, which was moved from when `d` was built.
  d.view.new_label = tarnwick_core::agent_cli::session_label(to, d.custom_agent, agents);
  dialog = std::move(d);
}

// Shape: one modal window, the variant's body inside it, then its event applied.
void Workspace::run_dialog() {
  if (!dialog) return;
  if (auto* model = std::get_if<model_dialog::DialogState>(&*dialog)) {
    // The model dialog draws its own modal window.
    model_dialog::Shown shown = model_dialog::show(*model);
    // Save wins over a close in the same frame. apply_model_save closes the dialog itself on
    // success, so it can stay open with an error.
    if (shown.save) apply_model_save();
    else if (shown.cancel || shown.close) dialog.reset();
    return;
  }
  if (std::holds_alternative<new_session::NewSessionDialog>(*dialog)) {
    run_new_session_dialog();
    return;
  }
  if (std::holds_alternative<add_folder::AddFolderDialog>(*dialog)) return run_add_folder_dialog();
  // Handles the onboarding, guided and mode variants; the four that remain share the popup id
  // below.
  if (run_creation_dialog()) return;
  if (!begin_modal("###workspace-dialog")) return;
  bool close = close_requested();
  bool acted = false;
  if (auto* scripts = std::get_if<scripts_dialog::ScriptsDialog>(&*dialog)) {
    scripts->load.poll();
    // Looked up again each frame, so an approval stored by apply_scripts shows in the next frame
    // without reopening the dialog.
    std::optional<std::string> approved;
    for (const auto& project : store.state.projects) {
      if (project.id == scripts->project_id) approved = project.scripts_trust;
    }
    if (auto event = scripts_dialog::show(*scripts, approved)) {
      // Marks that an event was handled. The apply methods may reset `dialog`, which destroys the
      // variant that `scripts`, `remove`, `interrupt` and `change` point into, so these pointers
      // must not be used after the call.
      acted = true;
      apply_scripts(*event);
    }
  } else if (auto* remove = std::get_if<DeleteDialog>(&*dialog)) {
    if (auto event = show_delete(*remove)) {
      acted = true;
      apply_delete(*event);
    }
  } else if (auto* interrupt = std::get_if<InterruptDialog>(&*dialog)) {
    if (auto confirm = show_interrupt(*interrupt)) {
      acted = true;
      if (*confirm) apply_interrupt_confirm();
      else dialog.reset();
    }
  } else if (auto* change = std::get_if<SwitchDialog>(&*dialog)) {
    if (auto event = switch_agent::show(change->view)) {
      acted = true;
      if (*event == switch_agent::SwitchAgentEvent::Confirm) apply_switch_confirm();
      else dialog.reset();
    }
  }
  // An event takes priority over Escape or an outside click in the same frame: a delete that was
  // just refused keeps its dialog, with the error visible.
  if (!acted && close) dialog.reset();
  // Tests `dialog` rather than `acted`, since an event can leave the dialog open. The call acts on
  // the current popup, so it has to come before end_modal.
  if (!dialog) ImGui::CloseCurrentPopup();
  end_modal();
}

void Workspace::apply_model_save() {
  auto* d = dialog ? std::get_if<model_dialog::DialogState>(&*dialog) : nullptr;
  if (!d) return;
  auto model = model_dialog::checked(d->fields, d->agent);
  auto provider = model_dialog::checked_provider(d->fields.provider, d->agent);
  // A model or provider that does not pass its check leaves the dialog open and the store
  // untouched.
  if (!model || !provider) return;
  if (auto saved = session::set_model(store, d->session_id, model->first, model->second); !saved) {
    app_log::line(applog::Level::Error, fmt::format("Could not save the model: {}", saved.error().text()));
    d->error = fmt::format(fmt::runtime(tr("Could not save the model: {}", "No se pudo guardar el modelo: {}")),
                           saved.error().text());
    return;
  }
  // Two separate saves, model first. If this one fails the model is already stored, which is why
  // the message says so; pressing Save again repeats both.
  if (auto saved = session::set_provider(store, d->session_id, *provider); !saved) {
    app_log::line(applog::Level::Error, fmt::format("Could not save the provider: {}", saved.error().text()));
    d->error = fmt::format(fmt::runtime(tr("The model was saved, but not the provider: {}",
                                           "El modelo se guardó, pero el proveedor no: {}")),
                           saved.error().text());
    return;
  }
  dialog.reset();
}

void Workspace::apply_scripts(const scripts_dialog::ScriptsEvent& event) {
  auto* d = dialog ? std::get_if<scripts_dialog::ScriptsDialog>(&*dialog) : nullptr;
  if (!d) return;
  if (std::holds_alternative<scripts_dialog::Close>(event)) {
    dialog.reset();
    return;
  }
  std::expected<void, tarnwick_core::store::StoreError> saved;
  // Only Save closes the dialog. Approving or withdrawing approval keeps it open.
  bool closes = false;
  if (const auto* save = std::get_if<scripts_dialog::Save>(&event)) {
    saved = store.set_project_scripts(d->project_id, save->scripts);
    closes = true;
  } else if (const auto* approve = std::get_if<scripts_dialog::Approve>(&event)) {
    saved = store.set_project_scripts_trust(d->project_id, approve->hash);
  } else {
    // The remaining event withdraws the approval by storing no hash.
    saved = store.set_project_scripts_trust(d->project_id, std::nullopt);
  }
  if (!saved) {
    app_log::line(applog::Level::Error, fmt::format("Error: could not save the project scripts: {}", saved.error().text()));
    d->error = fmt::format(fmt::runtime(tr("Error: could not save the scripts: {}", "Error: no se pudieron guardar los scripts: {}")),
                           saved.error().text());
    return;
  }
  d->error.reset();
  // Copied because `d` points into `dialog`, and the reset below would destroy the string before
  // refresh_run reads it.
  const std::string project_id = d->project_id;
  if (closes) dialog.reset();
  refresh_run(project_id);
}

// Shape: plan (failure stays in the dialog), detach, job, log, store, forget, queue.
void Workspace::apply_delete(const DeleteEvent& event) {
  auto* d = dialog ? std::get_if<DeleteDialog>(&*dialog) : nullptr;
  if (!d) return;
  if (event.kind == DeleteEvent::Kind::Cancel) {
    dialog.reset();
    return;
  }
  // The plan is made before anything is detached, started or removed, so a refusal here leaves the
  // session as it was.
  auto plan = session::prepare_remove(store.state, d->id, event.remove_worktree, event.anyway);
  if (!plan) {
    d->error = fmt::format("{}{}", tr("Error: ", "Error: "), plan.error().text());
    // "Delete anyway" is offered for a scripts error, or for a teardown error that carries a code.
    // A teardown error with no code shows its text but not the button, as do the other kinds. A
    // retry that fails differently can take the button away again.
    d->offer_anyway = plan.error().kind == session::SessionErrorKind::Scripts ||
                      (plan.error().kind == session::SessionErrorKind::Teardown && plan.error().code.has_value());
    return;
  }
  d->error.reset();
  detach(d->id);
  // The job gets its own copy of the plan, so plan->session can still be used below for the log
  // and the queue while the job runs on another thread.
  auto job = platform::window::task::Task<std::expected<void, session::SessionError>>::spawn("remove", [removal = *plan] { return removal.run(); });
  if (!job) {
    app_log::line(applog::Level::Error, fmt::format("Error: could not delete the session: {}", job.error().text()));
    d->error = fmt::format(fmt::runtime(tr("Error: could not delete the session: {}", "Error: no se pudo borrar la sesión: {}")),
                           job.error().text());
    return;
  }
  const std::string id = d->id;
  app_log::line(applog::Level::Info, fmt::format("Session deleted: {}", plan->session.tmux_name));
  // The record goes as soon as the job has started, without waiting for its result. A failure here
  // is only reported: the job is already running, so the session is still forgotten and the job
  // still queued. The state is written only if the record was removed.
  if (auto removed = store.remove_session(id); !removed) {
    report(fmt::format(fmt::runtime(tr("Could not remove the session: {}", "No se pudo quitar la sesión: {}")),
                       removed.error().text()));
  } else if (auto written = store.write_state(true); !written) {
    report(fmt::format(fmt::runtime(tr("Could not save the state: {}", "No se pudo guardar el estado: {}")),
                       written.error().text()));
  }
  forget_session(id);
  removals_.push_back({std::move(*job), plan->session, event.remove_worktree});
  dialog.reset();
}

// Drops what the window keeps per session outside the store. The selection is cleared only if it
// was this session; no other one is selected in its place.
void Workspace::forget_session(const std::string& id) {
  detach(id);
  lookup_failures.erase(id);
  open_errors.erase(id);
  titles.erase(id);
  if (selected_id == id) selected_id.reset();
}

void Workspace::apply_switch_confirm() {
  auto* d = dialog ? std::get_if<SwitchDialog>(&*dialog) : nullptr;
  if (!d) return;
  if (!env) {
    d->view.extra = fmt::format("{}{}", tr("Error: ", "Error: "),
                                session::SessionError::of(session::SessionErrorKind::NoHomeDir).text());
    return;
  }
  session::SwitchRequest request{.session_id = d->session_id, .to = d->to, .custom_agent = d->custom_agent};
  // Until detection has produced a result, the request keeps its default lists.
  if (detected) {
    request.installed = detected->kinds;
    request.custom_agents = detected->custom_ids;
  }
  auto job = session_jobs::start_switch(store, *env, std::move(request), *key_reader);
  if (!job) {
    d->view.extra = start_failure(job.error());
    return;
  }
  // Detached only once the job has started, so a failed start leaves the session attached and the
  // error in the dialog. apply_delete does it the other way round, detaching before its job.
  detach(d->session_id);
  switches_.push_back({std::move(*job), d->session_id});
  dialog.reset();
}

void Workspace::apply_interrupt_confirm() {
  auto* d = dialog ? std::get_if<InterruptDialog>(&*dialog) : nullptr;
  if (!d) return;
  std::vector<std::pair<std::string, std::string>> names;
  for (const std::string& id : d->ids) {
    // Looks each id up again, because a session may have gone since the dialog opened; missing
    // ones are skipped. The job receives plain names and so does not need the store.
    if (const Session* s = store.session(id)) names.emplace_back(titles::display_name(*s, titles), s->tmux_name);
  }
  // `d` is invalid from here on. With the dialog closed before the job starts, a failed start has
  // to go through report instead of a dialog error.
  dialog.reset();
  auto job = SideJob::spawn("room-interrupt", [names = std::move(names)] { return session::interrupt_sessions(names); });
  if (!job) {
    report(fmt::format(fmt::runtime(tr("Could not interrupt: {}", "No se pudo interrumpir: {}")), job.error().text()));
    return;
  }
  side_jobs_.push_back(std::move(*job));
}

}  // namespace tarnwick::app
