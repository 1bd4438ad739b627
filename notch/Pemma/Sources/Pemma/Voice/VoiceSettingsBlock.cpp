/*
 * Draws the voice settings anew each frame, reading the values back from the defaults and writing
 * one only when its widget reports a change. The ElevenLabs key takes another path: it is copied
 * once from the keychain store into the block, edited there, and stored only through `saveKey`,
 * whose callback ends the saving state and sets the status line.
 */
#include "VoiceSettingsBlock.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Voice/VoiceSettings.hpp>

namespace pemma {
namespace {

constexpr float LABEL_COLUMN = 160;
constexpr float FIELD_WIDTH = 240;
constexpr const char* ELEVEN_ACCOUNT = "elevenlabs-api-key";

// The text goes through "%s", so a percent sign in an error message is printed and not read as a
// format.
void note(const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

}  // namespace

void drawVoiceSettings(VoiceSettingsBlock& block, Defaults& defaults, const VoiceKeySave& saveKey) {
  using namespace VoiceSettingsLabels;
  ImGui::PushID("voice");
  bool weather = defaults.boolValue("voiceWeatherEnabled").value_or(false);
  if (ImGui::Checkbox(WEATHER, &weather)) defaults.setBool("voiceWeatherEnabled", weather);
  ImGui::TextUnformatted(CITY);
  ImGui::SameLine(LABEL_COLUMN);
  ImGui::SetNextItemWidth(FIELD_WIDTH);
  std::string city = VoiceSettings::weatherCity(defaults);
  if (ImGui::InputTextWithHint("##city", "Paris", &city)) defaults.setString("voiceWeatherCity", city);

  bool web = defaults.boolValue("voiceClaudeBrain").value_or(false);
  if (ImGui::Checkbox(WEB_SEARCH, &web)) defaults.setBool("voiceClaudeBrain", web);
  note("Web answers need your Anthropic API key (the Chat section).");

  ImGui::Separator();
  // The one gender setting: the system voice's and ElevenLabs' voice's.
  ImGui::TextUnformatted(SPEAKING_VOICE);
  ImGui::SameLine(LABEL_COLUMN);
  ImGui::SetNextItemWidth(FIELD_WIDTH);
  const bool male = VoiceSettings::gender(defaults) == "male";
  if (ImGui::BeginCombo("##gender", male ? "Male" : "Female")) {
    // The second test keeps a click on the entry already chosen from writing the setting again.
    if (ImGui::Selectable("Female", !male) && male) defaults.setString("voiceElevenGender", "female");
    if (ImGui::Selectable("Male", male) && !male) defaults.setString("voiceElevenGender", "male");
    ImGui::EndCombo();
  }
  bool eleven = defaults.stringValue("voiceTTSEngine") == "elevenlabs";
  if (ImGui::Checkbox(ELEVENLABS, &eleven)) defaults.setString("voiceTTSEngine", eleven ? "elevenlabs" : "system");
  KeychainStore& keys = KeychainStore::shared();
  // Filled once, and only after the store has loaded; a copy on every frame would overwrite what
  // the user types.
  if (!block.keyRead && keys.loaded()) {
    block.elevenKey = keys.value(ELEVEN_ACCOUNT).value_or("");
    block.keyRead = true;
  }
  ImGui::TextUnformatted(ELEVEN_KEY);
  ImGui::SameLine(LABEL_COLUMN);
  ImGui::SetNextItemWidth(FIELD_WIDTH);
  ImGui::InputText("##elevenKey", &block.elevenKey, ImGuiInputTextFlags_Password);
  ImGui::SameLine();
  // Held back while a save runs, so saves don't overlap, and when `saveKey` is empty, since
  // calling an empty std::function throws.
  ImGui::BeginDisabled(block.saving || !saveKey);
  if (ImGui::Button("Save##elevenKey")) {
    // Set before the call, so a callback that runs at once still leaves it false. The callback
    // refers to `block`, which must outlive the save.
    block.saving = true;
    block.status.clear();
    saveKey(ELEVEN_ACCOUNT, block.elevenKey, [&block](std::expected<void, std::string> done) {
      block.saving = false;
      block.status = done ? "Key saved." : done.error();
    });
  }
  ImGui::EndDisabled();
  // Looks at the stored key, so a key typed but not yet saved still brings the note.
  if (eleven && !keys.value(ELEVEN_ACCOUNT)) note("Without a key the system voice speaks.");
  if (!block.status.empty()) note(block.status.c_str());
  ImGui::PopID();
}

}  // namespace pemma
