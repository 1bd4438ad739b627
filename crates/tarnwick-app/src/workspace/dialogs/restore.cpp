// The Restore dialog's body, its listing job and the restore itself.

#include <tarnwick_app/workspace/dialogs/restore.hpp>

#include <fmt/format.h>
#include <imgui.h>

#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_core/store/applog.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/dialogs/look.hpp>
#include <tarnwick_app/workspace/dialogs/mode_chooser.hpp>
#include <tarnwick_app/workspace/sidebar/project_icons.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <platform/lang.hpp>
#include <platform/window/widgets.hpp>

namespace tarnwick::restore {
namespace {

using platform::lang::tr;
using tarnwick_core::store::BackupInfo;

// Compares against the ASCII digits, so the locale has no influence. An empty text passes, which
// is why format_stamp checks lengths before calling it.
bool digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

const BackupInfo* chosen(const RestoreDialog& d) {
  const auto* list = std::get_if<std::vector<BackupInfo>>(&d.list);
  if (!list || !d.selected || *d.selected >= list->size()) return nullptr;
  const BackupInfo& b = (*list)[*d.selected];
  return b.summary ? &b : nullptr;
}

// The primary button: the text colour as its fill, the background colour as its label.
bool primary_button(const std::string& label) {
  const theme::ThemeColors& c = theme::current();
  ImGui::PushStyleColor(ImGuiCol_Button, c.text.vec4());
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, c.text.vec4());
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, c.text.vec4());
  ImGui::PushStyleColor(ImGuiCol_Text, c.panel.vec4());
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6);
  // The click is kept in a variable so that the style var and the four colours are popped before
  // returning; the counts must match the pushes above.
  const bool clicked = platform::window::widgets::button(label.c_str());
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(4);
  return clicked;
}

// Draws the listing in one of four states. loading is tested first, because until the job answers
// d.list does not yet hold its result. Choosing a row or pressing Restore… changes d and returns
// no event; Cancel is the one event that leaves here.
std::optional<RestoreEvent> list_body(RestoreDialog& d) {
  const theme::ThemeColors& c = theme::current();
  if (d.loading) {
    ImGui::TextUnformatted(std::string(tr("Reading the backups…", "Leyendo los backups…")).c_str());
  } else if (const auto* failed = std::get_if<std::string>(&d.list)) {
    app::look::danger_text(*failed);
  } else if (const auto& list = std::get<std::vector<BackupInfo>>(d.list); list.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, c.text_muted.vec4());
    ImGui::TextUnformatted(std::string(tr("No backups yet. They are created when changes are saved.",
                                          "No hay backups todavía. Se crean al guardar cambios."))
                               .c_str());
    ImGui::PopStyleColor();
  } else {
    // One extra row of height is added, capped at 260. With rows 20 high, 3 backups give 80, and
    // from 12 backups on the child keeps 260 and scrolls.
    const float height = std::min(260.0f, ImGui::GetTextLineHeightWithSpacing() * float(list.size() + 1));
    ImGui::BeginChild("##backups", ImVec2(app::look::WIDTH, height));
    for (std::size_t i = 0; i < list.size(); ++i) {
      const BackupInfo& b = list[i];
      // The part after ### alone forms the ImGui id, so the rows would share one id without the
      // index pushed here.
      ImGui::PushID(int(i));
      if (b.summary) {
        const std::string row = fmt::format(fmt::runtime(tr("{} · {} projects · {} sessions", "{} · {} proyectos · {} sesiones")),
                                            format_stamp(b.stamp), b.summary->projects, b.summary->sessions);
        if (ImGui::Selectable(fmt::format("{}###backup", row).c_str(), d.selected == i)) d.selected = i;
      } else {
        // An unreadable backup is drawn as plain text, not as a selectable row, so it cannot be
        // picked.
        app::look::danger_text(fmt::format(fmt::runtime(tr("{} · unreadable: {}", "{} · ilegible: {}")),
                                           format_stamp(b.stamp), b.summary.error()));
      }
      ImGui::PopID();
    }
    ImGui::EndChild();
  }
  if (d.error) app::look::danger_text(*d.error);
  ImGui::Dummy(ImVec2(0, app::look::GAP));
  const bool cancel = platform::window::widgets::button(fmt::format("{}###restore-cancel", tr("Cancel", "Cancelar")).c_str());
  ImGui::SameLine();
  ImGui::BeginDisabled(chosen(d) == nullptr);
  if (primary_button(fmt::format("{}###restore-next", tr("Restore…", "Restaurar…")))) d.confirming = true;
  ImGui::EndDisabled();
  // Returned after the last widget, so the whole body is drawn and BeginDisabled has its matching
  // end.
  if (cancel) return RestoreEvent{RestoreEvent::Kind::Cancel, {}};
  return std::nullopt;
}

