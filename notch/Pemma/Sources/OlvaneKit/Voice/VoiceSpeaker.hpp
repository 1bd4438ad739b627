#pragma once
// The one speech queue: answers are queued sentence by sentence and said in
// order, as MP3 audio from the speech service (fetched when each sentence
// is queued, so fetching overlaps playback) or with a synthesiser voice for
// the answer's language and the user's gender. It tells the listening
// engine when it is busy and the island when it has fallen silent. Main
// thread only; the output and the fetch report back on the main thread.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VoiceSettings.hpp"

namespace pemma {

class Defaults;
class MainQueue;

/// How the synthesiser says one sentence.
struct SpeechStyle {
  std::optional<SpeechVoice> voice;  ///< none: the synthesiser's default
  std::string gender;                ///< "male" or "female"
  double wordsPerMinute = 175;
  double pitch = 50;  ///< 0 ... 100
  bool operator==(const SpeechStyle&) const = default;
};

inline constexpr double BASE_WORDS_PER_MINUTE = 175;
inline constexpr double BASE_PITCH = 50;

/// Where sentences become sound.
class SpeechOutput {
 public:
  virtual ~SpeechOutput() = default;
  /// Says `text`; `done` runs on the main thread once the sound has
  /// drained or failed. Never calls `done` before returning.
  virtual void say(const std::string& text, const SpeechStyle& style, std::function<void()> done) = 0;
  /// Plays MP3 bytes; false when they cannot be played. `done` as above.
  virtual bool play(std::string mp3, std::function<void()> done) = 0;
  /// Silences at once; the `done` of what was playing never runs.
  virtual void stop() = 0;
};

/// The speech service: whether it is the chosen engine now, a fetch that
/// hands back MP3 bytes (or none) on the main thread, and the end of every
/// fetch under way or not yet sent (their `done` never runs).
struct SpeechService {
  std::function<bool()> isActive;
  std::function<void(const std::string& text, std::function<void(std::optional<std::string>)> done)> fetch;
  std::function<void()> cancelAll;
};

class VoiceSpeaker {
 public:
  VoiceSpeaker(MainQueue& queue, const Defaults& defaults, SpeechOutput& output, VoiceChooser& voices,
               SpeechService service = {});
  ~VoiceSpeaker();
  VoiceSpeaker(const VoiceSpeaker&) = delete;
  VoiceSpeaker& operator=(const VoiceSpeaker&) = delete;

  /// Queues one sentence (nothing while spoken answers are off).
  void enqueue(const std::string& text, std::optional<std::string> locale = std::nullopt);
  /// Silence now; everything queued is forgotten and no finish follows.
  void stopPlayback();

  /// Speaking, playing, waiting for audio, or holding queued sentences.
  bool isBusy() const { return isSpeaking_ || !queue_.empty(); }
  bool isSpeaking() const { return isSpeaking_; }
  bool waitingForAudio() const { return waitingForAudio_; }

  /// Runs once the queue ran dry and stayed dry for 150 ms.
  std::function<void()> onDidFinish;

  /// The style a sentence in `locale` is said with now.
  SpeechStyle styleFor(const std::optional<std::string>& locale);

 private:
  struct Fetch {
    bool done = false;
    std::optional<std::string> data;
    std::function<void()> waiter;
  };
  struct Item {
    std::string text;
    std::optional<std::string> locale;
    std::shared_ptr<Fetch> audio;  ///< only when the service was active at queueing
  };

  void playNext();
  void sayWithVoice(const Item& item);
  void itemEnded(std::uint64_t serial);
  std::function<void()> endOfItem();

  MainQueue& mainQueue_;
  const Defaults& defaults_;
  SpeechOutput& output_;
  VoiceChooser& voices_;
  SpeechService service_;
  std::deque<Item> queue_;
  bool isSpeaking_ = false;
  bool waitingForAudio_ = false;
  std::uint64_t generation_ = 0;
  std::uint64_t serial_ = 0;  ///< the item now playing; reports of others are ignored
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pemma
