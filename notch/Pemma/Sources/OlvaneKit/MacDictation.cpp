#include "MacDictation.hpp"

#include <cctype>

#include "Defaults.hpp"

namespace pemma {

namespace {
constexpr std::string_view LANGUAGE_KEY = "dictationLanguage";
}

MacDictation::MacDictation(Defaults& defaults)
    : defaults_(defaults), language_(defaults.stringValue(LANGUAGE_KEY).value_or("auto")) {}

void MacDictation::setLanguage(std::string language) {
  language_ = std::move(language);
  defaults_.setString(LANGUAGE_KEY, language_);
}

std::vector<std::string> MacDictation::allLanguages() { return {}; }

std::vector<std::string> MacDictation::automaticLocales() { return {}; }

std::string MacDictation::name(std::string_view identifier) {
  std::string out(identifier);
  if (!out.empty()) out[0] = char(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

bool MacDictation::start(std::string_view text) {
  if (isRecording_) return false;
  // No recogniser: nothing is recorded, and the field keeps its text.
  (void)text;
  return false;
}

std::string MacDictation::finish() {
  isRecording_ = false;
  return prefix_ + transcript_;
}

}  // namespace pemma
