#pragma once
// The Voice page of the settings dialog: voice on or off, the dictation
// language, sending after dictation, who reads (the system voice or
// ElevenLabs), the reading voice and model, the auto-read limit, the read
// mode, and the ElevenLabs key row, which writes the keyring at once. The
// lists the page offers load on background jobs it starts.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <platform/window/task.hpp>
#include <tarnwick_app/voice/reader.hpp>
#include <tarnwick_core/settings/settings.hpp>
#include <tarnwick_core/voice/elevenlabs.hpp>

namespace tarnwick::settings_dialog {
struct SettingsForm;
}

namespace tarnwick::voice::settings_section {

using tarnwick_core::settings::VoiceEngine;
using tarnwick_core::voice::elevenlabs::Model;
using tarnwick_core::voice::elevenlabs::Voice;

enum class KeyState : std::uint8_t { Saved, Missing, Unchecked };

/// The ElevenLabs lists, each its own result.
struct Lists {
  std::expected<std::vector<Voice>, std::string> voices;
  std::expected<std::vector<Model>, std::string> models;
};

/// The slow services the page's jobs call.
struct Services {
  std::function<std::expected<std::optional<std::string>, std::string>()> get_key;
  std::function<std::expected<void, std::string>(const std::string&)> set_key;
  std::function<std::expected<void, std::string>()> delete_key;
  std::function<std::expected<std::vector<Voice>, reader::ReaderError>(const std::string&)> fetch_voices;
  std::function<std::expected<std::vector<Model>, reader::ReaderError>(const std::string&)> fetch_models;
  std::function<std::expected<std::vector<reader::MacVoice>, reader::ReaderError>()> fetch_mac_voices;
  static Services real();
};

/// The page's state for one opening of the dialog.
struct VoiceSection {
  std::optional<Lists> lists;
  std::optional<std::expected<std::vector<reader::MacVoice>, std::string>> mac_voices;
  std::optional<platform::window::task::Task<std::expected<KeyState, std::string>>> key_task;
  std::optional<platform::window::task::Task<std::expected<Lists, std::string>>> lists_task;
  std::optional<platform::window::task::Task<std::expected<std::vector<reader::MacVoice>, std::string>>> mac_task;
  std::vector<std::string> locales;
  std::string key_input;
  std::optional<std::string> key_error;
  std::optional<std::string> lists_error;
  Services services;
  bool key_check_started = false;
  bool lists_asked = false;
  bool mac_asked = false;
  KeyState key_state = KeyState::Unchecked;

  /// Starts the lists job ("tarnwick-voice-lists").
  void load_lists();
  /// Starts the system voice job ("tarnwick-voice-mac-list").
  void load_mac_voices();
};

/// A section for a new opening of the dialog: the locales sorted.
VoiceSection make_section(std::vector<std::string> locales, Services services);

/// The engine the page shows: the setting, else by the stored key.
std::optional<VoiceEngine> shown_engine(const std::optional<VoiceEngine>& setting, KeyState key);
/// Applies finished jobs, then starts what the page needs (steps 2 to 4 of a frame).
void step(VoiceSection& v, const settings_dialog::SettingsForm& form);
/// Draws the page for one frame (after `step`); `force_limit` shows the
/// limit row whatever the engine, because the form's check found it wrong.
void show(VoiceSection& v, settings_dialog::SettingsForm& form, bool force_limit);
/// The saved identifier, or "Not picked".
std::string saved_id_text(const std::optional<std::string>& id);

}  // namespace tarnwick::voice::settings_section
