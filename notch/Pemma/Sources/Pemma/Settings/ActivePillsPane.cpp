/*
 * Draws the pane anew each frame from AppState, Defaults and the pill catalogue, and sends changes
 * back through AppState's own methods, so no pane state is kept here between frames.
 * drawActivePillsPane draws the slot counter and the main-pill picker, then walks the catalogue
 * category by category and hands each matching pill to pillLine. That line gets its warning from
 * pillWarning first and from aiPillWarning only when the first has none. Both reach files and keys
 * through callbacks, which keeps the rules themselves free of disk and keychain access.
 */
#include "ActivePillsPane.hpp"

#include <imgui.h>

#include <fmt/format.h>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/HookServer/AgentHookInstallers.hpp>
#include <OlvaneKit/HookServer/AgentPlugins.hpp>
#include <OlvaneKit/Pills/PillCatalog.hpp>

#include "AgentsPane.hpp"
#include "../Screens/IslandControls.hpp"
#include "SettingsGroup.hpp"

namespace pemma {

namespace {

// Each id here and in PLUGIN_PILLS needs its own branch in relayInstalledIn. An id without one
// falls through to true there, and its pill would never warn.
constexpr std::string_view HOOK_PILLS[] = {"agent_gemini", "agent_antigravity", "agent_codex", "agent_copilot", "agent_muse"};
constexpr std::string_view PLUGIN_PILLS[] = {"agent_opencode", "agent_amp"};
// The order of the blocks in the pane; a category left out here gets no block.
constexpr PillCategory CATEGORIES[] = {PillCategory::workspace, PillCategory::agent, PillCategory::ai, PillCategory::service};

bool oneOf(std::span<const std::string_view> ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void secondary(const std::string& text, bool wrap = true) {
  // The font scale belongs to the window and lasts beyond this call, so it is set back to 1 before
  // returning.
  ImGui::SetWindowFontScale(0.85f);
  if (!wrap) ImGui::PushTextWrapPos(-1.0f);
  ImGui::TextDisabled("%s", text.c_str());
  if (!wrap) ImGui::PopTextWrapPos();
  ImGui::SetWindowFontScale(1.0f);
}

// The pill's colour dot: a click opens the colour palette.
void colorDot(AppState& state, Defaults& defaults, const PillDefinition& pill) {
  // A local copy, so the iterator `own` stays usable below even after setPillColor has changed the
  // stored colours.
  const auto colors = PillColors::stored(defaults);
  const auto own = colors.find(std::string(pill.id));
  const std::string color = own != colors.end() ? own->second : std::string(pill.defaultColor);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float line = ImGui::GetTextLineHeight();
  // The popup's id is resolved under the id pillLine pushed, so each pill opens its own palette.
  if (ImGui::InvisibleButton("##color", {10, line})) ImGui::OpenPopup("##palette");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Color");
  ImGui::GetWindowDrawList()->AddCircleFilled({at.x + 5, at.y + line / 2}, 5, hexColor(color));
  if (ImGui::BeginPopup("##palette")) {
    for (std::string_view choice : PillColors::palette()) {
      ImGui::PushID(choice.data());
      const ImVec2 p = ImGui::GetCursorScreenPos();
      if (ImGui::InvisibleButton("##choice", {18, 18})) {
        // The pill's own colour clears the override; the pills take it at once.
        state.setPillColor(std::string(pill.id), std::string(choice));
        ImGui::CloseCurrentPopup();
      }
      ImGui::GetWindowDrawList()->AddCircleFilled({p.x + 9, p.y + 9}, 7, hexColor(choice));
      // Both sides are normalized, so two spellings of one colour still get the ring.
      if (PillColors::normalized(choice) == PillColors::normalized(color))
        ImGui::GetWindowDrawList()->AddCircle({p.x + 9, p.y + 9}, 8.5f, IM_COL32_WHITE, 0, 1.5f);
      ImGui::PopID();
      ImGui::SameLine();
    }
    // The loop's last SameLine left the cursor on the swatch row; this ends that row before the
    // button.
    ImGui::NewLine();
    // A colour of the user's own: back to the pill's, which the palette may not hold.
    if (own != colors.end() && ImGui::SmallButton("Default")) {
      state.setPillColor(std::string(pill.id), std::nullopt);
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
}

// `right`: the inner right edge of the pane's box, in window coordinates.
void pillLine(AppState& state, Defaults& defaults, const PillDefinition& pill, const RelayInstalled& installed,
              float right) {
  ImGui::PushID(pill.id.data(), pill.id.data() + pill.id.size());
  const bool isMain = pill.id == state.mainPillId;
  const bool isActive = state.activeIntegrations().contains(std::string(pill.id));
  // Only a pill that is off can be disabled here, so a full set can still be reduced by switching
  // an active pill off.
  const bool disabled = pillLineDisabled(state, pill.id);
  colorDot(state, defaults, pill);
  ImGui::SameLine(0, 8);
  if (disabled) ImGui::TextDisabled("%.*s", int(pill.name.size()), pill.name.data());
  else ImGui::Text("%.*s", int(pill.name.size()), pill.name.data());
  if (isMain) {
    // CalcTextSize measures at full scale while secondary draws at 0.85, hence the factor. With
    // right = 400 and a 40 px text it starts at 400 - 34 - 4 = 362.
    ImGui::SameLine(right - ImGui::CalcTextSize("Main").x * 0.85f - 4);
    secondary("Main", false);
  } else {
    auto warning = pillWarning(pill, isMain, installed);
    if (!warning)
      warning = aiPillWarning(pill, defaults, [](const std::string& account) {
        return KeychainStore::shared().value(account).has_value();
      });
    const float box = ImGui::GetFrameHeight();
    if (warning) {
      // Leaves room for the checkbox and a 12 px gap: right = 400, a 20 px box and a 100 px text
      // give 400 - 20 - 12 - 85 = 283.
      ImGui::SameLine(right - box - 12 - ImGui::CalcTextSize(warning->c_str()).x * 0.85f);
      secondary(*warning, false);
    }
    ImGui::SameLine(right - box);
    // The checkbox flips only this copy; the real change is made by toggleIntegration, and the
    // next frame reads the result back.
    bool on = isActive;
    ImGui::BeginDisabled(disabled);
    if (ImGui::Checkbox("##on", &on)) state.toggleIntegration(std::string(pill.id));
    ImGui::EndDisabled();
  }
  ImGui::PopID();
}

}  // namespace

RelayInstalled relayInstalledIn(const AgentPaths& paths) {
  // `paths` is captured by value because the returned function outlives the argument. An installer
  // is built for each question, so none is kept between calls.
  return [paths](std::string_view id) {
    const auto hooks = [&](HookFileLayout layout) {
      return AgentHookInstaller{.hookFile = std::move(layout), .home = paths.home, .relayPath = paths.relay}.installed();
    };
    const auto plugin = [&](PluginAgent agent) {
      return PluginInstaller{.agent = agent, .home = paths.home, .relayPath = paths.relay}.installed();
    };
    if (id == "agent_gemini") return hooks(geminiHookFile());
    if (id == "agent_antigravity") return hooks(antigravityHookFile());
    if (id == "agent_codex") return hooks(codexHookFile());
    if (id == "agent_copilot") return hooks(copilotHookFile());
    if (id == "agent_muse") return hooks(museHookFile());
    if (id == "agent_opencode") return plugin(PluginAgent::openCode);
    if (id == "agent_amp") return plugin(PluginAgent::amp);
    // Pills without a relay have nothing to install and count as installed.
    return true;
  };
}

std::optional<std::string> pillWarning(const PillDefinition& pill, bool isMain, const RelayInstalled& installed) {
  if (isMain) return std::nullopt;
  // Comes before the relay tests, so a pill that is not out yet is not checked for an
  // installation.
  if (pill.comingSoon) return "Coming soon";
  if (oneOf(HOOK_PILLS, pill.id) && !installed(pill.id)) return "Hooks not installed";
  if (oneOf(PLUGIN_PILLS, pill.id) && !installed(pill.id)) return "Plugin not installed";
  return std::nullopt;
}

std::optional<std::string> aiPillWarning(const PillDefinition& pill, const Defaults& defaults,
                                         const std::function<bool(const std::string& account)>& hasKey) {
  if (pill.category != PillCategory::ai) return std::nullopt;
  const std::optional<ChatProvider> provider = chatProviderFromPillId(pill.id);
  if (!provider) return std::nullopt;
  const ChatProviderInfo& row = info(*provider);
  if (row.isLocal) {
    // Only the stored address is looked at and no connection is tried; a missing setting counts
    // the same as an empty one.
    const std::string address =
        defaults.stringValue(*provider == ChatProvider::ollama ? "ollamaServerURL" : "lmstudioServerURL").value_or("");
    return address.empty() ? std::optional<std::string>("Not connected") : std::nullopt;
  }
  // Each provider's own account: DeepSeek's pill asks for DeepSeek's key.
  if (!row.keychainKey.empty() && !hasKey(std::string(row.keychainKey))) return "Key not configured";
  return std::nullopt;
}

bool pillLineDisabled(const AppState& state, std::string_view pillId) {
  const auto& active = state.activeIntegrations();
  // With 4 slots and 4 active pills, an inactive pill that is not the main one is disabled; with 3
  // active it is not.
  return pillId != state.mainPillId && !active.contains(std::string(pillId)) && active.size() >= ACTIVE_PILL_SLOTS;
}

void drawActivePillsPane(AppState& state, Defaults& defaults, const RelayInstalled& installed) {
  // Taken before anything is drawn, while the cursor is still at the pane's left edge. A cursor at
  // 16, 500 px available and an inset of 12 would give 504.
  const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - SETTINGS_GROUP_INSET;
  secondary("Choose the tools you use. tarnwick only shows what you declare here.");
  const std::size_t used = state.activeIntegrations().size();
  const std::string slots = fmt::format("{} of {} slots used", used, ACTIVE_PILL_SLOTS);
  ImGui::SetWindowFontScale(0.85f);
  if (used >= ACTIVE_PILL_SLOTS) ImGui::TextColored({1.0f, 0.58f, 0.0f, 1}, "%s", slots.c_str());
  else ImGui::TextDisabled("%s", slots.c_str());
  ImGui::SetWindowFontScale(1.0f);

  // An id the catalogue doesn't know gives null; the raw id is then shown in place of a name.
  const PillDefinition* main = PillCatalog::definition(state.mainPillId);
  const std::string shown = main != nullptr ? std::string(main->name) : state.mainPillId;
  ImGui::TextUnformatted("Main pill");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(200);
  if (ImGui::BeginCombo("##main-pill", shown.c_str())) {
    for (const PillDefinition& pill : PillCatalog::available()) {
      if (pill.category != PillCategory::workspace || pill.comingSoon) continue;
      const std::string name(pill.name);
      // Picking the current main pill again changes nothing.
      if (ImGui::Selectable(name.c_str(), pill.id == state.mainPillId) && pill.id != state.mainPillId)
        state.setMainPill(std::string(pill.id));
    }
    ImGui::EndCombo();
  }

  for (PillCategory category : CATEGORIES) {
    // The heading waits for the category's first pill, so an empty category draws neither
    // separator nor title.
    bool any = false;
    for (const PillDefinition& pill : PillCatalog::available()) {
      if (pill.category != category) continue;
      if (!any) {
        ImGui::Separator();
        ImGui::SetWindowFontScale(0.85f);
        const std::string_view t = title(category);
        ImGui::TextDisabled("%.*s", int(t.size()), t.data());
        ImGui::SetWindowFontScale(1.0f);
        any = true;
      }
      pillLine(state, defaults, pill, installed, right);
    }
  }
}

}  // namespace pemma
