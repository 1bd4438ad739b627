#include "SettingsWindow.hpp"

#include <imgui.h>

#include "RecapSettings.hpp"
#include "SettingsGroup.hpp"

namespace pemma {

namespace {

constexpr float PANE_INSET = 20;     ///< left and right of the title and the pane
constexpr float PANE_BOTTOM = 16;    ///< below the last group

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
