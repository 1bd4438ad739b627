#include <tarnwick_app/shell/drop_target.hpp>

#include <GLFW/glfw3.h>

#include <tarnwick_app/shell/app.hpp>

namespace tarnwick::drop_target {

ImVec2 to_ui(double window_x, double window_y, float zoom) {
  float z = zoom > 0 ? zoom : 1.0f;
  return ImVec2(float(window_x) / z, float(window_y) / z);
}

std::optional<ImVec2> cursor_in_ui(float zoom, std::optional<std::pair<int, int>> drag_screen) {
  GLFWwindow* window = app::window();
  if (window == nullptr) return std::nullopt;
  if (drag_screen) {
    int left = 0, top = 0;
    glfwGetWindowPos(window, &left, &top);
    return to_ui(drag_screen->first - left, drag_screen->second - top, zoom);
  }
  double x = 0, y = 0;
  glfwGetCursorPos(window, &x, &y);
  return to_ui(x, y, zoom);
}

}  // namespace tarnwick::drop_target
