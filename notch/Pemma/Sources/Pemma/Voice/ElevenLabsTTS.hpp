#pragma once
// The speech output's ElevenLabs voice: one sentence becomes MP3 audio in a
// voice of the gender the user chose, picked once per gender from the
// voices of the user's own account. Every failure gives no audio, and the
// speech output then speaks with the system voice. The key travels only
// in the "xi-api-key" header.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pemma {

class Defaults;
class KeychainStore;

struct ElevenLabsOptions {
  /// Scheme, host and port: the service's public host unless
  /// PEMMA_ELEVENLABS_URL names another (plain http only for loopback).
  std::string origin;
  std::chrono::milliseconds timeout{8000};
  /// Reads a keychain account from the program's cache.
  std::function<std::optional<std::string>(const std::string& account)> secret;
  /// Writes one line of the app log.
  std::function<void(std::string_view line)> log;
};

class ElevenLabsTTS {
 public:
  struct Voice {
    std::string id;
    std::string name;  ///< the id when the service gives no name
    bool operator==(const Voice&) const = default;
  };

  using Options = ElevenLabsOptions;

  /// Reads "voiceTTSEngine" and "voiceElevenGender" from `defaults`; the
  /// key from the shared keychain store and lines to "lk.log" unless the
  /// options name others.
  ElevenLabsTTS(const Defaults& defaults, Options options = {});

  /// True when the engine setting is "elevenlabs" and a key is stored (an
  /// empty one too).
  static bool isActive(const Defaults& defaults, const KeychainStore& keys);

  /// MP3 data for `text`, or none. Blocks for up to two requests: run it
  /// off the main thread. `cancel` raised ends the request within 50 ms.
  std::optional<std::string> audio(std::string_view text, const std::atomic<bool>* cancel = nullptr);

  /// The voice for the current gender setting: the last pick when the
  /// gender is unchanged, else one from the account's voice list.
  std::optional<Voice> voice(const std::string& key);

  /// The voice of `voices` (the service's "voices" array) for `gender`:
  /// an English voice of that gender first (a young one for "male"), then
  /// any of that gender, then the first voice at all.
  static std::optional<Voice> pick(const nlohmann::json& voices, std::string_view gender);

 private:
  const Defaults& defaults_;
  Options options_;
  std::mutex lock_;
  std::optional<std::pair<std::string, Voice>> chosen_;
};

}  // namespace pemma
