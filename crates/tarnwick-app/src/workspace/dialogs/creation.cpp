// Stand-ins for the creation and settings dialogs until their forms land:
// each draws a line saying so and a Close button.

#include <tarnwick_app/workspace/dialogs/creation.hpp>

#include <tarnwick_app/workspace/dialogs/not_yet.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {

bool run_guided_new(Workspace& ws, GuidedNewDialog&) { return show_not_yet(ws); }
bool run_onboarding(Workspace& ws, OnboardingDialog&) { return show_not_yet(ws); }
bool run_mode_chooser(Workspace& ws, ModeChooserDialog&) { return show_not_yet(ws); }
bool run_settings(Workspace& ws, SettingsDialog&) { return show_not_yet(ws); }
bool run_add_folder(Workspace& ws, AddFolderDialog&) { return show_not_yet(ws); }

}  // namespace tarnwick::app
