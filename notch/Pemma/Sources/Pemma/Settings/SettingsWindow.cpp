/*
 * Draws the general pane as two boxes, the vitals' switch above the recap's settings. After each
 * box, its search anchor is set with the width measured before the box was opened. The vitals'
 * part is left out, gap included, when there is no shared `MachineVitals`. The result of the
 * recap's group passes up through `groupBox` to the caller.
 */
#include "SettingsWindow.hpp"

#include <imgui.h>

#include <OlvaneKit/Mascot/MachineVitals.hpp>

#include "RecapSettings.hpp"
#include "SettingsGroup.hpp"
#include "SettingsSearch.hpp"

namespace pemma {

namespace {

constexpr float GROUP_GAP = 18;  ///< between two groups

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

// ImGui puts its item spacing before and after the dummy, so both are taken off: at a spacing of 4
// the dummy is 10 high and 4 + 10 + 4 gives 18.
void settingsGroupGap() { ImGui::Dummy({0, GROUP_GAP - ImGui::GetStyle().ItemSpacing.y * 2}); }

void vitalsSettingsBox() {
  MachineVitals* vitals = MachineVitals::shared();
  if (vitals == nullptr) return;
  const float width = ImGui::GetContentRegionAvail().x;
  groupBox([&] {
    vitalsGroup(*vitals);
    return true;
  });
  settingsAnchor("general.vitals", SETTINGS_GROUP_RADIUS, width);
  settingsGroupGap();
}

bool recapSettingsBox(Defaults& defaults, RecapStore& recap) {
  const float width = ImGui::GetContentRegionAvail().x;
  const bool cleared = groupBox([&] { return recapSettingsGroup(defaults, recap); });
  settingsAnchor("general.recap", SETTINGS_GROUP_RADIUS, width);
  return cleared;
}

bool settingsWindowContent(Defaults& defaults, RecapStore& recap) {
  vitalsSettingsBox();
  return recapSettingsBox(defaults, recap);
}

}  // namespace pemma
