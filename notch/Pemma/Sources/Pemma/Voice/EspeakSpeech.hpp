#pragma once
// The speech output's Linux sound: sentences synthesised by libespeak-ng on
// a worker of their own (text through the library, never a command line),
// the speech service's MP3s decoded by libsndfile in memory, both played
// through the interface sounds' PulseAudio client. A sentence is over once
// its sound has drained; a stop cancels the synthesis and silences at once.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <OlvaneKit/Voice/VoiceSpeaker.hpp>

namespace pemma {

class MainQueue;
class SoundOutput;
struct SoundPcm;


/// MP3 (or any libsndfile format) bytes decoded in memory; none when they
/// are not sound or exceed 16 MiB.
std::shared_ptr<SoundPcm> decodeSpeechAudio(const std::string& bytes);

/// The espeak-ng voice name for `style`: the chosen voice with a variant of
/// the wanted gender when the voice itself is not of that gender.
std::string espeakVoiceName(const SpeechStyle& style);

class EspeakOutput final : public SpeechOutput {
 public:
  EspeakOutput(MainQueue& queue, SoundOutput& sound);
  ~EspeakOutput() override;

  void say(const std::string& text, const SpeechStyle& style, std::function<void()> done) override;
  bool play(std::string mp3, std::function<void()> done) override;
  void stop() override;

  /// The installed voices (mbrola voices rank higher); waits for the
  /// synthesiser to be ready.
  std::vector<SpeechVoice> voices();

 private:
  struct Job {
    std::uint64_t serial;
    std::string text;
    SpeechStyle style;
    std::function<void()> done;
  };
  void run();
  /// Plays `pcm`; with nothing to play it on, the sentence still lasts as
  /// long as its sound would, and at least `reading` seconds.
  void start(std::uint64_t serial, std::shared_ptr<SoundPcm> pcm, std::function<void()> done, double reading = 0);
  void watch(std::uint64_t serial, std::uint64_t voice, std::function<void()> done);

  MainQueue& queue_;
  SoundOutput& sound_;
  std::uint64_t serial_ = 0;  ///< main thread: the sentence that may sound
  std::uint64_t voice_ = 0;   ///< main thread: its sound
  std::atomic<std::uint64_t> wanted_{0};  ///< what the worker may finish
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool quit_ = false;
  bool listed_ = false;
  std::vector<SpeechVoice> voices_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::thread worker_;
};

}  // namespace pemma
