#pragma once
// The speaker's ElevenLabs service: each sentence queued while the engine
// setting is "elevenlabs" (and a key is stored) is fetched at once on a
// worker thread of its own, so later sentences are on their way while the
// first plays; their MP3 bytes (or none, when anything failed: the speaker
// then uses the synthesiser) come back on the main queue. A stop cancels
// every fetch under way and every one not yet sent. The main thread never
// waits on the network.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <OlvaneKit/Voice/VoiceSpeaker.hpp>
#include <platform/worker.hpp>

#include "ElevenLabsTTS.hpp"

namespace pemma {

class Defaults;
class MainQueue;

class ElevenLabsSpeech {
 public:
  /// `active`: whether the service is the chosen engine now (none: the
  /// setting and the shared keychain store).
  ElevenLabsSpeech(MainQueue& queue, const Defaults& defaults, ElevenLabsOptions options = {},
                   std::function<bool()> active = {});
  ~ElevenLabsSpeech();
  ElevenLabsSpeech(const ElevenLabsSpeech&) = delete;
  ElevenLabsSpeech& operator=(const ElevenLabsSpeech&) = delete;

  /// What the speaker is made with.
  SpeechService service();
  /// Fetches still under way.
  std::size_t running() const { return workers_.running(); }

 private:
  void fetch(const std::string& text, std::function<void(std::optional<std::string>)> done);
  void cancelAll();

  MainQueue& queue_;
  ElevenLabsTTS tts_;
  std::function<bool()> active_;
  /// The fetches queued since the last stop share this flag (main thread).
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  platform::worker::WorkerGroup workers_;  ///< last: joined before the rest goes
};

}  // namespace pemma
