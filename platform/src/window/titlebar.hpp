#pragma once
// The title-bar gestures for the strips at the top of the window's panes:
// a double click zooms or unzooms the window, a drag moves it. The window
// has no system title bar of its own.

struct GLFWwindow;

namespace platform::window::titlebar {

/// What the strip (the last ImGui item) did this frame.
struct Gesture {
  bool double_clicked = false;  ///< primary double click on the strip
  bool drag_started = false;    ///< a drag began on the strip this frame
  bool dragging = false;        ///< the strip holds the primary button and the pointer moves
};

/// What the window should do for a gesture.
enum class WindowCommand { None, ToggleMaximized, StartDrag, ContinueDrag };

/// The command for a gesture: a double click wins over a drag.
WindowCommand command_for(const Gesture& gesture);

/// Applies the gestures to the last ImGui item (the strip) and `window`
/// (nothing when it is null).
void handle(GLFWwindow* window);

}  // namespace platform::window::titlebar
