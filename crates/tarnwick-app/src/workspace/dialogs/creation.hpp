#pragma once
// The creation and settings dialogs as the dialog host knows them: their
// payloads and the one function per dialog that draws it and applies what
// it reports. The bodies live beside the forms they draw.

#include <optional>
#include <string>

#include <tarnwick_app/settings/settings_dialog.hpp>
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

/// The Settings dialog.
using SettingsDialog = settings_dialog::SettingsDialog;

/// Opens the Settings dialog on `page` over the stored settings; nothing
/// when a dialog is open.
void ask_settings(Workspace& ws, settings_dialog::SettingsPage page = settings_dialog::SettingsPage::General);

/// One frame of the open Settings dialog inside the host's modal window;
/// `close` is the host's close request, which the dialog takes as Cancel.
/// The theme of the form is the window's while it is open; closing puts the
/// stored theme back. Always true: the dialog applies the close request itself.
bool run_settings(Workspace& ws, SettingsDialog& dialog, bool close);

/// Asks the notch to install or remove its hooks ("hooks.json" in the feed
/// folder); the failure's text, or none.
std::optional<std::string> request_notch_hooks(const Workspace& ws, tarnwick_core::notch_link::HooksAction action);

}  // namespace tarnwick::app
