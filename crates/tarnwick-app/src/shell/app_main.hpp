#pragma once
// Start-up of the desktop window: everything after mode dispatch.

namespace tarnwick::app_main {

/// Runs the window program and returns the process exit status.
int run(int argc, char** argv);

}  // namespace tarnwick::app_main
