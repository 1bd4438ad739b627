#pragma once
// On-device dictation into a text field. Linux has no system speech
// recogniser that Pemma can rely on, so this stand-in lists no locales and
// refuses to start; it keeps the language choice in the defaults
// ("dictationLanguage", "auto" when absent) for the day a recogniser lands.

#include <string>
#include <string_view>
#include <vector>

namespace pemma {

class Defaults;

class MacDictation {
 public:
  explicit MacDictation(Defaults& defaults);

  bool isRecording() const { return isRecording_; }
  /// The running transcript and the text kept in front of it.
  const std::string& transcript() const { return transcript_; }
  const std::string& prefix() const { return prefix_; }

  /// "auto" or a locale identifier; every assignment is written through.
  const std::string& language() const { return language_; }
  void setLanguage(std::string language);

  /// The locales the recogniser supports (none without one).
  static std::vector<std::string> allLanguages();
  /// At most three locales to recognise with on "auto" (none without a
  /// recogniser).
  static std::vector<std::string> automaticLocales();
  /// A locale identifier's display name, first letter upper-cased.
  static std::string name(std::string_view identifier);

  /// Starts recording with `text` as prefix; false when it did not start
  /// (already recording, or no recogniser).
  bool start(std::string_view text);
  /// Stops and gives the prefix followed by the transcript.
  std::string finish();

 private:
  Defaults& defaults_;
  bool isRecording_ = false;
  std::string transcript_;
  std::string prefix_;
  std::string language_;
};

}  // namespace pemma
