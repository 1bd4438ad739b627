#pragma once
// The Workspace's one modal dialog: its variants (model and provider,
// repository scripts, delete confirmation, interrupt confirmation, agent
// switch, new session), the common Save/Cancel row, and the bodies of the two
// confirmations that have no module of their own.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tarnwick_core/model/model.hpp>
#include <tarnwick_app/model_dialog.hpp>
#include <tarnwick_app/new_session.hpp>
#include <tarnwick_app/scripts_dialog.hpp>
#include <tarnwick_app/switch_agent_dialog.hpp>
#include <tarnwick_app/workspace/dialogs/add_folder.hpp>
#include <tarnwick_app/workspace/dialogs/guided.hpp>
#include <tarnwick_app/workspace/dialogs/mode_chooser.hpp>
#include <tarnwick_app/workspace/dialogs/onboarding.hpp>

namespace tarnwick::app {

/// The delete confirmation of one session.
struct DeleteDialog {
  std::string id;
  std::string name;                     ///< display name, in the title
  std::optional<std::string> worktree;  ///< the worktree's path, when the session has one
  std::optional<std::string> error;     ///< a refusal or failure, in the danger colour
  bool remove_worktree = false;         ///< the "also delete the worktree" switch
  bool offer_anyway = false;            ///< show "Delete anyway" (after a scripts failure)
  bool operator==(const DeleteDialog&) const = default;
};

/// What the delete body reports.
struct DeleteEvent {
  enum class Kind { Confirm, Cancel };
  Kind kind = Kind::Cancel;
  bool remove_worktree = false;
  bool anyway = false;  ///< passed on as the skip-teardown flag
  bool operator==(const DeleteEvent&) const = default;
};

/// The confirmation before every agent of a project is interrupted (Escape).
struct InterruptDialog {
  std::string project_name;
  std::vector<std::string> ids;  ///< the sessions chosen when the dialog opened
  bool operator==(const InterruptDialog&) const = default;
};

/// The confirmation of an agent switch and what the job is to do.
struct SwitchDialog {
  std::string session_id;
  tarnwick_core::model::Agent to = tarnwick_core::model::Agent::Codex;
  std::optional<std::string> custom_agent;  ///< with `to` Custom
  switch_agent::SwitchAgentDialog view;
};

/// The dialog slot's variants (a named type, so the Workspace's header can
/// declare it without this header).
struct Dialog : std::variant<model_dialog::DialogState, scripts_dialog::ScriptsDialog, DeleteDialog, InterruptDialog,
                             SwitchDialog, new_session::NewSessionDialog, add_folder::AddFolderDialog,
                             onboarding_view::OnboardingDialog, mode_view::ModeChooser, guided_new::GuidedNewForm> {
  using variant::variant;
};

/// Which button of the common row was clicked in this frame.
enum class RowButton { None, Save, Cancel };

/// Draws "Save" and "Cancel" side by side; Save is greyed out when `save_enabled` is false.
RowButton dialog_buttons(bool save_enabled = true);

/// The delete body: title, what it does, the worktree switch and path, the
/// error, and Cancel / [Delete anyway] / Delete. Cancel wins over Delete in
/// the same frame.
std::optional<DeleteEvent> show_delete(DeleteDialog& dialog);

/// The interrupt body: true on confirm, false on cancel, nothing otherwise.
std::optional<bool> show_interrupt(const InterruptDialog& dialog);

/// Begins the host's modal window for the dialog; false when it is not
/// drawn this frame. Pair a true result with `end_modal`.
bool begin_modal(const char* id);
/// Ends the modal window begun by `begin_modal`.
void end_modal();
/// Escape, or a click outside the current window, in this frame.
bool close_requested();

}  // namespace tarnwick::app
