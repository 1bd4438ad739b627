#pragma once
// The creation and settings dialogs as the dialog host knows them: their
// payloads and the one function per dialog that draws it and applies what
// it reports. The bodies live beside the forms they draw.

#include <optional>
#include <string>

namespace tarnwick::app {

class Workspace;

/// The guided new project form and its job.
struct GuidedNewDialog {
  std::optional<std::string> error;
};

/// The first-run wizard.
struct OnboardingDialog {
  std::optional<std::string> error;
};

/// The app mode and language chooser; Escape and the backdrop do not close it.
struct ModeChooserDialog {
  std::optional<std::string> error;
};

/// The settings form.
struct SettingsDialog {
  std::optional<std::string> error;
};

/// The choice between a plain project and the repositories found in a folder.
struct AddFolderDialog {
  std::string path;
  std::string name;
  std::optional<std::string> error;
};

// Each runs once per frame while its dialog is open, inside the host's modal
// window (Settings draws its own). It returns true when the body reported
// an event in this frame, which keeps Escape and the backdrop from closing
// the dialog as well. To close, it resets `ws.dialog` (the payload goes with
// it) before starting any operation that may open the next dialog, which
// then stays open.

/// The guided new project form.
bool run_guided_new(Workspace& ws, GuidedNewDialog& dialog);
/// The first-run wizard.
bool run_onboarding(Workspace& ws, OnboardingDialog& dialog);
/// The app mode and language chooser.
bool run_mode_chooser(Workspace& ws, ModeChooserDialog& dialog);
/// The settings form.
bool run_settings(Workspace& ws, SettingsDialog& dialog);
/// The add-folder choice.
bool run_add_folder(Workspace& ws, AddFolderDialog& dialog);

}  // namespace tarnwick::app
