#pragma once
// One dictation done with the local recogniser the note taker uses: the
// microphone is recorded into a 16 kHz sample buffer while the user speaks
// and decoded as it comes, in pieces cut at the pauses, so that once the
// user stops only the last piece is left to end. The microphone opens on a
// thread of its own and the decoding runs on another, so the main thread
// only starts, polls and stops. The program installs the microphone; tests
// install scripted ones.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <platform/worker.hpp>

namespace pemma {

class Bus;
class FlowAudioBands;
class Parakeet;

/// A microphone that hands 16 kHz mono blocks to a sink on its own thread.
class DictationMicrophone {
 public:
  using Sink = std::function<void(std::span<const float>)>;
  virtual ~DictationMicrophone() = default;
  /// Opens the microphone (blocking); false when it cannot be opened.
  virtual bool start(Sink sink) = 0;
  /// Closes it; no block reaches the sink afterwards.
  virtual void stop() = 0;
};

/// A piece of the recording ends at a pause once it holds this many seconds.
inline constexpr double DICTATION_SHORTEST_PIECE = 1.0;

class ParakeetDictation {
 public:
  /// Installs how a dictation's microphone is made (once, at start).
  static void useMicrophone(std::function<std::unique_ptr<DictationMicrophone>()> make);

  /// `engine` is the shared recogniser unless a test gives its own.
  explicit ParakeetDictation(Parakeet* engine = nullptr);
  ~ParakeetDictation();
  ParakeetDictation(const ParakeetDictation&) = delete;
  ParakeetDictation& operator=(const ParakeetDictation&) = delete;

  /// The level bands the pill draws (set before `start`).
  FlowAudioBands* bands = nullptr;
  /// Where "lumkin.dictationDidStart" and "lumkin.dictationDidEnd" go.
  void setBus(Bus* bus) { bus_ = bus; }

  /// Begins opening the microphone; `update` tells when that is settled.
  void start();
  /// True once the microphone opened or failed to (then `isRecording` is false).
  bool update();
  bool isRecording() const { return isRecording_; }
  /// Ends the recording and lets the last piece be decoded; false when
  /// nothing records.
  bool beginFinish();
  /// The text once the last piece is decoded: what the recogniser heard in
  /// every piece, or the empty text when it failed (logged) or nothing was
  /// recorded.
  std::optional<std::string> pollFinish();
  /// `beginFinish`, then waits for `pollFinish`.
  std::string finish();
  /// Ends the recording and throws the audio away.
  void stop();

  /// What was recorded so far (16 kHz mono).
  std::vector<float> samples() const;

 private:
  struct Shared;
  void closeMicrophone();
  Parakeet* engine_;
  Bus* bus_ = nullptr;
  bool starting_ = false;
  bool isRecording_ = false;
  bool transcribing_ = false;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<DictationMicrophone> microphone_;
  std::optional<platform::worker::Worker> opener_;
  std::optional<platform::worker::Worker> decoder_;
};

}  // namespace pemma
