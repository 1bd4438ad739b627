#include "MacDictation.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "../Shared/Bus.hpp"
#include "../Shared/Defaults.hpp"

namespace pemma {

namespace {

constexpr std::string_view LANGUAGE_KEY = "dictationLanguage";

std::mutex BACKEND_LOCK;
DictationBackend& backend() {
  static DictationBackend value;
  return value;
}

// "fr_FR.UTF-8" as "fr-FR"; "C" and "POSIX" as nothing.
std::string localeOf(std::string_view text) {
  text = text.substr(0, text.find_first_of(".@"));
  if (text.empty() || text == "C" || text == "POSIX") return {};
  std::string out(text);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

std::string languageCode(std::string_view locale) {
  std::string code(locale.substr(0, locale.find('-')));
  for (char& c : code) c = char(std::tolower(static_cast<unsigned char>(c)));
  return code;
}

}  // namespace

MacDictation::MacDictation(Defaults& defaults)
    : defaults_(defaults), language_(defaults.stringValue(LANGUAGE_KEY).value_or("auto")) {}

MacDictation::~MacDictation() = default;

void MacDictation::useBackend(DictationBackend b) {
  std::lock_guard g(BACKEND_LOCK);
  backend() = std::move(b);
}

std::unique_ptr<DictationRecogniser> MacDictation::makeRecogniser() {
  std::function<std::unique_ptr<DictationRecogniser>()> make;
  {
    std::lock_guard g(BACKEND_LOCK);
    make = backend().make;
  }
  return make ? make() : nullptr;
}

void MacDictation::setLanguage(std::string language) {
  language_ = std::move(language);
  defaults_.setString(LANGUAGE_KEY, language_);
}

std::vector<std::string> MacDictation::allLanguages() {
  std::vector<std::string> out;
  {
    std::lock_guard g(BACKEND_LOCK);
    if (backend().locales) out = backend().locales();
  }
  std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    const std::string x = name(a), y = name(b);
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), [](char p, char q) {
      return std::tolower(static_cast<unsigned char>(p)) < std::tolower(static_cast<unsigned char>(q));
    });
  });
  return out;
}

namespace {

std::string normalised(std::string_view tag) {
  std::string out(tag);
  for (char& c : out) c = c == '_' ? '-' : char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

/// The region of a locale ("en-GB" gives "gb"); empty when it has none.
std::string regionOf(std::string_view locale) {
  const std::string n = normalised(locale);
  const std::size_t dash = n.find('-');
  if (dash == std::string::npos) return {};
  std::string rest = n.substr(dash + 1);
  // A script ("zh-hans-cn") comes before the region.
  if (const std::size_t next = rest.find('-'); next != std::string::npos && next == 4) rest = rest.substr(next + 1);
  return rest.substr(0, rest.find('-'));
}

/// The user's language tags from the environment, in order.
std::vector<std::string> environmentTags() {
  std::vector<std::string> tags;
  if (const char* list = std::getenv("LANGUAGE"); list != nullptr)
    for (std::string_view rest = list; !rest.empty();) {
      const std::size_t colon = std::min(rest.find(':'), rest.size());
      tags.push_back(localeOf(rest.substr(0, colon)));
      rest.remove_prefix(std::min(colon + 1, rest.size()));
    }
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* value = std::getenv(variable); value != nullptr) tags.push_back(localeOf(value));
  return tags;
}

/// The region of the locale in force (LC_ALL, LC_MESSAGES, LANG).
std::string currentRegion() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* value = std::getenv(variable); value != nullptr && *value != '\0')
      return regionOf(localeOf(value));
  return {};
}

}  // namespace

