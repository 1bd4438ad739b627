#pragma once
// The speaker's ElevenLabs service: each sentence queued while the engine
// setting is "elevenlabs" (and a key is stored) is fetched on a worker
// thread of its own, in order, and its MP3 bytes (or none, when anything
// failed: the speaker then uses the synthesiser) come back on the main
// queue. The main thread never waits on the network.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <OlvaneKit/Voice/VoiceSpeaker.hpp>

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

 private:
  struct Job {
    std::string text;
    std::function<void(std::optional<std::string>)> done;
  };
  void work();

  MainQueue& queue_;
  ElevenLabsTTS tts_;
  std::function<bool()> active_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace pemma
