/*
 * Takes the scale GLFW reports, passes it to the fonts, and converts sizes by the scale the fonts
 * are currently rasterised at, so layout and glyphs change together.
 */
#include <platform/window/content_scale.hpp>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <cmath>

#include <platform/window/fonts.hpp>

namespace platform::window::content_scale {

float primary() {
  GLFWmonitor* monitor = glfwGetPrimaryMonitor();
  if (monitor == nullptr) return 1.0f;
  float x = 1.0f, y = 1.0f;
  glfwGetMonitorContentScale(monitor, &x, &y);
  return x > 0.0f ? x : 1.0f;
}

float of(GLFWwindow* window) {
  float x = 1.0f, y = 1.0f;
  glfwGetWindowContentScale(window, &x, &y);
  return x > 0.0f ? x : 1.0f;
}

void follow(GLFWwindow* window) {
  // This only records the wanted scale; `fonts::scale()` keeps its old value until `fonts::grow`
  // rasterises again.
  glfwSetWindowContentScaleCallback(window, [](GLFWwindow*, float x, float) { fonts::set_scale(x); });
  // A scale that changed between the fonts' build and now.
  fonts::set_scale(of(window));
}

// Halves round away from zero: 13 points at 1.5 give 19.5, so 20.
int to_pixels(float points) { return int(std::lround(points * fonts::scale())); }

void to_points(ImGuiIO& io) {
  const float s = fonts::scale();
  if (s == 1.0f) return;
  io.DisplaySize = ImVec2(io.DisplaySize.x / s, io.DisplaySize.y / s);
  // The product stays the same: 1600 pixels at 1 become 800 points at 2.
  io.DisplayFramebufferScale = ImVec2(io.DisplayFramebufferScale.x * s, io.DisplayFramebufferScale.y * s);
  // ImGui marks an absent pointer with -FLT_MAX, which stays unscaled.
  if (io.MousePos.x > -FLT_MAX / 2 && io.MousePos.y > -FLT_MAX / 2) io.MousePos = ImVec2(io.MousePos.x / s, io.MousePos.y / s);
}

}  // namespace platform::window::content_scale
