#pragma once
// The application object: creates the window and runs the frame loop until
// the user quits. Start-up (app_main) prepares what it needs first.

#include <string>
#include <vector>

namespace tarnwick::app {

/// What start-up hands to the window.
struct Launch {
  std::vector<std::string> missing_tools;  ///< required programs not found on the adopted PATH
  std::vector<std::string> notices;        ///< start-up notices to show in the window
};

/// Creates the window and runs the application until it closes; returns the
/// process exit status.
int run(Launch launch);

}  // namespace tarnwick::app
