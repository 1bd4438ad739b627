#pragma once
// The cloud transfer, conversation and backup dialogs as the dialog host
// knows them: their payloads and the one function per dialog that draws it
// and applies what it reports. The bodies live beside their subsystems.

#include <memory>
#include <optional>
#include <string>

#include <platform/window/task.hpp>
#include <tarnwick_app/session/session_jobs.hpp>
#include <tarnwick_app/settings/settings_dialog.hpp>
#include <tarnwick_app/workspace/dialogs/snapshot_dialog.hpp>
#include <tarnwick_app/workspace/views/resume_picker.hpp>

namespace tarnwick::terminal {
class Terminals;
}

namespace tarnwick::app {

class Workspace;

/// Signing in to Claude on a cloud machine; Escape and the backdrop do not close it.
struct CloudLoginDialog {
  std::string host_id;
  std::optional<std::string> message;
  std::shared_ptr<settings_dialog::SettingsDialog> settings;  ///< the settings dialog it was opened over, given back on close
  bool started = false;  ///< its terminal was started (or could not be: `message`)
};

/// Sending a session to a cloud machine.
struct CloudSendDialog {
  std::string session_id;
  std::size_t selected = 0;  ///< index into the settings' cloud hosts
  std::optional<std::string> error;
};

/// Bringing a session back from its cloud machine.
struct BringBackDialog {
  std::string session_id;
  bool delete_remote = false;
  std::optional<std::string> error;
};

/// The conversations of a project to resume: the picker, and the job
/// creating the session that resumes the chosen one (the picker is busy
/// while it runs).
struct ResumePickerDialog {
  resume_picker::ResumePicker picker;
  std::optional<platform::window::task::Task<session_jobs::CreatedResult>> create;
};

/// A session's backups and their restore.
using BackupsDialog = snapshot_dialog::SnapshotDialog;

// The same contract as the creation dialogs' functions (creation.hpp).

/// The cloud login terminal: `claude auth login` over ssh on the host, in a
/// pane of `terminals` started in the dialog's first frame.
bool run_cloud_login(Workspace& ws, CloudLoginDialog& dialog, terminal::Terminals* terminals);
/// The send-to-cloud choice; `close` (Escape, backdrop) cancels it.
bool run_cloud_send(Workspace& ws, CloudSendDialog& dialog, bool close);
/// The bring-back confirmation; `close` cancels it.
bool run_bring_back(Workspace& ws, BringBackDialog& dialog, bool close);
/// The resume picker, in its own modal window: its jobs taken, then the
/// user's choice applied. True when it reported an event.
bool run_resume_picker(Workspace& ws, ResumePickerDialog& dialog);
/// The picker's event: Cancel closes it, Select closes it and selects the
/// session, Resume starts creating the session (an error stays in the picker).
void apply_resume(Workspace& ws, ResumePickerDialog& dialog, const resume_picker::ResumeEvent& event);
/// The session backups list; `close` is the host's close request, taken
/// (true returned) only while the dialog is idle.
bool run_backups(Workspace& ws, BackupsDialog& dialog, bool close);

}  // namespace tarnwick::app
