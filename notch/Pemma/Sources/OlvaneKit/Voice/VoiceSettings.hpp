#pragma once
// The stored settings of spoken answers and captions, read at each use,
// and the choice of a speech voice for an answer's language and the
// user's preferred gender.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pemma {

class Defaults;

namespace VoiceSettings {

bool speakEnabled(const Defaults& d);    ///< "voiceSpeakEnabled", true when absent
bool captionEnabled(const Defaults& d);  ///< "voiceCaptionEnabled", true when absent
std::string weatherCity(const Defaults& d);  ///< "voiceWeatherCity", empty when absent
/// "voicePitchMale" for "male", else "voicePitchFemale": 1.25 / 1.1 when
/// absent or 0, else clamped to 0.8 ... 1.6.
double pitch(const Defaults& d, std::string_view gender);
/// "voiceElevenGender", "female" when absent.
std::string gender(const Defaults& d);
/// "voiceRate": 0 or absent gives 1.1; clamped to 0.7 ... 1.5.
double rateFactor(const Defaults& d);

}  // namespace VoiceSettings

/// One installed speech voice as the synthesiser lists it.
struct SpeechVoice {
  enum class Gender { unspecified, male, female };
  std::string name;
  std::string identifier;  ///< what selects the voice
  std::string language;    ///< "en-us", "fr", "fr-ca" … (any case, '-' or '_')
  Gender gender = Gender::unspecified;
  int quality = 0;  ///< higher is better
  bool operator==(const SpeechVoice&) const = default;
};

/// The gender a voice's name suggests ("male" / "female"), or none.
using VoiceGenderLookup = std::function<std::optional<std::string>(std::string_view name, std::string_view identifier)>;

/// The voice for `locale` ("fr-CA", "fr_CA", "en") and `gender`: a voice
/// of the wanted gender when any exists (else any), the best quality first,
/// the locale's own region winning ties. No voice for the language: one
/// that names the locale (or the language) as its identifier; none
/// without a language code.
std::optional<SpeechVoice> findBestVoice(std::string_view locale, std::string_view gender,
                                         const std::vector<SpeechVoice>& voices, const VoiceGenderLookup& genderOf);

/// `findBestVoice` behind a cache keyed by locale and gender (an answer of
/// none is cached too); `forget` empties it when the voice list changes.
class VoiceChooser {
 public:
  VoiceChooser(std::function<std::vector<SpeechVoice>()> voices, VoiceGenderLookup genderOf)
      : voices_(std::move(voices)), genderOf_(std::move(genderOf)) {}
  std::optional<SpeechVoice> bestVoice(const std::optional<std::string>& locale, std::string_view gender);
  void forget() { cache_.clear(); }

 private:
  std::function<std::vector<SpeechVoice>()> voices_;
  VoiceGenderLookup genderOf_;
  std::map<std::string, std::optional<SpeechVoice>, std::less<>> cache_;
};

}  // namespace pemma