// Second page of the dialog, for the backup picked in list_body. If that choice no longer
// resolves, it switches back to the list for the next frame instead of drawing.
std::optional<RestoreEvent> confirm_body(RestoreDialog& d) {
  const BackupInfo* b = chosen(d);
  if (!b) {
    d.confirming = false;
    return std::nullopt;
  }
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + app::look::WIDTH);
  ImGui::TextUnformatted(
      fmt::format(fmt::runtime(tr("The current state is replaced by the backup from {}. A copy of the current state is saved "
                                  "first as a new backup.",
                                  "El estado actual se reemplaza por el backup del {}. Antes se guarda una copia del estado "
                                  "actual como backup nuevo.")),
                  format_stamp(b->stamp))
          .c_str());
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0, 6));
  app::look::small_muted(std::string(tr("The tmux sessions stay alive even if they are no longer in the backup.",
                                        "Las sesiones tmux siguen vivas aunque ya no estén en el backup.")));
  if (d.error) app::look::danger_text(*d.error);
  if (d.restoring) app::look::small_muted(std::string(tr("Restoring the backup…", "Restaurando el backup…")));
  ImGui::Dummy(ImVec2(0, app::look::GAP));
  // Both buttons are disabled while a restore runs, and the early return below keeps the page from
  // giving an event in that time.
  ImGui::BeginDisabled(d.restoring.has_value());
  const bool back = platform::window::widgets::button(fmt::format("{}###restore-back", tr("Back", "Volver")).c_str());
  ImGui::SameLine();
  const bool restore = app::look::danger_button(fmt::format("{}###restore-confirm", tr("Restore", "Restaurar")));
  ImGui::EndDisabled();
  if (d.restoring) return std::nullopt;
  if (back) {
    d.confirming = false;
    // The error belongs to the attempt being left; list_body draws the same field and would
    // otherwise still show it.
    d.error.reset();
  }
  if (restore) return RestoreEvent{RestoreEvent::Kind::Restore, b->path};
  return std::nullopt;
}

}  // namespace

// Reads the part before the first hyphen as eight digits, a T and at least six digits; anything
// after those six is ignored. Time digits 040506 become 04:05:06. A name of another shape, such as
// notes-1, comes back unchanged, so a row still has a label.
std::string format_stamp(std::string_view name) {
  const std::string_view part = name.substr(0, name.find('-'));
  const std::size_t t = part.find('T');
  // A T at index 8 guarantees eight characters before it and makes substr(9) valid even when
  // nothing follows.
  if (t != 8 || !digits(part.substr(0, 8))) return std::string(name);
  const std::string_view time = part.substr(9);
  if (time.size() < 6 || !digits(time.substr(0, 6))) return std::string(name);
  return fmt::format("{}-{}-{} {}:{}:{} UTC", part.substr(0, 4), part.substr(4, 2), part.substr(6, 2), time.substr(0, 2),
                     time.substr(2, 2), time.substr(4, 2));
}