std::optional<std::string> keyboardLayoutLanguage(std::string_view layout) {
  static constexpr std::pair<std::string_view, std::string_view> LAYOUTS[] = {
      {"us", "en-US"}, {"gb", "en-GB"}, {"au", "en-AU"}, {"ie", "en-IE"}, {"in", "en-IN"}, {"fr", "fr-FR"},
      {"be", "fr-BE"}, {"ca", "fr-CA"}, {"ch", "de-CH"}, {"de", "de-DE"}, {"at", "de-AT"}, {"es", "es-ES"},
      {"latam", "es-MX"}, {"it", "it-IT"}, {"pt", "pt-PT"}, {"br", "pt-BR"}, {"nl", "nl-NL"}, {"se", "sv-SE"},
      {"no", "nb-NO"}, {"dk", "da-DK"}, {"fi", "fi-FI"}, {"pl", "pl-PL"}, {"cz", "cs-CZ"}, {"sk", "sk-SK"},
      {"hu", "hu-HU"}, {"ro", "ro-RO"}, {"gr", "el-GR"}, {"tr", "tr-TR"}, {"ru", "ru-RU"}, {"ua", "uk-UA"},
      {"il", "he-IL"}, {"ara", "ar-SA"}, {"jp", "ja-JP"}, {"kr", "ko-KR"}, {"cn", "zh-CN"}, {"tw", "zh-TW"},
      {"th", "th-TH"}, {"vn", "vi-VN"}};
  for (const auto& [name, tag] : LAYOUTS)
    if (name == layout) return std::string(tag);
  return std::nullopt;
}

std::optional<std::string> MacDictation::match(std::string_view tag, const std::vector<std::string>& supported,
                                               std::string_view region) {
  const std::string wanted = normalised(tag);
  for (const std::string& s : supported)
    if (normalised(s) == wanted) return s;
  const std::string code = languageCode(normalised(tag));
  std::vector<std::string> same;
  for (const std::string& s : supported)
    if (languageCode(normalised(s)) == code) same.push_back(s);
  if (same.empty()) return std::nullopt;
  const std::string wantedRegion = regionOf(tag).empty() ? normalised(region) : regionOf(tag);
  for (const std::string& s : same)
    if (regionOf(s) == wantedRegion) return s;
  return *std::min_element(same.begin(), same.end());
}

std::vector<std::string> MacDictation::automaticLocales(const std::vector<std::string>& tags,
                                                        const std::vector<std::string>& supported,
                                                        std::string_view region) {
  std::vector<std::string> out, keys;
  for (const std::string& tag : tags) {
    if (tag.empty() || out.size() == 3) continue;
    auto found = match(tag, supported, region);
    if (!found) continue;
    std::string key = languageCode(normalised(*found));
    if (key.empty()) key = *found;
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    keys.push_back(std::move(key));
    out.push_back(*found);
  }
  return out;
}

std::vector<std::string> MacDictation::automaticLocales(const Defaults* defaults) {
  std::vector<std::string> tags;
  if (defaults)
    if (auto last = defaults->stringValue(LAST_LOCALE_KEY)) tags.push_back(*last);
  for (std::string& t : environmentTags()) tags.push_back(std::move(t));
  std::function<std::vector<std::string>()> keyboards;
  {
    std::lock_guard g(BACKEND_LOCK);
    keyboards = backend().keyboardLanguages;
  }
  if (keyboards)
    for (std::string& t : keyboards()) tags.push_back(std::move(t));
  tags.emplace_back("en-US");
  return automaticLocales(tags, allLanguages(), currentRegion());
}

std::string MacDictation::name(std::string_view identifier) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale = icu::Locale::forLanguageTag(identifier, status);
  icu::UnicodeString shown;
  if (U_SUCCESS(status) && !locale.isBogus()) locale.getDisplayName(icu::Locale::getDefault(), shown);
  if (shown.isEmpty()) shown = icu::UnicodeString::fromUTF8(icu::StringPiece(identifier.data(), std::int32_t(identifier.size())));
  // "français (France)" is shown "Français (France)".
  const UChar32 first = shown.char32At(0);
  shown.replace(0, U16_LENGTH(first), UChar32(u_totitle(first)));
  std::string out;
  shown.toUTF8String(out);
  return out;
}

std::vector<std::string> MacDictation::candidateLocales() const {
  std::vector<std::string> out;
  for (const Candidate& c : candidates_) out.push_back(c.locale);
  return out;
}

bool MacDictation::start(std::string_view text) {
  if (isRecording_) return false;
  DictationBackend b;
  {
    std::lock_guard g(BACKEND_LOCK);
    b = backend();
  }
  // Permission is granted at once on this computer.
  const std::vector<std::string> locales =
      language_ == "auto" ? automaticLocales(&defaults_) : std::vector<std::string>{language_};
  std::vector<Candidate> made;
  if (b.make)
    for (const std::string& locale : locales) {
      auto recogniser = b.make();
      if (recogniser && recogniser->start(locale)) made.push_back({locale, std::move(recogniser)});
    }
  if (made.empty()) {
    std::fprintf(stderr, "Pemma dictation: no on-device recognizer for %s, nothing is recorded\n", language_.c_str());
    if (b.beep) b.beep();
    return false;
  }
  candidates_ = std::move(made);
  lead_ = 0;
  prefix_ = std::string(text);
  if (!prefix_.empty() && !prefix_.ends_with(' ')) prefix_ += ' ';
  transcript_.clear();
  listening_ = false;
  isRecording_ = true;
  isFinishing_ = false;
  if (bus_) bus_->post("lumkin.dictationDidStart");
  return true;
}

