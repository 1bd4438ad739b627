/*
 * Turns mouse input on the last ImGui item into moving or zooming the window through GLFW.
 * handle() has to run right after the strip's item, each frame: it fills a Gesture, command_for()
 * picks one command, and the grab point stored when a drag starts steers the following frames
 * until the button is released.
 */
#include <platform/window/titlebar.hpp>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <platform/window/fonts.hpp>

namespace platform::window::titlebar {
namespace {

// Where the pointer held the window when the drag began (window coordinates).
struct Grab {
  double x = 0, y = 0;
  bool active = false;
};
Grab grab;

}  // namespace

WindowCommand command_for(const Gesture& g) {
  if (g.double_clicked) return WindowCommand::ToggleMaximized;
  if (g.drag_started) return WindowCommand::StartDrag;
  if (g.dragging) return WindowCommand::ContinueDrag;
  return WindowCommand::None;
}

void handle(GLFWwindow* window) {
  Gesture g;
  g.double_clicked = ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  bool held = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
  // The pointer must travel 2 units from the press, so a plain click moves nothing.
  g.drag_started = held && !grab.active && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 2.0f);
  g.dragging = held && grab.active;
  if (!held) grab.active = false;
  if (window == nullptr) return;
  switch (command_for(g)) {
    case WindowCommand::ToggleMaximized:
      if (glfwGetWindowAttrib(window, GLFW_MAXIMIZED)) {
        glfwRestoreWindow(window);
      } else {
        glfwMaximizeWindow(window);
      }
      break;
    case WindowCommand::StartDrag: {
      // The pointer position where the press happened, relative to the
      // window, in the window system's pixels.
      ImVec2 press = ImGui::GetIO().MouseClickedPos[0];
      const float scale = fonts::scale();
      grab = {press.x * scale, press.y * scale, true};
      break;
    }
    case WindowCommand::ContinueDrag: {
      int wx = 0, wy = 0;
      double cx = 0, cy = 0;
      glfwGetWindowPos(window, &wx, &wy);
      glfwGetCursorPos(window, &cx, &cy);
      // Grabbed at x 100 with the pointer now at 130, a window at 400 goes to 430, which puts the
      // pointer back over 100.
      int nx = wx + int(cx - grab.x), ny = wy + int(cy - grab.y);
      if (nx != wx || ny != wy) glfwSetWindowPos(window, nx, ny);
      break;
    }
    case WindowCommand::None:
      break;
  }
}

}  // namespace platform::window::titlebar
