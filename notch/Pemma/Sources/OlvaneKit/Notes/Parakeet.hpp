#pragma once
// The local speech recogniser the note taker and dictation share: its
// state (whether the model can be used), one load shared by every caller,
// and transcription of 16 kHz mono samples with word timings. On this
// computer the recogniser is pocketsphinx with Debian's English model: the
// state is `ready` with the model installed, `missing` without it, and
// `unsupported` when the library does not load. The program installs the
// real recogniser; tests install scripted ones.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <OlvaneKit/Notes/NoteModels.hpp>
#include <OlvaneKit/Notes/NoteTaker.hpp>
#include <platform/worker.hpp>

namespace pemma {

/// What a recogniser heard in some samples.
struct SpeechResult {
  std::string text;
  float confidence = 0;
  double duration = 0;    ///< seconds of audio
  double processing = 0;  ///< seconds spent
  std::vector<TimedWord> words;  ///< with their times, when the recogniser gives them
};

/// Why a transcription failed; `invalidAudio` for audio too short or not
/// 16 kHz mono ("invalid audio data"), which a note treats as silence.
struct SpeechError {
  std::string message;
  bool invalidAudio = false;
};

/// One utterance a recogniser decodes while its audio comes in, so that
/// its end only has the last audio left to decode. It holds the recogniser
/// from its start to its end (or its destruction).
class SpeechUtterance {
 public:
  virtual ~SpeechUtterance() = default;
  /// Decodes more 16 kHz mono samples; false when the recogniser refused them.
  virtual bool feed(std::span<const float> samples) = 0;
  /// Ends the utterance: what was heard in everything fed, word times from
  /// its first sample.
  virtual std::expected<SpeechResult, SpeechError> end() = 0;
};

/// A loaded recogniser.
class SpeechRecogniser {
 public:
  virtual ~SpeechRecogniser() = default;
  /// Transcribes 16 kHz mono samples (any thread; calls are serialised).
  virtual std::expected<SpeechResult, SpeechError> transcribe(std::span<const float> samples) = 0;
  /// Starts an utterance fed as it is heard (waiting while another call
  /// holds the recogniser); none when this recogniser only takes whole audio.
  virtual std::unique_ptr<SpeechUtterance> begin() { return nullptr; }
};

/// How the program provides the recogniser.
struct SpeechBackend {
  std::function<SpeechModelState()> state;
  /// Loads the recogniser (slow; run off the main thread).
  std::function<std::expected<std::shared_ptr<SpeechRecogniser>, std::string>()> load;
};

class Parakeet {
 public:
  explicit Parakeet(SpeechBackend backend);
  /// The program's instance (installed at start; `unsupported` before).
  static Parakeet& shared();
  static void install(SpeechBackend backend);
  /// Installs `backend` unless one was installed already (a test's).
  static void installUnlessSet(SpeechBackend backend);
  /// $XDG_DATA_HOME/Pemma/Models (nothing is created).
  static std::filesystem::path modelsRoot();

  SpeechModelState state() const;
  /// Starts the load in the background when the model is ready and no load
  /// was started; returns at once. The instance's end waits for that load.
  void preload();
  /// The loaded recogniser, loading it first (callers share one load; a
  /// failed load is forgotten so the next call loads again). Blocks.
  std::expected<std::shared_ptr<SpeechRecogniser>, std::string> manager();
  /// `samples` with silence after them: up to one second in all, and at
  /// least 0.3 s of it.
  static std::vector<float> padded(std::span<const float> samples);
  /// How many samples of silence `padded` adds after `count` samples.
  static std::size_t padding(std::size_t count);
  /// Transcribes the padded samples. Blocks.
  std::expected<SpeechResult, SpeechError> transcribeWithTimings(std::span<const float> samples);

 private:
  using Loaded = std::expected<std::shared_ptr<SpeechRecogniser>, std::string>;
  /// Runs the backend's load and hands its result to the waiting callers.
  void loadInto(std::promise<Loaded>& promise);
  SpeechBackend backend_;
  mutable std::mutex lock_;
  std::optional<std::shared_future<Loaded>> loading_;
  std::optional<platform::worker::Worker> preloader_;  ///< last: joined before the rest goes
};

}  // namespace pemma
