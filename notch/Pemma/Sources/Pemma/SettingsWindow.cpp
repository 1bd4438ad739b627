#include "SettingsWindow.hpp"

#include <imgui.h>

#include <algorithm>

#include "RecapSettings.hpp"

namespace pemma {

namespace {

constexpr float PANE_INSET = 20;     ///< left and right of the title and the pane
constexpr float PANE_BOTTOM = 16;    ///< below the last group
constexpr float GROUP_INSET = 6;     ///< inside a group box, on every side
constexpr float GROUP_RADIUS = 8;

/// Draws `body` inside a bordered box as wide as the pane; gives what `body`
/// returned.
template <typename Body>
auto groupBox(Body body) {
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::BeginGroup();
  ImGui::Dummy({0, GROUP_INSET});
  ImGui::Indent(GROUP_INSET);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 2 * GROUP_INSET);
  auto out = body();
  ImGui::PopTextWrapPos();
  ImGui::Unindent(GROUP_INSET);
  ImGui::Dummy({0, GROUP_INSET});
  ImGui::EndGroup();
  ImVec2 min = ImGui::GetItemRectMin();
  ImVec2 max = ImGui::GetItemRectMax();
  max.x = std::max(max.x, min.x + width);
  ImGui::GetWindowDrawList()->AddRect(min, max, ImGui::GetColorU32(ImGuiCol_Border), GROUP_RADIUS);
  return out;
}

}  // namespace

bool settingsWindowContent(Defaults& defaults, RecapStore& recap) {
  ImGui::SetCursorPosX(PANE_INSET);
  ImGui::SetWindowFontScale(1.3f);
  ImGui::TextUnformatted("General");
  ImGui::SetWindowFontScale(1.0f);
  ImGui::Spacing();
  ImGui::SetCursorPosX(PANE_INSET);
  ImGui::BeginChild("##general", {ImGui::GetContentRegionAvail().x - PANE_INSET, 0});
  const bool cleared = groupBox([&] { return recapSettingsGroup(defaults, recap); });
  ImGui::Dummy({0, PANE_BOTTOM});
  ImGui::EndChild();
  return cleared;
}

}  // namespace pemma
