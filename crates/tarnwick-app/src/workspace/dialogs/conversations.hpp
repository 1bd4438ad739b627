#pragma once
// The cloud transfer, conversation and backup dialogs as the dialog host
// knows them: their payloads and the one function per dialog that draws it
// and applies what it reports. The bodies live beside their subsystems.

#include <optional>
#include <string>

namespace tarnwick::app {

class Workspace;

/// Signing in to Claude on a cloud machine; Escape and the backdrop do not close it.
struct CloudLoginDialog {
  std::string host_id;
  std::optional<std::string> message;
};

/// Sending a session to a cloud machine.
struct CloudSendDialog {
  std::string session_id;
  std::optional<std::string> error;
};

/// Bringing a session back from its cloud machine.
struct BringBackDialog {
  std::string session_id;
  bool delete_remote = false;
  std::optional<std::string> error;
};

/// The conversations of a project to resume.
struct ResumePickerDialog {
  std::string project_id;
  bool creating = false;  ///< a session is being created: Escape and the backdrop wait
  std::optional<std::string> error;
};

/// A session's backups and their restore.
struct BackupsDialog {
  std::string session_id;
  std::optional<std::string> error;
};

// The same contract as the creation dialogs' functions (creation.hpp).

/// The cloud login terminal.
bool run_cloud_login(Workspace& ws, CloudLoginDialog& dialog);
/// The send-to-cloud choice.
bool run_cloud_send(Workspace& ws, CloudSendDialog& dialog);
/// The bring-back confirmation.
bool run_bring_back(Workspace& ws, BringBackDialog& dialog);
/// The resume picker.
bool run_resume_picker(Workspace& ws, ResumePickerDialog& dialog);
/// The session backups list.
bool run_backups(Workspace& ws, BackupsDialog& dialog);

}  // namespace tarnwick::app
