#pragma once
// On-device dictation into a text field. The recogniser is the program's:
// the shared dictation engine (PulseAudio's default source, pocketsphinx's
// English model) once the program installs it; without one no locale is
// listed and nothing starts. The language choice is kept in the defaults
// ("dictationLanguage", "auto" when absent).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pemma {

class Defaults;

/// One dictation's recogniser, as the program provides it.
class DictationRecogniser {
 public:
  /// What came in since the last poll.
  struct Update {
    std::optional<std::string> partial;  ///< the newest running transcript
    std::optional<std::string> final;    ///< the finished transcript
    bool ended = false;                  ///< the session is over (final or not)
    bool listening = false;              ///< audio has started to flow
  };
  virtual ~DictationRecogniser() = default;
  /// Starts listening for `locale`; false when it cannot.
  virtual bool start(const std::string& locale) = 0;
  virtual Update poll() = 0;
  /// The speaker is done: the audio ends and the final transcript follows.
  virtual void stop() = 0;
};

/// The program's recognisers: the locales they know and a new one per use.
struct DictationBackend {
  std::function<std::vector<std::string>()> locales;
  std::function<std::unique_ptr<DictationRecogniser>()> make;
};

class MacDictation {
 public:
  explicit MacDictation(Defaults& defaults);
  ~MacDictation();

  /// Installs the program's recognisers (once, at start).
  static void useBackend(DictationBackend backend);

  bool isRecording() const { return isRecording_; }
  /// Audio flows from the microphone into the recogniser.
  bool isListening() const { return isRecording_ && listening_; }
  /// The running transcript and the text kept in front of it.
  const std::string& transcript() const { return transcript_; }
  const std::string& prefix() const { return prefix_; }

  /// "auto" or a locale identifier; every assignment is written through.
  const std::string& language() const { return language_; }
  void setLanguage(std::string language);

  /// The locales the recogniser supports, by display name.
  static std::vector<std::string> allLanguages();
  /// At most three supported locales to recognise with on "auto", one per
  /// language: the user's languages (LANGUAGE, LC_ALL, LC_MESSAGES, LANG),
  /// then "en-US".
  static std::vector<std::string> automaticLocales();
  /// A locale identifier's display name, first letter upper-cased.
  static std::string name(std::string_view identifier);

  /// Starts recording with `text` as prefix (a space added when it does not
  /// end in one); false when it did not start (already recording, no
  /// recogniser for the language).
  bool start(std::string_view text);
  /// Takes what the recogniser heard since the last call; true when the
  /// transcript changed (the field then shows prefix and transcript). A
  /// session the recogniser ended stops recording.
  bool update();
  /// Stops, waits briefly for the final transcript, and gives the prefix
  /// followed by the transcript.
  std::string finish();

  /// How long `finish` waits for the final transcript at most; past it the
  /// last running transcript stands.
  static constexpr std::chrono::milliseconds FINISH_WAIT{2000};

 private:
  Defaults& defaults_;
  bool isRecording_ = false;
  bool listening_ = false;
  std::string transcript_;
  std::string prefix_;
  std::string language_;
  std::unique_ptr<DictationRecogniser> recogniser_;
};

}  // namespace pemma
