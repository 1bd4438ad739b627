#include "SettingsWindow.hpp"

#include <imgui.h>

#include <OlvaneKit/MachineVitals.hpp>

#include "RecapSettings.hpp"
#include "SettingsGroup.hpp"

namespace pemma {

namespace {

constexpr float PANE_INSET = 20;     ///< left and right of the title and the pane
constexpr float PANE_BOTTOM = 16;    ///< below the last group

// The machine vitals' switch: sampling starts or stops at once.
void vitalsGroup(MachineVitals& vitals) {
  ImGui::PushID("general.vitals");
  ImGui::TextUnformatted("Machine vitals");
  bool on = vitals.enabled();
  if (ImGui::Checkbox("The mascot feels the machine", &on)) vitals.setEnabled(on);
  ImGui::TextWrapped(
      "Busy, hot, short of memory or low on battery, the mascot shows it; rest the pointer on it to read why.");
  ImGui::PopID();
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
  if (MachineVitals* vitals = MachineVitals::shared()) {
    groupBox([&] {
      vitalsGroup(*vitals);
      return true;
    });
    ImGui::Spacing();
  }
  const bool cleared = groupBox([&] { return recapSettingsGroup(defaults, recap); });
  ImGui::Dummy({0, PANE_BOTTOM});
  ImGui::EndChild();
  return cleared;
}

}  // namespace pemma
