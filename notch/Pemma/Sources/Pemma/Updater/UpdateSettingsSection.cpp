/*
 * Draws the updates block of the settings window from the updater's state and turns clicks into
 * updater calls. It keeps no state of its own: the consent, the latest release and the last
 * check's outcome are read from the updater on each draw. The result says whether the user acted
 * during this draw.
 */
#include "UpdateSettingsSection.hpp"

#include <imgui.h>

#include <cmath>

#include "MacUpdater.hpp"
#include "../Settings/SettingsGroup.hpp"

namespace pemma {

namespace {

/// A small turning arc where a check runs.
void spinner(float radius) {
  // Draw-list calls do not move the layout cursor, so the Dummy at the end reserves the arc's
  // space.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 centre{at.x + radius, at.y + ImGui::GetTextLineHeight() / 2};
  const float start = static_cast<float>(ImGui::GetTime()) * 6;
  ImGui::GetWindowDrawList()->PathArcTo(centre, radius, start, start + 4.2f, 16);
  ImGui::GetWindowDrawList()->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 1.5f);
  ImGui::Dummy({radius * 2, ImGui::GetTextLineHeight()});
}

void secondaryText(const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  // The "%s" keeps a percent sign in the text from being read as a format.
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

/// The block's items: the switch, its footnote, the buttons with the status, the running version.
bool drawUpdateItems(MacUpdater& updater, Bus& bus) {
  bool acted = false;
  // A consent never answered compares unequal to true, so the box starts unticked, as after a no.
  bool on = updater.consent() == true;
  if (ImGui::Checkbox(updateText("update.settings.toggle").c_str(), &on)) {
    updater.setEnabled(on);
    acted = true;
  }
  secondaryText(updateText("update.settings.footer"));

  if (const auto& latest = updater.latest()) {
    if (ImGui::Button(updateText("update.settings.install %@", latest->version).c_str())) {
      updater.show(latest, bus);
      acted = true;
    }
    ImGui::SameLine(0, 10);
  }
  const bool checking = updater.lastCheck() == UpdateCheckResult::checking;
  // BeginDisabled and EndDisabled must stay paired, whether or not the button is disabled.
  ImGui::BeginDisabled(checking || updater.busy());
  if (ImGui::Button(updateText("update.settings.check").c_str())) {
    updater.check(true);
    acted = true;
  }
  ImGui::EndDisabled();
  // Asked again instead of using checking, since the click above may have just changed the
  // outcome.
  switch (updater.lastCheck()) {
    case UpdateCheckResult::none: break;
    case UpdateCheckResult::checking:
      ImGui::SameLine(0, 10);
      spinner(6);
      break;
    case UpdateCheckResult::upToDate:
      ImGui::SameLine(0, 10);
      ImGui::TextDisabled("%s", updateText("update.up-to-date").c_str());
      break;
    case UpdateCheckResult::unreachable:
      ImGui::SameLine(0, 10);
      ImGui::TextDisabled("%s", updateText("update.settings.unreachable").c_str());
      break;
    case UpdateCheckResult::notFromReleaseHost:
      // Without SameLine this longer explanation wraps on a row below the buttons.
      secondaryText(updateText("update.settings.no-host"));
      break;
  }
  secondaryText(updateText("update.you-have %@", MacUpdater::currentVersion()));
  return acted;
}

}  // namespace

bool drawUpdateSettingsSection(UpdateSettingsSection&, MacUpdater& updater, Bus& bus) {
  bool acted = false;
  ImGui::PushID("general.updates");
  // A titled box, its items 10 apart.
  ImGui::TextUnformatted(updateText("update.settings.title").c_str());
  groupBox([&] {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {10, 10});
    // The result leaves the lambda through acted; the 0 it returns is not the answer.
    acted = drawUpdateItems(updater, bus);
    ImGui::PopStyleVar();
    return 0;
  });
  ImGui::PopID();
  return acted;
}

}  // namespace pemma
