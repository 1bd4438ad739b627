/*
 * Switches the GL and ImGui contexts for the span of one object's life and fills ImGuiIO from
 * GLFW, first in pixels and then converted to points. Drawing code has to run between constructor
 * and destructor, and ShownTexts::save() while the window's ImGui context is still current, since
 * it reads that context's draw data.
 */
#include "WindowFrame.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include <platform/window/content_scale.hpp>
#include <platform/window/drawn_text.hpp>
#include <platform/window/fonts.hpp>

#include "../Screens/IslandControls.hpp"

namespace pemma {

bool followScale(GLFWwindow* window, float& sizedScale) {
  const float scale = platform::window::fonts::scale();
  // A `sizedScale` of 0 or less would make the division below meaningless, so the window is left
  // alone.
  if (scale == sizedScale || sizedScale <= 0) return false;
  int w = 0, h = 0;
  glfwGetWindowSize(window, &w, &h);
  // Going from 1.5 to 2, a window 600 pixels wide becomes 600 * 2 / 1.5 = 800.
  glfwSetWindowSize(window, int(std::lround(w * scale / sizedScale)), int(std::lround(h * scale / sizedScale)));
  sizedScale = scale;
  return true;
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
  // `to_points` converts only what ImGui holds; the frame's own copy of the pointer is divided
  // here to match.
  pointerX /= scale;
  pointerY /= scale;
}

WindowFrame::~WindowFrame() {
  ImGui::SetCurrentContext(previousContext_);
  glfwMakeContextCurrent(previousWindow_);
}

ShownTexts::ShownTexts(std::string_view name) {
  // An unset or empty variable leaves path_ empty, which makes save() return at once.
  if (const char* folder = std::getenv("PEMMA_TEST_WINDOW_TEXTS"); folder != nullptr && *folder != '\0')
    path_ = std::string(folder) + "/" + std::string(name) + ".json";
}

void ShownTexts::save() {
  if (path_.empty()) return;
  DrawnRecord record;
  for (const auto& run : platform::window::drawn_text::runs(ImGui::GetDrawData(), true))
    record.texts.push_back({run.box.Min.x, run.box.Min.y, run.box.GetWidth(), run.box.GetHeight(), run.color, run.text});
  record.windows = drawnWindows();
  saveDrawnRecord(path_, record, written_);
}

}  // namespace pemma
