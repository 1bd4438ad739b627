#include <tarnwick_app/workspace/panels/side_panel.hpp>

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace tarnwick::app {
namespace {

constexpr float HANDLE = 6;  // pixels of the edge that take a drag

}  // namespace

PanelSize panel_size(float content_width, const PanelLimits& limits, std::optional<std::uint16_t> saved,
                     float other_width) {
  const float width = saved ? std::clamp(float(*saved), limits.minimum, limits.maximum) : limits.fallback;
  const float largest = std::min(limits.maximum, std::max(limits.minimum, content_width - other_width - CENTRE_KEEPS));
  return {width, largest};
}

std::uint16_t stored_width(float points) {
  if (!(points > 0)) return 0;  // also a width that is not a number
  return std::uint16_t(std::min(std::round(points), 65535.0f));
}

namespace {
float width_of(const SidePanel& panel, const PanelFrame& frame) {
  return std::clamp(panel.width.value_or(frame.start_width), frame.minimum, frame.largest);
}
}  // namespace

float drawn_width(const SidePanel& panel, const PanelFrame& frame) {
  return std::round(width_of(panel, frame) * frame.zoom * frame.fraction);
}

PanelShown show_side_panel(SidePanel& panel, const PanelFrame& frame, const std::function<void()>& body) {
  // The panel keeps the width it was given or dragged to; a window too narrow
  // for it shows it narrower without forgetting it.
  if (!panel.width) panel.width = frame.start_width;
  const float width = width_of(panel, frame);
  PanelShown shown{.drawn = drawn_width(panel, frame)};
  if (shown.drawn < 1) return {};  // the first or last instant of the easing: nothing to draw yet
  ImGui::BeginChild(frame.id, ImVec2(shown.drawn, frame.height), false, frame.flags | ImGuiWindowFlags_NoScrollbar);
  // The handle comes first so that the content under the edge cannot take the drag.
  const float x = frame.edge == HandleEdge::Right ? shown.drawn - HANDLE : 0;
  ImGui::SetCursorPos(ImVec2(x, 0));
  ImGui::InvisibleButton("resize", ImVec2(HANDLE, std::max(frame.height, 1.0f)));
  if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
  // The width follows the pointer's place from the press, whatever the
  // moves in between: the width at the press is kept under the handle's id
  // while the drag lasts.
  const ImGuiID pressed = ImGui::GetItemID();
  ImGuiStorage* kept = ImGui::GetStateStorage();
  if (ImGui::IsItemActivated()) kept->SetFloat(pressed, width);
  if (ImGui::IsItemActive() && frame.fraction >= 1) {
    const float from = kept->GetFloat(pressed, width);
    const float moved = ImGui::GetMouseDragDelta(ImGuiMouseButton_Left, 0.0f).x / frame.zoom;
    const float dragged = frame.edge == HandleEdge::Right ? from + moved : from - moved;
    panel.width = std::clamp(dragged, frame.minimum, frame.largest);
  }
  shown.drag_ended = ImGui::IsItemDeactivated();
  ImGui::SetCursorPos(ImVec2(0, 0));
  body();
  ImGui::EndChild();
  return shown;
}

}  // namespace tarnwick::app
