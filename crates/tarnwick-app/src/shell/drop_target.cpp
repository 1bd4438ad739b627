/*
 * Converts a pointer position from pixels to interface points. A drag's screen position first
 * loses the window's own corner, while GLFW's cursor position is already relative to it.
 */
#include <tarnwick_app/shell/drop_target.hpp>

#include <GLFW/glfw3.h>

#include <platform/window/fonts.hpp>
#include <tarnwick_app/shell/app.hpp>

namespace tarnwick::drop_target {

std::optional<ImVec2> cursor_in_ui(std::optional<std::pair<int, int>> drag_screen) {
  GLFWwindow* window = app::window();
  if (window == nullptr) return std::nullopt;
  // The window system speaks pixels; the interface lays out in points.
  const float scale = platform::window::fonts::scale();
  // At scale 2, a drag at x = 500 over a window at 100 gives (500 - 100) / 2 = 200.
  if (drag_screen) {
    int left = 0, top = 0;
    glfwGetWindowPos(window, &left, &top);
    return ImVec2(float(drag_screen->first - left) / scale, float(drag_screen->second - top) / scale);
  }
  double x = 0, y = 0;
  glfwGetCursorPos(window, &x, &y);
  return ImVec2(float(x) / scale, float(y) / scale);
}

}  // namespace tarnwick::drop_target
