#include <tarnwick_app/shell/drop_target.hpp>

#include <GLFW/glfw3.h>

#include <tarnwick_app/shell/app.hpp>

namespace tarnwick::drop_target {

ImVec2 to_ui(double window_x, double window_y, float zoom) {
  float z = zoom > 0 ? zoom : 1.0f;
  return ImVec2(float(window_x) / z, float(window_y) / z);
}

std::optional<ImVec2> cursor_in_ui(float zoom) {
  GLFWwindow* window = app::window();
  if (window == nullptr) return std::nullopt;
  // GLFW updates the cursor position from the drag's position messages too.
  double x = 0, y = 0;
  glfwGetCursorPos(window, &x, &y);
  return to_ui(x, y, zoom);
}

}  // namespace tarnwick::drop_target
