/*
 * Edits a copy of a session's computer-control set and stores it on Save. `ask_control` copies the
 * set into the dialog, `run_control_dialog` lets the contents change that copy in each frame, and
 * `save_control` writes it back. The store is therefore untouched until Save, and Cancel only has
 * to drop the dialog.
 */
#include <tarnwick_app/workspace/dialogs/control_dialog.hpp>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <tarnwick_app/control/control_ui.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/lang/lang.hpp>
#include <tarnwick_core/session/edit.hpp>

namespace tarnwick::app {

using platform::lang::tr;

void ask_control(Workspace& ws, const std::string& session_id) {
  if (ws.dialog) return;
  const auto* s = ws.store.session(session_id);
  if (!s) return;
  ws.dialog = ControlDialog{.perms = {}, .session_id = s->id, .error = std::nullopt, .control = s->control, .agent = s->agent};
}

// Shape: the contents and their answer; Cancel or a close wins over Save.
bool run_control_dialog(Workspace& ws, ControlDialog& d, bool close) {
  const control_ui::DialogAnswer answer = control_ui::show_dialog(d.agent, d.control, d.perms, d.error);
  if (answer.cancel || close) {
    ws.dialog.reset();
    return true;
  }
  if (!answer.save) return false;
  (void)save_control(ws, d);
  return true;
}

bool save_control(Workspace& ws, ControlDialog& d) {
  auto saved = tarnwick_core::session::set_control(ws.store, d.session_id, control_ui::to_save(d.control, d.agent));
  if (saved) {
    ws.dialog.reset();
    return true;
  }
  {
    // The guard makes the error text English for the log alone. It must end with this block, so
    // that the dialog's message below is worded again in the user's language.
    tarnwick_core::lang::OverrideGuard english(tarnwick_core::lang::Lang::En);
    app_log::error(fmt::format("Could not save the computer control: {}", saved.error().text()));
  }
  d.error = fmt::format(fmt::runtime(tr("Could not save the computer control: {}", "No se pudo guardar el control del computador: {}")),
                        saved.error().text());
  return false;
}

}  // namespace tarnwick::app
