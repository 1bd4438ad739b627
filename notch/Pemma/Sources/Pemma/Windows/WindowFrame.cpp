#include "WindowFrame.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>

namespace pemma {

WindowFrame::WindowFrame(GLFWwindow* window, ImGuiContext* context, float deltaTime)
    : previousWindow_(glfwGetCurrentContext()), previousContext_(ImGui::GetCurrentContext()) {
  glfwMakeContextCurrent(window);
  ImGui::SetCurrentContext(context);
  ImGuiIO& io = ImGui::GetIO();
  int w = 0, h = 0;
  glfwGetWindowSize(window, &w, &h);
  io.DisplaySize = ImVec2(float(w), float(h));
  io.DeltaTime = deltaTime;
  glfwGetCursorPos(window, &pointerX, &pointerY);
  io.MousePos = ImVec2(float(pointerX), float(pointerY));
}

WindowFrame::~WindowFrame() {
  ImGui::SetCurrentContext(previousContext_);
  glfwMakeContextCurrent(previousWindow_);
}

}  // namespace pemma
