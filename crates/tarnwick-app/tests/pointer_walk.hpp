#pragma once
// The pointer in headless frames: walking it over an area until a widget is
// hovered, and a click (press and release, a frame each).

#include <imgui.h>
#include <imgui_internal.h>

#include <optional>

namespace tw_test {

/// Moves the pointer over the area from `min` to `max`, row by row `step.y`
/// apart and `step.x` along each row, running `frame` at each point, until
/// the widget `id` is hovered; where it was.
template <typename Frame>
std::optional<ImVec2> hover_walk(ImGuiID id, ImVec2 min, ImVec2 max, ImVec2 step, Frame&& frame) {
  for (float y = min.y; y < max.y; y += step.y) {
    for (float x = min.x; x < max.x; x += step.x) {
      ImGui::GetIO().MousePos = ImVec2(x, y);
      frame();
      if (GImGui->HoveredId == id) return ImVec2(x, y);
    }
  }
  return std::nullopt;
}

/// A frame with the pointer at `at`, one with the left button down, one with it released.
template <typename Frame>
void click_at(ImVec2 at, Frame&& frame) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = at;
  frame();
  io.MouseDown[ImGuiMouseButton_Left] = true;
  frame();
  io.MouseDown[ImGuiMouseButton_Left] = false;
  frame();
}

}  // namespace tw_test
