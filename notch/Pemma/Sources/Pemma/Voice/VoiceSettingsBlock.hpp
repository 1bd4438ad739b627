#pragma once
// The "Voice" group of Pemma's settings window: what spoken answers may
// use and how they sound — the weather and its city, web search, the
// speaking voice, and speech by ElevenLabs with its key. The spoken answers that send
// the user to a setting name these controls. Each switch and field stores
// at once; the key is stored by its Save.

#include <functional>
#include <string>

#include <OlvaneKit/Settings/SecretKeys.hpp>

namespace pemma {

class Defaults;

/// The group's labels, as the window shows them.
namespace VoiceSettingsLabels {
inline constexpr const char* TITLE = "Voice";
inline constexpr const char* WEATHER = "Weather";
inline constexpr const char* CITY = "City";
inline constexpr const char* WEB_SEARCH = "Web search";
inline constexpr const char* ELEVENLABS = "Speak with ElevenLabs";
/// Male or female: the system voice and ElevenLabs' voice alike.
inline constexpr const char* SPEAKING_VOICE = "Speaking voice";
inline constexpr const char* ELEVEN_KEY = "ElevenLabs API key";
}  // namespace VoiceSettingsLabels

/// The group's own state between frames: the key field as typed, the
/// status of its last save.
struct VoiceSettingsBlock {
  std::string elevenKey;
  bool keyRead = false;  ///< the field was filled from the keychain store
  bool saving = false;
  std::string status;
};

/// Stores or removes one account (the keeper's `saveKey`).
using VoiceKeySave = std::function<void(const std::string& account, const std::string& value, KeyKeeper::Done done)>;

void drawVoiceSettings(VoiceSettingsBlock& block, Defaults& defaults, const VoiceKeySave& saveKey);

}  // namespace pemma
