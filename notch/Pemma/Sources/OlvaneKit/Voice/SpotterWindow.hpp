#pragma once
// The wake spotter's window bookkeeping, apart from any recogniser: which
// window is open and in which phase, what its results mean (a wake, a
// command update, an end) and the generation that makes a late callback of
// an old window harmless. The spotter holds one under its lock.

#include <cstdint>
#include <optional>
#include <string>

namespace pemma {

/// What a closed window heard, for the deaf-recogniser check.
struct WindowStats {
  int partialCount = 0;
  int maxWords = 0;
  bool nearWake = false;
  bool operator==(const WindowStats&) const = default;
};

/// "partials=<n> words=<n> olvane-like=<yes|no>".
std::string describe(const WindowStats& stats);

/// One recogniser report: a hypothesis (final at the end of an utterance).
struct RecogResult {
  std::string text;
  bool isFinal = false;
};

/// A recogniser error: its domain and code. "No speech" and "cancelled"
/// are the ordinary ends of a window.
struct RecogError {
  std::string domain;
  int code = 0;
};
inline constexpr std::string_view RECOGNIZER_DOMAIN = "VoiceRecognizer";
inline constexpr int NO_SPEECH_CODE = 1110;
inline constexpr int CANCELLED_CODE = 3072;
bool spotterIsExpectedError(const RecogError& error);

struct RecogAction {
  enum class Kind { none, wake, commandUpdate, windowEnded, commandEnd };
  Kind kind = Kind::none;
  std::string text;         ///< wake: the whole transcript; update: the command
  bool unexpected = false;  ///< windowEnded: it ended on an unexpected error
  bool operator==(const RecogAction&) const = default;
};

class SpotterWindow {
 public:
  enum class Phase { wake, command };

  bool active() const { return active_; }
  Phase phase() const { return phase_; }
  std::uint64_t generation() const { return gen_; }
  int partialCount() const { return partialCount_; }

  /// Opens a window; returns its generation.
  std::uint64_t begin(bool commandPhase);

  /// Closes the open window (if any) and hands back what it heard; the
  /// word and near-wake marks restart here.
  WindowStats end();

  struct Outcome {
    RecogAction action;
    std::string log;  ///< a line for the app log, or empty
  };

  /// Decides what one recogniser report of window `gen` means.
  Outcome handle(std::uint64_t gen, const std::optional<RecogResult>& result, const std::optional<RecogError>& error);

 private:
  Outcome finish(const std::optional<RecogError>& error);

  bool active_ = false;
  Phase phase_ = Phase::wake;
  int partialCount_ = 0;
  int maxWords_ = 0;
  bool nearWake_ = false;
  std::uint64_t gen_ = 0;
};

}  // namespace pemma
