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

#include <OlvaneKit/Agents/ChatRecords.hpp>

namespace pemma {

class Defaults;

/// One dictation's recogniser, as the program provides it.
class DictationRecogniser {
 public:
  /// What came in since the last poll.
  struct Update {
    std::optional<std::string> partial;  ///< the newest running transcript
    std::optional<std::string> final;    ///< the finished transcript
    /// The timed words of `partial` or `final`, when the recogniser gives them.
    std::vector<DictationTranscript::Piece> pieces;
    bool ended = false;                  ///< the session is over (final or not)
    bool listening = false;              ///< audio has started to flow
    float confidence = 0;                ///< mean confidence of the words, 0 when unknown
    bool failed = false;                 ///< the recogniser gave up with an error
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
  /// The system beep (no recogniser for any locale).
  std::function<void()> beep;
  /// The keyboard layouts' languages, in the layouts' order.
  std::function<std::vector<std::string>()> keyboardLanguages;
};

/// The language tag of a keyboard layout's name ("us" gives "en-US", "gb"
/// "en-GB", "ch" "de-CH"); nothing for a layout it does not know.
std::optional<std::string> keyboardLayoutLanguage(std::string_view layout);

class Bus;

class MacDictation {
 public:
  explicit MacDictation(Defaults& defaults);
  ~MacDictation();

  /// Installs the program's recognisers (once, at start).
  static void useBackend(DictationBackend backend);
  /// A new recogniser of the program's (none before one is installed).
  static std::unique_ptr<DictationRecogniser> makeRecogniser();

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
  /// language: the last winning locale ("dictationLastLocale", when
  /// `defaults` is given), the user's languages (LANGUAGE, LC_ALL,
  /// LC_MESSAGES, LANG), the keyboard layouts' languages, then "en-US".
  static std::vector<std::string> automaticLocales(const Defaults* defaults = nullptr);
  /// The same from given tags, supported locales and the current region.
  static std::vector<std::string> automaticLocales(const std::vector<std::string>& tags,
                                                   const std::vector<std::string>& supported,
                                                   std::string_view currentRegion);
  /// The supported locale a tag stands for: the same identifier (any case,
  /// "_" or "-"), else the tag's language in its region (or the current
  /// one), else that language's smallest identifier.
  static std::optional<std::string> match(std::string_view tag, const std::vector<std::string>& supported,
                                          std::string_view currentRegion);
  /// Where "lumkin.dictationDidStart" and "lumkin.dictationDidEnd" go.
  void setBus(Bus* bus) { bus_ = bus; }
  /// The candidates' locales of the running dictation, and the lead's index.
  std::vector<std::string> candidateLocales() const;
  std::size_t lead() const { return lead_; }
  /// A locale identifier's display name in the user's language, first
  /// letter upper-cased ("en-US" is "English (United States)").
  static std::string name(std::string_view identifier);

  /// Starts recording with `text` as prefix (a space added when it does not
  /// end in one); false when it did not start (already recording, no
  /// recogniser for the language).
  bool start(std::string_view text);
  /// Takes what the recogniser heard since the last call; true when the
  /// transcript changed (the field then shows prefix and transcript). A
  /// session the recogniser ended stops recording.
  bool update();
  /// Finishing never waits: `beginFinish` stops the audio (false when
  /// nothing records), then `pollFinish`, called each turn, gives the prefix
  /// followed by the best candidate's transcript once the finals are in or
  /// the wait ran out.
  bool beginFinish();
  std::optional<std::string> pollFinish();
  /// Between `beginFinish` and the text.
  bool isFinishing() const { return isRecording_ && isFinishing_; }
  /// Abandons the running dictation without waiting.
  void stop();

  /// How long finishing waits for the final transcripts at most; past it the
  /// last running transcripts stand.
  static constexpr std::chrono::milliseconds FINISH_WAIT{1500};
  /// How much more confident than the lead another candidate must be to lead.
  static constexpr float LEAD_MARGIN = 0.15f;
  static constexpr const char* LAST_LOCALE_KEY = "dictationLastLocale";

 private:
  Defaults& defaults_;
  bool isRecording_ = false;
  bool listening_ = false;
  std::string transcript_;
  std::string prefix_;
  std::string language_;
  struct Candidate {
    std::string locale;
    std::unique_ptr<DictationRecogniser> recogniser;
    DictationTranscript heard;  ///< every result merged: a restart keeps what came before
    std::string words;          ///< `heard`'s text
    float confidence = 0;
    bool finished = false;
  };
  /// Applies one poll's report of candidate `i`; true when the transcript changed.
  void apply(std::size_t i, const DictationRecogniser::Update& u);
  std::optional<std::size_t> best() const;
  void tearDown();
  std::vector<Candidate> candidates_;
  std::size_t lead_ = 0;
  bool isFinishing_ = false;
  std::chrono::steady_clock::time_point finishUntil_{};
  Bus* bus_ = nullptr;
};

}  // namespace pemma