void MacDictation::apply(std::size_t i, const DictationRecogniser::Update& u) {
  if (i >= candidates_.size()) return;
  Candidate& c = candidates_[i];
  listening_ = listening_ || u.listening;
  if (u.partial) c.heard.absorb(*u.partial, u.final ? std::vector<DictationTranscript::Piece>{} : u.pieces);
  if (u.final) c.heard.absorb(*u.final, u.pieces);
  if (u.partial || u.final) c.words = c.heard.text();
  if (u.confidence > 0) c.confidence = u.confidence;  // a zero never lowers what was heard
  if (u.ended || u.failed) c.finished = true;
  if (isFinishing_) return;
  const auto allFinished = [&] {
    return std::all_of(candidates_.begin(), candidates_.end(), [](const Candidate& x) { return x.finished; });
  };
  if (i == lead_ && c.finished && c.words.empty()) {
    for (std::size_t k = 0; k < candidates_.size(); ++k)
      if (!candidates_[k].finished) {
        lead_ = k;
        transcript_ = candidates_[k].words;
        return;
      }
  }
  if (i != lead_ && c.confidence > candidates_[lead_].confidence + LEAD_MARGIN) {
    std::size_t words = 0;
    bool inWord = false;
    for (char ch : c.words) {
      if (ch == ' ') inWord = false;
      else if (!inWord) inWord = true, ++words;
    }
    if (words > 2) lead_ = i;
  }
  if (i == lead_) transcript_ = c.words;
  if (allFinished()) tearDown();
}

bool MacDictation::update() {
  if (!isRecording_) return false;
  const std::string before = transcript_;
  for (std::size_t i = 0; i < candidates_.size() && isRecording_; ++i) {
    if (candidates_[i].finished) continue;
    DictationRecogniser::Update u = candidates_[i].recogniser->poll();
    if (u.partial || u.final || u.ended || u.failed || u.confidence > 0 || u.listening) apply(i, u);
  }
  return transcript_ != before;
}

std::optional<std::size_t> MacDictation::best() const {
  if (lead_ >= candidates_.size()) return std::nullopt;
  std::optional<std::size_t> top;
  for (std::size_t i = 0; i < candidates_.size(); ++i)
    if (!candidates_[i].words.empty() && (!top || candidates_[i].confidence > candidates_[*top].confidence)) top = i;
  if (top && candidates_[*top].confidence > candidates_[lead_].confidence) return top;
  return lead_;
}

void MacDictation::tearDown() {
  candidates_.clear();  // each recogniser is cancelled as it goes
  lead_ = 0;
  if (bus_) bus_->post("lumkin.dictationDidEnd");
  isRecording_ = false;
  isFinishing_ = false;
}

bool MacDictation::beginFinish() {
  if (!isRecording_) return false;
  if (isFinishing_) return true;
  isFinishing_ = true;
  finishUntil_ = std::chrono::steady_clock::now() + FINISH_WAIT;
  for (Candidate& c : candidates_) c.recogniser->stop();
  return true;
}

std::optional<std::string> MacDictation::pollFinish() {
  if (!isRecording_) return prefix_ + transcript_;
  if (!isFinishing_) return std::nullopt;
  bool all = true;
  for (std::size_t i = 0; i < candidates_.size(); ++i) {
    if (candidates_[i].finished) continue;
    apply(i, candidates_[i].recogniser->poll());
    all = all && candidates_[i].finished;
  }
  if (!all && std::chrono::steady_clock::now() < finishUntil_) return std::nullopt;
  if (auto b = best()) {
    transcript_ = candidates_[*b].words;
    if (candidates_.size() >= 2) defaults_.setString(LAST_LOCALE_KEY, candidates_[*b].locale);
  }
  tearDown();
  return prefix_ + transcript_;
}

void MacDictation::stop() {
  if (isRecording_ || !candidates_.empty()) tearDown();
}

}  // namespace pemma
