/*
 * Draws a settings section afresh each frame: it reads the active set, the main pill and the
 * stored colours again and passes clicks straight to AppState. drawActivePillsPane lays out the
 * slot counter, the main-pill combo and the category groups, and hands each entry to pillLine,
 * which calls colorDot for the dot and then adds the name and the switch. The rules sit apart in
 * pillWarning and pillLineDisabled, which make no ImGui calls and so need no window.
 */
#include "ActivePillsPane.hpp"

#include <imgui.h>

#include <fmt/format.h>

#include <array>

#include <OlvaneKit/AppState.hpp>
#include <OlvaneKit/Defaults.hpp>

#include <nlohmann/json.hpp>

#include "Screens/IslandControls.hpp"

namespace pemma {

namespace {

constexpr ImU32 ORANGE = IM_COL32(0xF5, 0x9E, 0x0B, 0xFF);

struct RelayWarning {
  std::string_view id;
  const char* text;
};
// Rows are matched by catalogue id, so an agent that is not listed gets no relay warning whatever
// the relay check says. The size is spelled out: adding a row means raising the 7 as well.
constexpr std::array<RelayWarning, 7> RELAY_WARNINGS{{
    {"agent_gemini", "Hooks not installed"},
    {"agent_antigravity", "Hooks not installed"},
    {"agent_codex", "Hooks not installed"},
    {"agent_copilot", "Hooks not installed"},
    {"agent_muse", "Hooks not installed"},
    {"agent_opencode", "Plugin not installed"},
    {"agent_amp", "Plugin not installed"},
}};

// The pill's coloured dot; a click opens its palette, whose swatches set the
// colour and close it again.
void colorDot(ActivePillsPane& pane, AppState& state, const PillDefinition& entry, const std::string& color) {
  const std::string id(entry.id);
  // Every line uses the same "##color" and "##palette" labels, and the pill's id keeps them apart.
  // OpenPopup and BeginPopup must both run under this id, or the popup that was opened is not the
  // one that is drawn.
  ImGui::PushID(id.c_str());
  // Read before the button, which moves the cursor. The circle is painted over the 14-wide hit
  // area afterwards, centred at x + 7.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float line = ImGui::GetFrameHeight();
  if (ImGui::InvisibleButton("##color", {14, line})) {
    pane.paletteFor = id;
    ImGui::OpenPopup("##palette");
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Color");
  ImGui::GetWindowDrawList()->AddCircleFilled({at.x + 7, at.y + line / 2}, 5, hexColor(color));
  if (ImGui::BeginPopup("##palette")) {
    const auto current = PillColors::normalized(color);
    for (std::string_view swatch : PillColors::palette()) {
      // The two-pointer form takes the view's length, so the swatch text needs no terminating
      // null.
      ImGui::PushID(swatch.data(), swatch.data() + swatch.size());
      const ImVec2 p = ImGui::GetCursorScreenPos();
      if (ImGui::InvisibleButton("##swatch", {22, 22})) {
        state.setPillColor(id, std::string(swatch));
        pane.paletteFor.reset();
        ImGui::CloseCurrentPopup();
      }
      ImDrawList* dl = ImGui::GetWindowDrawList();
      dl->AddCircleFilled({p.x + 11, p.y + 11}, 8, hexColor(swatch));
      // A ring of radius 10 around the dot of radius 8 marks the current colour and still fits the
      // 22-pixel button. Both sides are compared in normalized form, not as raw strings.
      if (current == PillColors::normalized(swatch)) dl->AddCircle({p.x + 11, p.y + 11}, 10, IM_COL32_WHITE, 20, 1.5f);
      ImGui::PopID();
      ImGui::SameLine(0, 4);
    }
    ImGui::NewLine();
    if (ImGui::SmallButton("Default")) {
      state.setPillColor(id, std::nullopt);
      pane.paletteFor.reset();
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  } else if (pane.paletteFor == id) {
    // A click outside closes the popup without passing through either reset above, so the leftover
    // id is cleared here. The id check keeps the other pills' lines, whose popups are closed too,
    // from clearing the open one.
    pane.paletteFor.reset();
  }
  ImGui::PopID();
}

void pillLine(ActivePillsPane& pane, AppState& state, const PillDefinition& entry, const nlohmann::json& colors,
              const RelayInstalled& relayInstalled) {
  const std::string id(entry.id);
  const bool isMain = id == state.mainPillId;
  const bool isActive = state.activeIntegrations().count(id) > 0;
  const bool disabled = pillLineDisabled(isActive, isMain, state.activeIntegrations().size());
  colorDot(pane, state, entry, PillColors::colorOf(entry, colors));
  ImGui::SameLine(0, 8);
  ImGui::AlignTextToFramePadding();
  if (disabled) ImGui::TextDisabled("%.*s", int(entry.name.size()), entry.name.data());
  else ImGui::Text("%.*s", int(entry.name.size()), entry.name.data());
  ImGui::SameLine(0, 8);
  if (isMain) {
    ImGui::TextDisabled("Main");
    // The main pill's line ends here, without a warning or a switch. No id has been pushed by this
    // function yet, so ImGui's id stack stays balanced.
    return;
  }
  if (auto warning = pillWarning(entry, isMain, relayInstalled)) {
    ImGui::TextDisabled("%s", warning->c_str());
    ImGui::SameLine(0, 8);
  }
  ImGui::PushID(id.c_str());
  ImGui::BeginDisabled(disabled);
  // The checkbox flips this copy only; the change goes through toggleIntegration, and the next
  // frame reads the set again.
  bool on = isActive;
  if (ImGui::Checkbox("##active", &on)) state.toggleIntegration(id);
  ImGui::EndDisabled();
  ImGui::PopID();
}

}  // namespace

std::optional<std::string> pillWarning(const PillDefinition& entry, bool isMain, const RelayInstalled& relayInstalled) {
  // The order decides which text wins: the main pill never warns, and "Coming soon" hides a relay
  // warning.
  if (isMain) return std::nullopt;
  if (entry.comingSoon) return "Coming soon";
  // An empty callback or an unknown answer gives no warning: a nullopt compared with false is not
  // equal, so only a definite "not installed" matches.
  for (const RelayWarning& w : RELAY_WARNINGS)
    if (w.id == entry.id && relayInstalled && relayInstalled(entry.id) == false) return w.text;
  return std::nullopt;
}

bool pillLineDisabled(bool isActive, bool isMain, std::size_t activeCount) {
  // With four on, a fifth pill cannot be switched on, but a pill that is already on stays enabled,
  // since that is the way to free a slot.
  return !isActive && !isMain && activeCount >= MAX_ACTIVE_PILLS;
}

void drawActivePillsPane(ActivePillsPane& pane, AppState& state, const Defaults& defaults,
                         const RelayInstalled& relayInstalled) {
  ImGui::TextDisabled("Choose the tools you use. tarnwick only shows what you declare here.");
  const std::size_t used = state.activeIntegrations().size();
  const std::string counter = fmt::format("{} of {} slots used", used, MAX_ACTIVE_PILLS);
  if (used >= MAX_ACTIVE_PILLS) ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(ORANGE), "%s", counter.c_str());
  else ImGui::TextDisabled("%s", counter.c_str());

  // The main pill: one of the workspace pills that are not still to come.
  const PillDefinition* main = PillCatalog::definition(state.mainPillId);
  // A main pill id that the catalogue does not know is shown as the raw id.
  const std::string shown = main != nullptr ? std::string(main->name) : state.mainPillId;
  ImGui::SetNextItemWidth(220);
  if (ImGui::BeginCombo("Main pill", shown.c_str())) {
    for (const PillDefinition& entry : PillCatalog::available()) {
      if (entry.category != PillCategory::workspace || entry.comingSoon) continue;
      const std::string id(entry.id);
      // The part after "##" is not displayed but counts for the ImGui id, so two pills with equal
      // names stay distinct. Picking the current main pill again changes nothing.
      if (ImGui::Selectable(std::string(entry.name).append("##").append(id).c_str(), id == state.mainPillId) &&
          id != state.mainPillId)
        state.setMainPill(id);
    }
    ImGui::EndCombo();
  }

  const nlohmann::json colors = defaults.value("pillColors").value_or(nlohmann::json::object());
  for (PillCategory category : {PillCategory::workspace, PillCategory::agent, PillCategory::ai, PillCategory::service}) {
    bool first = true;
    for (const PillDefinition& entry : PillCatalog::available()) {
      if (entry.category != category) continue;
      // The heading waits for the first match, so a category without pills leaves no empty heading
      // or separator.
      if (first) {
        ImGui::Separator();
        const std::string_view title = pemma::title(category);
        ImGui::TextDisabled("%.*s", int(title.size()), title.data());
        first = false;
      }
      pillLine(pane, state, entry, colors, relayInstalled);
    }
  }
}

}  // namespace pemma
