#pragma once
// The creation and settings dialogs as the dialog host knows them: their
// payloads and the one function per dialog that draws it and applies what
// it reports. The bodies live beside the forms they draw.

#include <optional>
#include <string>

#include <tarnwick_app/workspace/dialogs/add_folder.hpp>
#include <tarnwick_app/workspace/dialogs/guided.hpp>
#include <tarnwick_app/workspace/dialogs/mode_chooser.hpp>
#include <tarnwick_app/workspace/dialogs/onboarding.hpp>

namespace tarnwick::app {

class Workspace;

/// The guided new project form and its job, the first-run wizard, the app
/// mode and language chooser (Escape and the backdrop do not close it), and
/// the choice between a plain project and the repositories found in a
/// folder: each draws its own modal window.
using GuidedNewDialog = guided_new::GuidedNewForm;
using OnboardingDialog = onboarding_view::OnboardingDialog;
using ModeChooserDialog = mode_view::ModeChooser;
using AddFolderDialog = add_folder::AddFolderDialog;

/// The settings form.
struct SettingsDialog {
  std::optional<std::string> error;
};

// The settings form runs once per frame while its dialog is open, inside the
// host's modal window. It returns true when the body reported an event in
// this frame, which keeps Escape and the backdrop from closing the dialog as
// well. To close, it resets `ws.dialog` (the payload goes with it) before
// starting any operation that may open the next dialog, which then stays open.

/// The settings form.
bool run_settings(Workspace& ws, SettingsDialog& dialog);

}  // namespace tarnwick::app
