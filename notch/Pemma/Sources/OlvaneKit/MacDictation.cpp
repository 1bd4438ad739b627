/*
 * Runs one dictation at a time through a replaceable backend and joins what is heard to the text
 * already typed. start picks a locale and creates a recogniser, update is then called repeatedly
 * to poll it, and finish stops it and gives the whole text. The backend is shared by all instances
 * behind a lock, while the language, prefix and transcript belong to each object. The automatic
 * language is worked out from the environment at start, matched against the locales the backend
 * offers.
 */
#include "MacDictation.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "Defaults.hpp"

namespace pemma {

namespace {

constexpr std::string_view LANGUAGE_KEY = "dictationLanguage";

// Guards the shared backend; take it before each call of backend().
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

// Stored at once, but a dictation under way keeps its locale, since start is what reads the
// language.
void MacDictation::setLanguage(std::string language) {
  language_ = std::move(language);
  defaults_.setString(LANGUAGE_KEY, language_);
}

std::vector<std::string> MacDictation::allLanguages() {
  std::vector<std::string> out;
  {
    std::lock_guard g(BACKEND_LOCK);
    // Runs with the lock held, so a backend's locales function must not call useBackend or
    // allLanguages.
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

// At most three supported locales, one per language, in order of preference. With LANGUAGE
// "fr_CA:fr_FR:de" and fr-FR and de-DE supported, fr-CA falls back to fr-FR, the second entry is
// skipped as French is already there, and "de" gives de-DE.
std::vector<std::string> MacDictation::automaticLocales() {
  const std::vector<std::string> supported = allLanguages();
  std::vector<std::string> candidates;
  if (const char* list = std::getenv("LANGUAGE"); list != nullptr)
    for (std::string_view rest = list; !rest.empty();) {
      const std::size_t colon = std::min(rest.find(':'), rest.size());
      candidates.push_back(localeOf(rest.substr(0, colon)));
      // The last entry has no colon after it, so the step is capped at what is left; removing more
      // than that is undefined.
      rest.remove_prefix(std::min(colon + 1, rest.size()));
    }
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* value = std::getenv(variable); value != nullptr) candidates.push_back(localeOf(value));
  candidates.emplace_back("en-US");

  std::vector<std::string> out;
  for (const std::string& candidate : candidates) {
    if (candidate.empty() || out.size() == 3) continue;
    const std::string code = languageCode(candidate);
    if (std::any_of(out.begin(), out.end(), [&](const std::string& l) { return languageCode(l) == code; })) continue;
    auto match = std::find(supported.begin(), supported.end(), candidate);
    if (match == supported.end())
      match = std::find_if(supported.begin(), supported.end(), [&](const std::string& l) { return languageCode(l) == code; });
    if (match != supported.end()) out.push_back(*match);
  }
  return out;
}

std::string MacDictation::name(std::string_view identifier) {
  std::string out(identifier);
  if (!out.empty()) out[0] = char(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// Every refusal returns before a member changes, so the text of the previous dictation survives a
// failed start.
bool MacDictation::start(std::string_view text) {
  if (isRecording_) return false;
  std::function<std::unique_ptr<DictationRecogniser>()> make;
  {
    std::lock_guard g(BACKEND_LOCK);
    // Copied out so that the recogniser is created and started without holding the lock.
    make = backend().make;
  }
  if (!make) return false;
  std::string locale = language_;
  if (locale == "auto") {
    const auto automatic = automaticLocales();
    if (automatic.empty()) return false;
    locale = automatic.front();
  }
  auto recogniser = make();
  if (!recogniser || !recogniser->start(locale)) return false;
  recogniser_ = std::move(recogniser);
  prefix_ = std::string(text);
  // Keeps the typed text apart from the first word heard: "hello" becomes "hello ", while an empty
  // text gets no space.
  if (!prefix_.empty() && !prefix_.ends_with(' ')) prefix_ += ' ';
  transcript_.clear();
  listening_ = false;
  isRecording_ = true;
  return true;
}

// True means the transcript changed, not that dictation goes on; the end shows in isRecording_,
// and can come with a final text in the same poll.
bool MacDictation::update() {
  if (!isRecording_ || !recogniser_) return false;
  const DictationRecogniser::Update u = recogniser_->poll();
  const std::string before = transcript_;
  listening_ = listening_ || u.listening;
  if (u.partial) transcript_ = *u.partial;
  // Applied after the partial, so the final text wins when one poll brings both.
  if (u.final) transcript_ = *u.final;
  if (u.ended) {
    isRecording_ = false;
    recogniser_.reset();
  }
  return transcript_ != before;
}

// Blocks the caller until the recogniser reports its end or FINISH_WAIT runs out, then keeps the
// latest text heard. After a dictation that has already ended it returns at once with the stored
// text.
std::string MacDictation::finish() {
  if (isRecording_ && recogniser_) {
    recogniser_->stop();
    const auto until = std::chrono::steady_clock::now() + FINISH_WAIT;
    while (true) {
      const DictationRecogniser::Update u = recogniser_->poll();
      if (u.partial) transcript_ = *u.partial;
      if (u.final) transcript_ = *u.final;
      // Checked after the poll's texts are taken, so the last words are kept even at the deadline.
      if (u.ended || std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  recogniser_.reset();
  isRecording_ = false;
  return prefix_ + transcript_;
}

}  // namespace pemma
