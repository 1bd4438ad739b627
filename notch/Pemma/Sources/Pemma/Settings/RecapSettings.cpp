/*
 * Draws the recap's switches from the stored settings each frame, so it keeps no state of its own
 * between frames.
 */
#include "RecapSettings.hpp"

#include <imgui.h>

namespace pemma {

bool recapSettingsGroup(Defaults& defaults, RecapStore& recap) {
  ImGui::PushID("general.recap");
  ImGui::TextUnformatted("Weekly recap");
  // A key never stored counts as on here, while hiding project names below starts as off.
  bool enabled = defaults.boolValue("recapEnabled").value_or(true);
  if (ImGui::Checkbox("Keep a history of my coding sessions", &enabled)) defaults.setBool("recapEnabled", enabled);
  ImGui::TextWrapped("Stored locally on this computer. Nothing leaves this computer. Retained for 12 weeks.");
  bool hide = defaults.boolValue("recapHideProjects").value_or(false);
  // Uses the value after this frame's click, so the greying follows at once.
  ImGui::BeginDisabled(!enabled);
  if (ImGui::Checkbox("Hide project names in shared images", &hide)) defaults.setBool("recapHideProjects", hide);
  ImGui::EndDisabled();
  const bool cleared = ImGui::Button("Clear history");
  if (cleared) recap.clearHistory();
  ImGui::PopID();
  return cleared;
}

}  // namespace pemma
