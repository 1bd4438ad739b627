#pragma once
// How the window program's process ends once its window has closed.

namespace tarnwick::app {

/// Asked by the window program before `run`: once the window has closed, the
/// Workspace has gone and the background jobs left running have ended (or
/// the wait for them is over), `run` ends the process there with status 0
/// instead of returning. What is left (the GL context and the display
/// connection, the exit handlers of the graphics driver's libraries) only
/// gives memory back that the process's end gives back anyway, and costs
/// seconds of page faults on a loaded machine; tests that run the window in
/// their own process do not ask it.
void end_process_at_close();

}  // namespace tarnwick::app
