#pragma once
// The dictation engine both programs use: speech from the default
// PulseAudio source, 16 kHz mono in 1024-frame reads on a capture thread,
// recognised on this computer by pocketsphinx with Debian's English model
// while it comes in. Partial
// transcriptions flow as audio flows; `stop` ends the audio and the final
// transcription follows (or, after 5 seconds, nothing more). The interface
// thread only starts, polls, stops and cancels; it never waits for audio.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <platform/worker.hpp>

namespace platform::desktop::dictation {

/// A recognised word: its times from the start of the audio, in seconds,
/// and the recogniser's confidence in it (0...1).
struct Segment {
  std::string word;
  double start = 0;
  double end = 0;
  float confidence = 0;
  bool operator==(const Segment&) const = default;
};

namespace engine_event {
struct Listening { bool operator==(const Listening&) const = default; };
struct Refused { std::string message; bool operator==(const Refused&) const = default; };
struct Partial { std::string text; bool operator==(const Partial&) const = default; };
/// The finished transcription, with its words (silence and noise markers
/// left out) and their mean confidence (0 without words).
struct Final {
  std::string text;
  std::vector<Segment> segments = {};
  float confidence = 0;
  bool operator==(const Final&) const = default;
};
struct Ended { bool operator==(const Ended&) const = default; };
struct Error { std::string message; bool operator==(const Error&) const = default; };
}  // namespace engine_event
using EngineEvent = std::variant<engine_event::Listening, engine_event::Refused, engine_event::Partial,
                                 engine_event::Final, engine_event::Ended, engine_event::Error>;

/// Why `start` refuses: no recogniser for the locale (and the package that
/// would bring one, when that is the reason), or the capture thread that
/// would not start (`thread` holds the system's reason).
struct EngineError {
  std::string locale;
  std::string package;  ///< empty when the locale has none at all
  std::string thread;   ///< why the capture thread did not start; empty otherwise
  std::string text() const;
  bool operator==(const EngineError&) const = default;
};

/// Starts the capture thread: `platform::worker::Worker::start` unless a
/// test gives its own.
using ThreadStarter = std::function<std::expected<platform::worker::Worker, platform::worker::SpawnError>(
    std::string_view name, std::move_only_function<void()> body)>;

/// How long `stop` waits for the final transcription.
inline constexpr std::chrono::seconds FINISH_WAIT{5};

/// The Debian package of the English model.
inline constexpr const char* MODEL_PACKAGE = "pocketsphinx-en-us";

/// A word as pocketsphinx writes it, made plain: nothing for its fillers
/// (silence, sentence edges, noise, unknown speech: "<s>", "</s>", "<sil>",
/// "[NOISE]", "[SPEECH]", any "<…>", "[…]" or "++…++"); an alternative
/// pronunciation's "(2)" cut.
std::optional<std::string> plain_word(std::string_view word);
/// Sees every buffer the capture reads (16 kHz mono, 1024 frames), for a
/// level meter; called on the capture thread. Empty: nothing sees them.
using AudioTap = std::function<void(const std::int16_t* samples, std::size_t frames)>;
void set_audio_tap(AudioTap tap);

/// The dictation languages this computer recognises: ["en-US"] with the model installed.
std::vector<std::string> available_locales();

class DictationEngine {
 public:
  explicit DictationEngine(ThreadStarter startThread = {});
  ~DictationEngine();
  DictationEngine(const DictationEngine&) = delete;
  DictationEngine& operator=(const DictationEngine&) = delete;

  /// Cancels any session and starts one for `locale`; the capture starts on
  /// its own thread ("Listening" once audio flows).
  std::expected<void, EngineError> start(const std::string& locale);
  /// This frame's events: the pending ones, then what the capture sent,
  /// then Ended when the finish wait has run out.
  std::vector<EngineEvent> poll();
  /// The speaker is done: before audio flows the session ends (Ended);
  /// while recording the audio ends and the final transcription is awaited.
  void stop();
  /// Drops the session and the pending events, without an event.
  void cancel();
  /// True while a session exists.
  bool has_session() const;
  /// When the finish wait runs out, while one runs (for a repaint then).
  std::optional<std::chrono::steady_clock::time_point> deadline() const;

 private:
  struct Session;
  ThreadStarter startThread_;
  std::unique_ptr<Session> session_;
  std::vector<EngineEvent> events_;
};

}  // namespace platform::desktop::dictation
