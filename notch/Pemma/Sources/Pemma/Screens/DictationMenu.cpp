#include "DictationMenu.hpp"

#include <imgui.h>

#include <OlvaneKit/MacDictation.hpp>

#include <algorithm>

namespace pemma {

std::vector<std::string> quickChoices(std::string_view language, const std::vector<std::string>& automatic) {
  std::vector<std::string> out = automatic;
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

}  // namespace pemma
