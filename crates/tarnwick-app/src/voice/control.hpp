#pragma once
// The voice controller of the window: once per frame `tick` follows the
// focused session, drives dictation into it (engine events into the
// dictation state), decides when an agent's new reply is read aloud, starts
// the preparation, summary and key-check jobs and polls them, and gives back
// what the window must show or type. It never draws and never blocks.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <platform/window/task.hpp>
#include <tarnwick_app/voice/macos.hpp>
#include <tarnwick_app/voice/reader.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/settings/settings.hpp>
#include <tarnwick_core/voice/dictation.hpp>

namespace tarnwick::voice::control {

using tarnwick_core::model::Agent;
using tarnwick_core::settings::Settings;

/// Whether an ElevenLabs key is stored, as the last check found.
struct KeyState {
  enum class Kind : std::uint8_t { Unknown, Present, Absent, Failed } kind = Kind::Unknown;
  std::string text;  ///< Failed: why
  bool operator==(const KeyState&) const = default;
};

/// The slow services the controller calls from its jobs (replaceable in tests).
struct Services {
  std::function<std::expected<std::optional<std::string>, std::string>()> get_key;
  std::function<std::expected<std::vector<tarnwick_core::voice::elevenlabs::Model>, reader::ReaderError>(const std::string&)>
      fetch_models;
  std::function<std::expected<std::string, std::string>(Agent, const std::string&, const std::atomic<bool>&)> summarize;
  std::function<std::expected<std::vector<reader::MacVoice>, reader::ReaderError>()> fetch_mac_voices;
  /// The reader's children and speech folder (its key source is `get_key`).
  reader::Deps reader_deps;
  /// The running program's services.
  static Services real();
};

/// One frame's view of the window.
struct Inputs {
  std::optional<std::string> reply_session;  ///< whose newest reply the window holds
  std::optional<std::string> reply_text;
  std::optional<std::string> target;  ///< the selected session
  const Settings* settings = nullptr;
  std::optional<Agent> agent_kind;  ///< the selected session's agent
  std::uint8_t agent_state = 0xFF;  ///< 0 working … 4 error; 0xFF unknown
};

/// What the window shows and types after a tick.
struct Output {
  std::vector<std::string> messages;
  std::optional<std::pair<std::string, std::string>> dictated;  ///< (session id, text)
};

/// The two top-bar buttons, with why each is disabled.
struct VoiceButtons {
  std::optional<std::string> dictate_disabled;
  bool dictating = false;
  std::optional<std::string> read_disabled;
  bool reading = false;
  bool operator==(const VoiceButtons&) const = default;
};

/// How a read-aloud preparation ended.
struct Prepared {
  enum class Kind : std::uint8_t { Ready, NoKey, Message } kind = Kind::Ready;
  std::optional<std::pair<std::string, std::optional<std::uint64_t>>> model;  ///< Ready (ElevenLabs): id, limit
  std::string text;                                                          ///< Message
};

struct PendingRead {
  platform::window::task::Task<Prepared> job;
  std::string text;
  std::optional<std::string> mac_voice, voice_id, voice_model;
  reader::Engine engine = reader::Engine::System;
};

struct PendingSummary {
  platform::window::task::Task<std::expected<std::string, std::string>> job;
  std::optional<std::uint32_t> limit;
  std::shared_ptr<std::atomic<bool>> cancel;
};

class VoiceControl {
 public:
  explicit VoiceControl(Services services);
  ~VoiceControl();
  VoiceControl(const VoiceControl&) = delete;
  VoiceControl& operator=(const VoiceControl&) = delete;

  /// The frame step: voice off, focus, agent state, engine events, key
  /// check, prepared text, summary, reader events, status, requests, read
  /// request, automatic reading.
  Output tick(const Inputs& in);
  /// The buttons' state; none while voice is off.
  std::optional<VoiceButtons> buttons(const Settings& s) const;
  /// Stops dictation, reading, jobs; forgets the key check and the replies seen.
  void shutdown();
  /// Reads `text` (already speakable) unless reading is impossible now.
  void start_read(const Settings& s, std::string text, std::vector<std::string>& messages);
  /// Ends whatever reads, prepares or summarises.
  void stop_reading();
  /// Summarises `reply` with the session's agent, then reads the summary.
  void start_summary(const Settings& s, std::optional<Agent> agent, const std::string& reply,
                     std::optional<std::uint32_t> limit, std::vector<std::string>& messages);
  /// Starts the key check.
  void poll_key();
  /// The settings dialog applied its changes: a new start and key check may follow.
  void settings_applied();
  /// The strip's Discard / Close.
  void dismiss();
  /// The strip's Insert: what to type, if anything.
  std::optional<std::pair<std::string, std::string>> commit();
  /// True while a reading, a preparation or a summary is under way.
  bool reading() const;
  /// When the frame should look again without input (the finish wait).
  std::optional<std::chrono::steady_clock::time_point> wake_at() const;

  // Requests for the next tick, set by the window.
  bool dictate_requested = false;
  bool hold_started = false;
  bool hold_released = false;
  bool read_requested = false;

  tarnwick_core::voice::dictation::Dictation dictation;
  KeyState key_state;
  reader::Status read_status = reader::status::Idle{};
  std::optional<std::string> start_error;
  std::optional<std::string> target;
  std::unordered_map<std::string, std::optional<std::uint64_t>> replies_seen;
  std::optional<std::pair<std::string, std::optional<std::uint64_t>>> model_cache;
  std::optional<PendingRead> pending_read;
  std::optional<PendingSummary> pending_summary;
  std::optional<platform::window::task::Task<std::expected<bool, std::string>>> key_job;
  std::unique_ptr<macos::DictationEngine> engine;
  std::unique_ptr<reader::Reader> reader;
  std::uint8_t last_agent_state = 0xFE;

 private:
  std::optional<std::pair<std::string, std::string>> step(tarnwick_core::voice::dictation::DictationEvent e);
  void reading_steps(const Inputs& in, Output& out);
  void requests(const Inputs& in, Output& out);
  void automatic_read(const Inputs& in, Output& out);
  bool idle() const;
  Services services_;
};

/// Why the read button cannot be used now, if it cannot.
std::optional<std::string> read_disabled_reason(const Settings& s, const KeyState& key);
/// "The reply has {} characters, over the auto-read limit of {}. It was not read."
std::string too_long(std::uint64_t count, std::uint32_t limit);
/// SipHash-1-3 (keys 0) of the speakable text followed by one 0xFF byte.
std::uint64_t fingerprint(std::string_view speakable);
/// "Pick a dictation language in Settings → Voice."
std::string no_language_text();

}  // namespace tarnwick::voice::control
