#pragma once
// The first-run wizard as the Workspace's dialog: the step list, the panel
// of the step at hand (install with the command shown, sign-in with the
// code field, auto mode, first project), the output of the running action,
// and the host's handling: progress saved on every change, the found
// claude folder added to the search path.

#include <filesystem>
#include <optional>
#include <string>

#include <tarnwick_core/settings/onboarding_run.hpp>

namespace tarnwick::app {
class Workspace;
struct Dialog;
}  // namespace tarnwick::app

namespace tarnwick::onboarding_view {

/// The wizard in the dialog slot.
struct OnboardingDialog {
  tarnwick_core::onboarding_run::Wizard wizard;
  std::string code_text;               ///< the sign-in code field
  std::optional<std::string> message;  ///< a failed save of the progress
  std::optional<std::filesystem::path> installer_shown;  ///< the installer's download file, in the command shown
};

enum class WizardEvent { Close, FirstProject };

/// A fresh wizard over the saved record: both silent checks queued.
OnboardingDialog start(const tarnwick_core::onboarding::OnboardingState& saved);

/// The installer's address: TARNWICK_CLAUDE_INSTALLER when set and not
/// empty, else Claude Code's own address.
std::string installer_url();

/// The command of a run: its script in a login shell, with the PATH the
/// agents get. The install run first makes its private 0600 file and
/// downloads from `installer_url`.
platform::process::Command command_for(const tarnwick_core::onboarding_run::Run& run);

/// Draws the body (420 points wide) and returns what the user asked.
std::optional<WizardEvent> show(OnboardingDialog& dialog);

/// The first step of a guided project: the wizard while the first run is
/// unfinished, else the guided form.
app::Dialog guided_entry(const app::Workspace& ws);

/// Runs the wizard for one frame as the Workspace's dialog.
void run(app::Workspace& ws);

}  // namespace tarnwick::onboarding_view