// Uses a Store of its own that gets just the path, so the job does not touch the Workspace's
// store. A failure is logged and returned as the text alternative of the listing, which list_body
// draws in place of the rows.
Listing list_backups(const std::filesystem::path& state_path) {
  tarnwick_core::store::Store store;
  store.path = state_path;
  auto listed = store.list_backups();
  if (listed) return std::move(*listed);
  app_log::line(tarnwick_core::applog::Level::Error, fmt::format("Could not read the backups: {}", listed.error().text()));
  return fmt::format(fmt::runtime(tr("Could not read the backups: {}", "No se pudieron leer los backups: {}")),
                     listed.error().text());
}

// Logs the failure in English and returns the translated text for the dialog. The returned text
// counts as already logged, so callers pass it on without logging it again.
std::string restore_failed(const std::string& error) {
  app_log::line(tarnwick_core::applog::Level::Error, fmt::format("Could not restore the backup: {}", error));
  return fmt::format(fmt::runtime(tr("Could not restore the backup: {}", "No se pudo restaurar el backup: {}")), error);
}

// Restores through a local Store and hands its state to the caller, without needing a Workspace.
// By contrast, read_for_restore just reads the backup and leaves adopting it to apply_restore.
Restored restore_unreadable(const std::filesystem::path& state_path, const std::filesystem::path& backup) {
  tarnwick_core::store::Store store{state_path, {}};
  if (auto restored = store.restore_backup(backup); !restored) return std::unexpected(restore_failed(restored.error().text()));
  app_log::line(tarnwick_core::applog::Level::Info, fmt::format("Backup restored: {}", backup.string()));
  return std::move(store.state);
}

Restored read_for_restore(const std::filesystem::path& state_path, const std::filesystem::path& backup) {
  auto read = tarnwick_core::store::Store::read_backup(state_path, backup);
  if (!read) return std::unexpected(restore_failed(read.error().text()));
  return std::move(*read);
}

std::variant<Restoring, Restored> start_restore(const std::filesystem::path& backup, std::function<Restored()> job) {
  // The job is passed without a move, so that it can still be called here when the task does not
  // start. The caller then gets the finished result instead of a Restoring and must handle both.
  auto started = platform::window::task::Task<Restored>::spawn("backup-restore", job);
  if (!started) return job();
  return Restoring{backup, std::move(*started)};
}

// There are three outcomes. An empty result means the job is still running; a finished job hands
// over its own answer, which may itself be a failure text; a task that failed as such is turned
// into the same kind of failure text.
std::optional<Restored> poll_restore(Restoring& restoring) {
  auto polled = restoring.job.poll();
  if (!polled) return std::nullopt;
  if (*polled) return std::move(**polled);
  return Restored(std::unexpected(restore_failed(polled->error().message)));
}

std::optional<RestoreEvent> show(RestoreDialog& d) {
  app::look::heading(std::string(tr("Restore a backup", "Restaurar un backup")));
  return d.confirming ? confirm_body(d) : list_body(d);
}

}  // namespace tarnwick::restore

