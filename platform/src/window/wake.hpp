#pragma once
// The one way to wake the frame loop: the program installs its wake-up once
// (glfwPostEmptyEvent while GLFW runs) and every worker, service and widget
// that needs another frame calls `request` from any thread.

namespace platform::window::wake {

/// What wakes the frame loop; must be callable from any thread.
using WakeFn = void (*)();

/// Installs `wake` (null: nothing is woken, e.g. before GLFW starts and after
/// it ends).
void set(WakeFn wake);

/// Asks the frame loop for another frame soon (any thread); nothing when no
/// wake-up is installed.
void request();

}  // namespace platform::window::wake
