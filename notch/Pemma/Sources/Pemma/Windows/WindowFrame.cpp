#include "WindowFrame.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <cmath>

#include <platform/window/content_scale.hpp>
#include <platform/window/fonts.hpp>

namespace pemma {

void followScale(GLFWwindow* window, float& sizedScale) {
  const float scale = platform::window::fonts::scale();
  if (scale == sizedScale || sizedScale <= 0) return;
  int w = 0, h = 0;
  glfwGetWindowSize(window, &w, &h);
  glfwSetWindowSize(window, int(std::lround(w * scale / sizedScale)), int(std::lround(h * scale / sizedScale)));
  sizedScale = scale;
}

WindowFrame::WindowFrame(GLFWwindow* window, ImGuiContext* context, float deltaTime)
    : previousWindow_(glfwGetCurrentContext()), previousContext_(ImGui::GetCurrentContext()) {
  glfwMakeContextCurrent(window);
  ImGui::SetCurrentContext(context);
  ImGuiIO& io = ImGui::GetIO();
  int w = 0, h = 0;
  glfwGetWindowSize(window, &w, &h);
  io.DisplaySize = ImVec2(float(w), float(h));
  io.DisplayFramebufferScale = ImVec2(1, 1);  // in pixels until `to_points` below
  io.DeltaTime = deltaTime;
  glfwGetCursorPos(window, &pointerX, &pointerY);
  io.MousePos = ImVec2(float(pointerX), float(pointerY));
  platform::window::content_scale::to_points(io);
  const float scale = platform::window::fonts::scale();
  pointerX /= scale;
  pointerY /= scale;
}

WindowFrame::~WindowFrame() {
  ImGui::SetCurrentContext(previousContext_);
  glfwMakeContextCurrent(previousWindow_);
}

}  // namespace pemma
