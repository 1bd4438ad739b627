#pragma once
// The settings window's group box: the body drawn inside a rounded border
// as wide as the pane, with a small inset on every side.

#include <imgui.h>

#include <algorithm>

namespace pemma {

inline constexpr float SETTINGS_GROUP_INSET = 6;
inline constexpr float SETTINGS_GROUP_RADIUS = 8;

/// Draws `body` inside the box; gives what `body` returned.
template <typename Body>
auto groupBox(Body body) {
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::BeginGroup();
  ImGui::Dummy({0, SETTINGS_GROUP_INSET});
  ImGui::Indent(SETTINGS_GROUP_INSET);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 2 * SETTINGS_GROUP_INSET);
  auto out = body();
  ImGui::PopTextWrapPos();
  ImGui::Unindent(SETTINGS_GROUP_INSET);
  ImGui::Dummy({0, SETTINGS_GROUP_INSET});
  ImGui::EndGroup();
  ImVec2 min = ImGui::GetItemRectMin();
  ImVec2 max = ImGui::GetItemRectMax();
  max.x = std::max(max.x, min.x + width);
  ImGui::GetWindowDrawList()->AddRect(min, max, ImGui::GetColorU32(ImGuiCol_Border), SETTINGS_GROUP_RADIUS);
  return out;
}

}  // namespace pemma
