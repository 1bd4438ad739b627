// The stand-in for the settings dialog until its form lands: a line saying
// so and a Close button.

#include <tarnwick_app/workspace/dialogs/creation.hpp>

#include <tarnwick_app/workspace/dialogs/not_yet.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {

bool run_settings(Workspace& ws, SettingsDialog&) { return show_not_yet(ws); }

}  // namespace tarnwick::app
