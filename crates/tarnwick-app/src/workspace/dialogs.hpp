#pragma once
// The Workspace's one modal dialog: its 25 variants in their fixed order,
// the host's table of how each is drawn and closed, the common Save/Cancel
// row, and the small confirmation payloads that have no module of their own.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tarnwick_core/model/model.hpp>
#include <tarnwick_app/control/control_ui.hpp>
#include <tarnwick_app/session/model_dialog.hpp>
#include <tarnwick_app/session/new_session.hpp>
#include <tarnwick_app/session/scripts_dialog.hpp>
#include <tarnwick_app/session/switch_agent_dialog.hpp>
#include <tarnwick_app/workspace/dialogs/build_cache.hpp>
#include <tarnwick_app/workspace/dialogs/creation.hpp>
#include <tarnwick_app/workspace/dialogs/conversations.hpp>
#include <tarnwick_app/workspace/dialogs/modal.hpp>
#include <tarnwick_app/workspace/dialogs/restore.hpp>
#include <tarnwick_app/workspace/palette.hpp>

namespace tarnwick::app {

/// The delete confirmation of one session.
struct DeleteDialog {
  std::string id;
  std::string name;                     ///< display name, in the title
  std::optional<std::string> worktree;  ///< the worktree's path, when the session has one
  std::optional<std::string> error;     ///< a refusal or failure, in the danger colour
  /// The editor's file of this session, when it holds unsaved changes.
  std::optional<std::string> unsaved_file;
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

/// The force-reload confirmation of one session.
struct ForceReloadDialog {
  std::string id;
  std::string name;                  ///< display name, in the title and the text
  std::optional<std::string> error;  ///< a refusal or failure, in the danger colour
  bool operator==(const ForceReloadDialog&) const = default;
};

/// The title, text and confirm label of a confirmation.
struct ConfirmText {
  std::string title;
  std::string body;
  std::string key;  ///< the confirmation's window identity
  std::string confirm;
  bool operator==(const ConfirmText&) const = default;
};

/// The confirmation before the sessions of a project are opened again
/// (resume) or their agents interrupted.
struct RoomDialog {
  std::string project_id;
  ConfirmText text;
  bool resume = false;  ///< the targets are the room's as the dialog is confirmed
  bool operator==(const RoomDialog&) const = default;
};

/// The rename of one session: the edited name and a failure.
struct RenameDialog {
  std::string id;
  std::string name;
  std::optional<std::string> error;
  bool operator==(const RenameDialog&) const = default;
};

/// The confirmation of an agent switch and what the job is to do.
struct SwitchDialog {
  std::string session_id;
  tarnwick_core::model::Agent to = tarnwick_core::model::Agent::Codex;
  std::optional<std::string> custom_agent;  ///< with `to` Custom
  switch_agent::SwitchAgentDialog view;
};

/// Sending "/compact" to a session's agent.
struct CompactDialog {
  std::string session_id;
  std::string name;
  std::optional<std::string> error;
};
/// Sending "/context" to a session's agent.
struct ContextDialog {
  std::string session_id;
  std::string name;
  std::optional<std::string> error;
};
/// A session's computer-control set: the grants read for this opening, the
/// session, the last saving error, the set being edited and the agent kind.
struct ControlDialog {
  control_ui::Perms perms;
  std::string session_id;
  std::optional<std::string> error;
  tarnwick_core::control::ControlSet control;
  tarnwick_core::model::Agent agent = tarnwick_core::model::Agent::ClaudeCode;
};
/// The offer to review a plan in a debate.
struct DebatePromptDialog {
  std::string session_id;
  std::string plan_path;  ///< relative to the session's folder
  std::vector<tarnwick_core::model::Agent> reviewers;
  std::string text;       ///< "Plan ready. Debate with …?"
};
/// The state backups and the chosen one.
using RestoreDialog = restore::RestoreDialog;

/// The dialog slot's variants, in their fixed order (a named type, so the
/// Workspace's header can declare it without this header). `kind()` names
/// the variant held.
struct Dialog
    : std::variant<new_session::NewSessionDialog, GuidedNewDialog, OnboardingDialog, ModeChooserDialog, DeleteDialog,
                   SettingsDialog, CloudLoginDialog, ForceReloadDialog, BuildCacheDialog, RestoreDialog, BackupsDialog,
                   CompactDialog, ContextDialog, AddFolderDialog, RenameDialog, model_dialog::DialogState,
                   ControlDialog, SwitchDialog, CloudSendDialog, BringBackDialog, RoomDialog, ResumePickerDialog,
                   DebatePromptDialog, scripts_dialog::ScriptsDialog, palette::Palette> {
  using variant::variant;
  enum Kind : std::uint8_t {
    NewSession, GuidedNew, Onboarding, ModeChooser, Delete, Settings, CloudLogin, ForceReload, BuildCache,
    Restore, Backups, Compact, Context, AddFolder, Rename, Model, Control, SwitchAgent, CloudSend,
    CloudBringBack, Room, ResumePicker, DebatePrompt, Scripts, Palette,
  };
  Kind kind() const { return Kind(index()); }
};

/// How Escape and a click on the backdrop act on a dialog.
enum class CloseRule : std::uint8_t {
  Cancel,         ///< as the dialog's Cancel, when its body reported nothing in that frame
  CancelUnlessBusy,  ///< the same, unless the dialog waits for its creation job
  Ignore,         ///< never
};

/// One row of the host's table.
struct DialogRow {
  Dialog::Kind kind;
  std::string_view name;  ///< the modal window's identity
  CloseRule close;
  bool own_window;        ///< the variant draws its own modal window and applies the close rule itself
};

/// The host's table, in variant order.
extern const std::array<DialogRow, std::variant_size_v<Dialog::variant>> DIALOGS;

/// Which button of the common row was clicked in this frame.
enum class RowButton { None, Save, Cancel };

/// Draws "Save" and "Cancel" side by side; Save is greyed out when `save_enabled` is false.
RowButton dialog_buttons(bool save_enabled = true);

/// The delete body: title, what it does, the worktree switch and path, the
/// error, and Cancel / [Delete anyway] / Delete. Cancel wins over Delete in
/// the same frame.
std::optional<DeleteEvent> show_delete(DeleteDialog& dialog);

/// The force-reload body: true on Relaunch, false on Cancel, nothing otherwise.
std::optional<bool> show_force_reload(const ForceReloadDialog& dialog);

/// A confirmation body (the room's): true on confirm, false on cancel, nothing otherwise.
std::optional<bool> show_confirm(const ConfirmText& text);

/// What the rename body reports in one frame.
struct RenameShown {
  bool submit = false;  ///< Save, or Enter in the field
  bool cancel = false;
};
/// The rename body: the title, the name field (focused), the error, Cancel and Save.
RenameShown show_rename(RenameDialog& dialog);

}  // namespace tarnwick::app