namespace tarnwick::app {

using platform::lang::tr;

// The listing reads every backup file: it runs on a job, not in the frame.
void Workspace::ask_restore() {
  if (dialog) return;
  restore::RestoreDialog d;
  // The lambda holds a copy of the path, so the job does not read the Workspace from another
  // thread. If the task does not start, the listing is read right here, at the cost of blocking
  // this frame.
  auto job = platform::window::task::Task<restore::Listing>::spawn(
      "backup-list", [path = store.path] { return restore::list_backups(path); });
  if (job) d.loading = std::move(*job);
  else d.list = restore::list_backups(store.path);
  dialog = std::move(d);
}

// Runs one frame of the dialog: first collects finished jobs, then draws, then acts on the event.
// It returns false when no restore was in flight and the body asked for nothing, otherwise true.
bool Workspace::run_restore(restore::RestoreDialog& d) {
  if (d.loading) {
    if (auto polled = d.loading->poll()) {
      // A task failure is stored as the text alternative, so it is shown like a failed listing.
      d.list = *polled ? std::move(**polled) : restore::Listing(polled->error().text());
      d.loading.reset();
    }
  }
  // A restore in flight keeps the dialog, a close request included, until its job answers.
  if (d.restoring) {
    if (auto answered = restore::poll_restore(*d.restoring)) {
      // The path is copied and restoring cleared before apply_restore, which on success resets the
      // dialog. After a failure the cleared field enables the buttons again.
      const std::filesystem::path backup = d.restoring->backup;
      d.restoring.reset();
      apply_restore(backup, std::move(*answered));
    }
    // A successful restore has just emptied the dialog slot, so d may be drawn only if a
    // RestoreDialog is still there.
    if (dialog && std::holds_alternative<restore::RestoreDialog>(*dialog)) (void)restore::show(d);
    return true;
  }
  const auto event = restore::show(d);
  if (!event) return false;
  if (event->kind == restore::RestoreEvent::Kind::Cancel) {
    dialog.reset();
    return true;
  }
  begin_restore(event->path);
  return true;
}

// The backup is read on a job; the frame makes it the state once it is in.
void Workspace::begin_restore(const std::filesystem::path& backup) {
  // A second request while a restore is in flight is ignored, so two jobs cannot compete for the
  // same dialog.
  auto* d = dialog ? std::get_if<restore::RestoreDialog>(&*dialog) : nullptr;
  if (!d || d->restoring) return;
  d->error.reset();
  // The job captures copies of both paths and only reads; store changes later, in apply_restore on
  // the frame. When the task could not start, the result is already here and is applied at once.
  auto started =
      restore::start_restore(backup, [state = store.path, backup] { return restore::read_for_restore(state, backup); });
  if (auto* read = std::get_if<restore::Restored>(&started)) apply_restore(backup, std::move(*read));
  else d->restoring = std::move(std::get<restore::Restoring>(started));
}

// Shape: the backup's state made the current one and written (a failure
// stays in the dialog), log, forget what the restored state no longer
// holds, the view settings, close.
void Workspace::apply_restore(const std::filesystem::path& path, std::expected<tarnwick_core::store::State, std::string> read) {
  auto* d = dialog ? std::get_if<restore::RestoreDialog>(&*dialog) : nullptr;
  // Taken before adopt_backup replaces the settings, so that the end of the method can tell
  // whether the value changed.
  const auto tmux_status_before = store.state.settings.show_tmux_status;
  std::optional<std::string> failed;
  // A read error arrives as finished text already logged by restore_failed; a failure to adopt is
  // logged and worded here.
  if (!read) failed = std::move(read.error());
  else if (auto adopted = store.adopt_backup(std::move(*read)); !adopted) failed = restore::restore_failed(adopted.error().text());
  // Returning here skips the refresh of language, icons, sessions and zoom, and the dialog stays
  // open with the error.
  if (failed) {
    if (d) d->error = std::move(*failed);
    return;
  }
  app_log::line(tarnwick_core::applog::Level::Info, fmt::format("Backup restored: {}", path.string()));
  mode_view::apply_language(store.state.settings.language);
  project_icons = sidebar::project_icons(store.state.projects);
  // Ids are collected first and forgotten afterwards, so the loops do not walk maps that the
  // forget calls may change. An id found in both titles and statuses is listed twice, so
  // forgetting it has to work a second time.
  std::vector<std::string> gone;
  for (const auto& [id, title] : titles) {
    if (!store.session(id)) gone.push_back(id);
  }
  for (const auto* map : {&open_errors, &lookup_failures}) {
    for (const auto& [id, text] : *map) {
      if (!store.session(id)) gone.push_back(id);
    }
  }
  for (const auto& [id, status] : statuses) {
    if (!store.session(id)) gone.push_back(id);
  }
  // The selected session may appear in none of the maps above, so it is checked on its own.
  if (selected_id && !store.session(*selected_id)) gone.push_back(*selected_id);
  for (const std::string& id : gone) {
    forget_session(id);
    forget_status(id);
  }
  apply_zoom(store.state.settings.zoom_percent);
  if (store.state.settings.show_tmux_status != tmux_status_before) apply_tmux_status();
  // Comes last because d points into the dialog and is invalid from here on.
  dialog.reset();
}

}  // namespace tarnwick::app
