/*
 * Draws the microphone button that dictates into a text field, and the language menu behind its
 * right click. Each frame the button first moves new dictated text into the caller's string, then
 * draws itself, then acts on a click, so a start or stop changes the icon a frame later. With a
 * null dictation the microphone is still drawn, but a left click does nothing.
 */
#include "DictationMenu.hpp"

#include <imgui.h>

#include <OlvaneKit/Flow/MacDictation.hpp>

#include <algorithm>

#include "IslandControls.hpp"

namespace pemma {

std::vector<std::string> quickChoices(std::string_view language, const std::vector<std::string>& automatic) {
  std::vector<std::string> out = automatic;
  // A language picked under "Other languages" would otherwise have no ticked quick row: with en
  // and fr automatic, de gives en, fr, de.
  if (language != "auto" && std::find(automatic.begin(), automatic.end(), language) == automatic.end())
    out.emplace_back(language);
  return out;
}

std::string automaticRowTitle(const std::vector<std::string>& automatic) {
  std::string names;
  for (const auto& id : automatic) names += (names.empty() ? "" : ", ") + MacDictation::name(id);
  return "Automatic (" + names + ")";
}

void drawDictationLanguageMenu(MacDictation* dictation) {
  if (dictation == nullptr) return;
  const auto automatic = MacDictation::automaticLocales();
  ImGui::TextDisabled("Dictation language");
  const std::string autoTitle = automaticRowTitle(automatic);
  if (ImGui::MenuItem(autoTitle.c_str(), nullptr, dictation->language() == "auto")) dictation->setLanguage("auto");
  // The rows are copies made before the loop, so setLanguage cannot change the list being walked.
  for (const auto& id : quickChoices(dictation->language(), automatic)) {
    const std::string title = MacDictation::name(id);
    ImGui::PushID(id.c_str());
    if (ImGui::MenuItem(title.c_str(), nullptr, dictation->language() == id)) dictation->setLanguage(id);
    ImGui::PopID();
  }
  const auto all = MacDictation::allLanguages();
  if (ImGui::BeginMenu("Other languages", !all.empty())) {
    for (const auto& id : all) {
      const std::string title = MacDictation::name(id);
      ImGui::PushID(id.c_str());
      if (ImGui::MenuItem(title.c_str(), nullptr, dictation->language() == id)) dictation->setLanguage(id);
      ImGui::PopID();
    }
    ImGui::EndMenu();
  }
}

void dictationButton(ImDrawList* dl, ImVec2 at, const char* id, MacDictation* dictation, std::string& text) {
  // While recording, the field shows the prefix and the running transcript;
  // once stopped, the final text arrives on a later frame (nothing waits here).
  if (dictation != nullptr && dictation->isFinishing()) {
    if (auto done = dictation->pollFinish()) text = *done;
  } else if (dictation != nullptr && dictation->update() && dictation->isRecording()) {
    // The whole field is rewritten, so text typed into it during a recording is replaced at the
    // next update.
    text = dictation->prefix() + dictation->transcript();
  }
  const bool recording = dictation != nullptr && dictation->isRecording();
  ImGui::PushID(id);
  ImGui::SetCursorScreenPos(at);
  const bool clicked = ImGui::InvisibleButton("##mic", {18, 18});
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", recording ? "Stop dictation" : "Dictate (right-click to choose the language)");
  // OpenPopup and BeginPopup must run at the same ID level, here inside PushID(id), or the popup's
  // name would not match.
  if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup("##dictation-language");
  // The microphone: a capsule head (filled while recording) in a cup on a stem.
  const ImVec2 c{at.x + 9, at.y + 9};
  const ImU32 color = hexColor(recording ? "#F4505E" : "#8E939C");
  const ImVec2 a{c.x - 2.5f, c.y - 6}, b{c.x + 2.5f, c.y + 1.5f};
  if (recording) dl->AddRectFilled(a, b, color, 2.5f);
  else dl->AddRect(a, b, color, 2.5f, 0, 1.3f);
  // Y grows downwards, so this arc bulges down; its lowest point, -1 + 4.5 = 3.5 below the centre,
  // is where the stem begins.
  dl->PathArcTo({c.x, c.y - 1}, 4.5f, 0.15f, 3.0f, 12);
  dl->PathStroke(color, 0, 1.3f);
  dl->AddLine({c.x, c.y + 3.5f}, {c.x, c.y + 6}, color, 1.3f);
  if (clicked && dictation != nullptr) {
    if (dictation->isFinishing()) {
    } else if (dictation->isRecording()) {
      dictation->beginFinish();
      // A result that is ready at once lands in this frame; otherwise the poll at the top picks it
      // up later.
      if (auto done = dictation->pollFinish()) text = *done;
    } else {
      dictation->start(text);
    }
  }
  if (ImGui::BeginPopup("##dictation-language")) {
    drawDictationLanguageMenu(dictation);
    ImGui::EndPopup();
  }
  ImGui::PopID();
}

}  // namespace pemma
