/*
 * Draws the vitals' switch, when there are shared vitals, and below it the recap's group, both as
 * boxes in the current window. The available width is measured once and given to both search
 * anchors. Nothing is kept between frames here: the switch is read from the vitals each time, and
 * the recap's result goes straight back to the caller.
 */
#include "SettingsWindow.hpp"

#include <imgui.h>

#include <OlvaneKit/MachineVitals.hpp>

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
  // `on` is a copy for this frame; the vitals are told only in the frame of the click.
  if (ImGui::Checkbox("The mascot feels the machine", &on)) vitals.setEnabled(on);
  ImGui::TextWrapped(
      "Busy, hot, short of memory or low on battery, the mascot shows it; rest the pointer on it to read why.");
  ImGui::PopID();
}

}  // namespace

bool settingsWindowContent(Defaults& defaults, RecapStore& recap) {
  const float width = ImGui::GetContentRegionAvail().x;
  if (MachineVitals* vitals = MachineVitals::shared()) {
    groupBox([&] {
      vitalsGroup(*vitals);
      return true;
    });
    settingsAnchor("general.vitals", SETTINGS_GROUP_RADIUS, width);
    // Inside the condition, so that without vitals the recap's box starts at the top with no empty
    // gap.
    ImGui::Dummy({0, GROUP_GAP - ImGui::GetStyle().ItemSpacing.y * 2});
  }
  const bool cleared = groupBox([&] { return recapSettingsGroup(defaults, recap); });
  settingsAnchor("general.recap", SETTINGS_GROUP_RADIUS, width);
  return cleared;
}

}  // namespace pemma
