#include "DictationSettingsBlock.hpp"

#include <imgui.h>

#include <string>

#include <OlvaneKit/Defaults.hpp>
#include <OlvaneKit/Flow/FlowEngine.hpp>
#include <OlvaneKit/Flow/FlowLanguages.hpp>
#include <OlvaneKit/Flow/FlowRecords.hpp>
#include <OlvaneKit/Flow/FlowSettings.hpp>
#include <OlvaneKit/Flow/FlowShortcut.hpp>
#include <OlvaneKit/Notes/NoteModels.hpp>
#include <OlvaneKit/Notes/NoteTaker.hpp>

namespace pemma {
namespace {

constexpr float PICKER_WIDTH = 240;

template <typename T, std::size_t N>
bool picker(const char* id, T& value, const std::pair<T, const char*> (&rows)[N]) {
  const char* shown = "";
  for (const auto& [v, label] : rows)
    if (v == value) shown = label;
  bool changed = false;
  ImGui::SetNextItemWidth(PICKER_WIDTH);
  if (ImGui::BeginCombo(id, shown)) {
    for (const auto& [v, label] : rows)
      if (ImGui::Selectable(label, v == value) && v != value) {
        value = v;
        changed = true;
      }
    ImGui::EndCombo();
  }
  return changed;
}

// The recorded calls' summaries: Claude, the on-device model (none on this
// computer, so it cannot be chosen), or none.
void drawNoteSummaryEngineRow(Defaults& defaults) {
  const NoteSummaryEngine engine = storedSummaryEngine(defaults);
  struct Choice {
    NoteSummaryEngine value;
    const char* label;
    bool available;
  };
  const Choice choices[] = {{NoteSummaryEngine::claude, "Claude", true},
                            {NoteSummaryEngine::apple, "On this computer (unavailable)", false},
                            {NoteSummaryEngine::off, "Off", true}};
  const char* shown = "";
  for (const Choice& c : choices)
    if (c.value == engine) shown = c.label;
  ImGui::TextUnformatted("Call notes summary");
  ImGui::SameLine(160);
  ImGui::SetNextItemWidth(PICKER_WIDTH);
  if (ImGui::BeginCombo("##noteSummaryEngine", shown)) {
    for (const Choice& c : choices)
      if (ImGui::Selectable(c.label, c.value == engine, c.available ? 0 : ImGuiSelectableFlags_Disabled) &&
          c.value != engine)
        defaults.setString("noteSummaryEngine", std::string(rawValue(c.value)));
    ImGui::EndCombo();
  }
}

}  // namespace

void drawDictationSettings(Defaults& defaults) {
  ImGui::PushID("general.dictation");
  const FlowDictationSettings before = FlowDictationSettings::read(defaults);
  FlowDictationSettings s = before;
  ImGui::Checkbox("Hold a key to dictate into any program", &s.isEnabled);
  const std::string chord = FlowShortcut::compact(FlowShortcut::order(defaults));
  const std::string customLabel = flowKeyLabel(FlowKey::custom, chord);
  const std::pair<FlowKey, const char*> keys[] = {{FlowKey::rightOption, "Right Alt"},
                                                  {FlowKey::rightCommand, "Right Super"},
                                                  {FlowKey::rightControl, "Right Ctrl"},
                                                  {FlowKey::fn, "fn"},
                                                  {FlowKey::custom, customLabel.c_str()}};
  ImGui::TextUnformatted("Dictation key");
  ImGui::SameLine(160);
  picker("##key", s.key, keys);
  const std::pair<FlowPillEdge, const char*> edges[] = {
      {FlowPillEdge::bottom, "Bottom"}, {FlowPillEdge::left, "Left"}, {FlowPillEdge::right, "Right"}};
  ImGui::TextUnformatted("Pill");
  ImGui::SameLine(160);
  picker("##edge", s.pillEdge, edges);
  ImGui::Checkbox("One tap starts hands-free dictation", &s.oneTapHandsFree);
  ImGui::Checkbox("Mute the sound while dictating", &s.muteOutput);
  s.store(defaults, before);

  // The store's settings, read and written through the same keys.
  bool cleanup = defaults.boolValue("flowCleanup").value_or(false);
  if (ImGui::Checkbox("Clean up with Claude", &cleanup)) defaults.setBool("flowCleanup", cleanup);
  bool prompt = defaults.boolValue("flowPromptMode").value_or(false);
  if (ImGui::Checkbox("Turn what I say into a prompt", &prompt)) defaults.setBool("flowPromptMode", prompt);
  std::string translate = defaults.stringValue("flowTranslateTo").value_or("");
  ImGui::TextUnformatted("Translate to");
  ImGui::SameLine(160);
  ImGui::SetNextItemWidth(PICKER_WIDTH);
  if (ImGui::BeginCombo("##translate", translate.empty() ? "Off" : translate.c_str())) {
    if (ImGui::Selectable("Off", translate.empty())) defaults.setString("flowTranslateTo", "");
    for (const FlowLanguage& l : FlowLanguages::all()) {
      const std::string code(l.code);
      if (ImGui::Selectable(code.c_str(), code == translate)) defaults.setString("flowTranslateTo", code);
    }
    ImGui::EndCombo();
  }
  const std::string storedStyle = defaults.stringValue("flowDefaultStyle").value_or("");
  FlowStyle style = flowStyleFromRaw(storedStyle).value_or(FlowStyle::natural);
  const std::pair<FlowStyle, const char*> styles[] = {
      {FlowStyle::verbatim, "Verbatim"}, {FlowStyle::natural, "Natural"}, {FlowStyle::polished, "Polished"}};
  ImGui::TextUnformatted("Default style");
  ImGui::SameLine(160);
  if (picker("##style", style, styles)) defaults.setString("flowDefaultStyle", rawValue(style));
  FlowEngine engine = flowEngineFromRaw(defaults.stringValue("flowEngine").value_or(""));
  const std::pair<FlowEngine, const char*> engines[] = {{FlowEngine::parakeet, "Parakeet"},
                                                        {FlowEngine::apple, "System recogniser"}};
  ImGui::TextUnformatted("Recogniser");
  ImGui::SameLine(160);
  if (picker("##engine", engine, engines)) defaults.setString("flowEngine", rawValue(engine));
  int keep = static_cast<int>(defaults.integerValue("flowKeepDays").value_or(30));
  ImGui::TextUnformatted("Keep history (days)");
  ImGui::SameLine(160);
  ImGui::SetNextItemWidth(PICKER_WIDTH);
  if (ImGui::InputInt("##keep", &keep, 1, 7) && keep >= 0) defaults.setInteger("flowKeepDays", keep);
  drawNoteSummaryEngineRow(defaults);
  ImGui::PopID();
}

}  // namespace pemma
