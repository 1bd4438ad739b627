/*
 * Reads the stored speech settings with their defaults and picks the installed voice that suits a
 * locale and gender. The choice narrows the voice list by language, then by gender if that leaves
 * anything, and ranks the rest by quality and region. The chooser runs this search once per locale
 * and gender and answers from its cache until that is emptied, so a changed voice list goes
 * unnoticed before then.
 */
#include "VoiceSettings.hpp"

#include <algorithm>
#include <cctype>

#include "../Shared/Defaults.hpp"

namespace pemma {

namespace VoiceSettings {

bool speakEnabled(const Defaults& d) { return d.boolValue("voiceSpeakEnabled").value_or(true); }
bool captionEnabled(const Defaults& d) { return d.boolValue("voiceCaptionEnabled").value_or(true); }
std::string weatherCity(const Defaults& d) { return d.stringValue("voiceWeatherCity").value_or(""); }

double pitch(const Defaults& d, std::string_view gender) {
  const bool male = gender == "male";
  const auto stored = d.doubleValue(male ? "voicePitchMale" : "voicePitchFemale");
  // Zero has to be caught before the clamp, which would turn it into 0.8 instead of the default.
  if (!stored || *stored == 0) return male ? 1.25 : 1.1;
  return std::clamp(*stored, 0.8, 1.6);
}

std::string gender(const Defaults& d) { return d.stringValue("voiceElevenGender").value_or("female"); }

double rateFactor(const Defaults& d) {
  const double stored = d.doubleValue("voiceRate").value_or(0);
  if (stored == 0) return 1.1;
  return std::clamp(stored, 0.7, 1.5);
}

}  // namespace VoiceSettings

namespace {

// Lower case with '-' for '_', so that "fr_CA" and "fr-ca" compare equal.
std::string canonicalTag(std::string_view tag) {
  std::string out;
  for (char c : tag) out += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<SpeechVoice> findBestVoice(std::string_view locale, std::string_view gender,
                                         const std::vector<SpeechVoice>& voices, const VoiceGenderLookup& genderOf) {
  const std::string tag = canonicalTag(locale);
  const std::string language = tag.substr(0, tag.find('-'));
  if (language.empty()) return std::nullopt;
  std::optional<std::string> full;
  if (const auto dash = tag.find('-'); dash != std::string::npos) {
    // Takes the second subtag: "fr-ca-x" gives "ca". Without a second dash the length is huge and
    // substr stops at the end of the tag.
    const std::string region = tag.substr(dash + 1, tag.find('-', dash + 1) - dash - 1);
    if (!region.empty()) full = language + "-" + region;
  }
  std::vector<const SpeechVoice*> candidates;
  for (const auto& v : voices) {
    const std::string l = canonicalTag(v.language);
    // The dash keeps longer codes apart: "fi" must not match "fil".
    if (l == language || l.starts_with(language + "-")) candidates.push_back(&v);
  }
  // The tag itself stands in as identifier, so "fr_CA" yields "fr-ca" and a bare "fr" stays "fr".
  if (candidates.empty()) return SpeechVoice{.name = {}, .identifier = full.value_or(language),
                                             .language = full.value_or(language)};
  const auto wanted = gender == "male" ? SpeechVoice::Gender::male : SpeechVoice::Gender::female;
  const std::string_view wantedText = gender == "male" ? "male" : "female";
  std::vector<const SpeechVoice*> matches;
  for (const auto* v : candidates) {
    if (v->gender == wanted) {
      matches.push_back(v);
    } else if (v->gender == SpeechVoice::Gender::unspecified && genderOf) {
      // The lookup is asked just for voices that state no gender; a stated one is taken as it is.
      if (const auto g = genderOf(v->name, v->identifier); g && *g == wantedText) matches.push_back(v);
    }
  }
  const auto& pool = matches.empty() ? candidates : matches;
  const SpeechVoice* best = pool.front();
  for (std::size_t i = 1; i < pool.size(); ++i) {
    const SpeechVoice* v = pool[i];
    if (full && canonicalTag(v->language) == *full) {
      // At equal quality a voice of the asked region replaces one from elsewhere; otherwise the
      // earlier in the list stays. For "fr-CA", a "fr-CA" voice of quality 2 beats a "fr-FR" one
      // of 2 but loses to one of 3.
      if (v->quality > best->quality || (v->quality == best->quality && canonicalTag(best->language) != *full))
        best = v;
    } else if (v->quality > best->quality) {
      best = v;
    }
  }
  // Returned by value, because the candidates point into the caller's list.
  return *best;
}

std::optional<SpeechVoice> VoiceChooser::bestVoice(const std::optional<std::string>& locale, std::string_view gender) {
  if (!locale) return std::nullopt;
  const std::string key = *locale + "|" + std::string(gender);
  // Tests for the entry, not for a voice, so a cached none also ends the search here.
  if (const auto hit = cache_.find(key); hit != cache_.end()) return hit->second;
  auto voice = findBestVoice(*locale, gender, voices_(), genderOf_);
  cache_.emplace(key, voice);
  return voice;
}

}  // namespace pemma
