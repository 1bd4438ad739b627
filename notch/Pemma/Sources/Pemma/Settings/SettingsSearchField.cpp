/*
 * Finds settings boxes by typed text. fullSettingsIndex extends the kit's index with the
 * registered integration blocks, and drawSettingsSearchField matches the query against whatever
 * index it is given and returns the entry picked. It neither changes section nor reveals the box;
 * that is left to the caller.
 */
#include "SettingsSearchField.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include "IntegrationBlocks.hpp"

namespace pemma {

std::vector<SettingsIndexEntry> fullSettingsIndex() {
  std::vector<SettingsIndexEntry> index = settingsIndex();
  for (IntegrationSlot slot : {IntegrationSlot::services, IntegrationSlot::crypto, IntegrationSlot::portfolio,
                               IntegrationSlot::whatsapp, IntegrationSlot::end})
    for (const IntegrationBlock* block : integrationBlocks(slot)) {
      std::string words;
      for (const std::string& w : block->searchWords) words += w + " ";
      // A block without search words is listed under its anchor id, so its row still has a title.
      const std::string title = block->searchWords.empty() ? block->anchor : block->searchWords.front();
      index.push_back({"integrations", block->anchor, title, words});
    }
  return index;
}

std::optional<SettingsIndexEntry> drawSettingsSearchField(SearchField& field, const std::vector<SettingsIndexEntry>& index,
                                                          float width) {
  ImGui::SetNextItemWidth(width);
  // With this flag the call gives true on Return only, not on each edit.
  const bool entered = ImGui::InputTextWithHint("##settings-search", "Search", &field.query,
                                                ImGuiInputTextFlags_EnterReturnsTrue);
  const auto hits = searchSettings(field.query, index);
  std::optional<SettingsIndexEntry> chosen;
  // The entry is copied out, since the hits only point into the caller's index.
  if (entered && !hits.empty()) chosen = *hits.front();
  if (!field.query.empty() && hits.empty()) ImGui::TextDisabled("No setting matches.");
  for (std::size_t i = 0; i < hits.size() && i < SEARCH_RESULT_ROWS; ++i) {
    // Two hits may share a title, so the row number keeps their ImGui ids apart.
    ImGui::PushID(int(i));
    if (ImGui::Selectable(hits[i]->title.c_str(), false, 0, {width, 0})) chosen = *hits[i];
    ImGui::PopID();
  }
  if (chosen) field.query.clear();
  return chosen;
}

}  // namespace pemma
