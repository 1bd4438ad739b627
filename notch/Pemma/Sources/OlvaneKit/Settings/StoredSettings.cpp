/*
 * Reads and writes the window's settings through typed records that carry key and default
 * together. The four readSetting overloads differ only in the getter they pass to typed(), which
 * picks the stored value or the fallback and reports a value of the wrong type. The helpers below
 * them turn raw values into what the program uses, bringing odd ones into range on the way out
 * without writing anything back.
 */
#include "StoredSettings.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../Shared/AppLog.hpp"
#include "../Shared/Defaults.hpp"

namespace pemma {

namespace {

// A key stored with the wrong type is told once per file and run, not on every read.
void warnWrongType(const Defaults& defaults, std::string_view key, std::string_view wanted) {
  static std::mutex lock;
  static std::set<std::pair<std::string, std::string>> told;
  {
    std::lock_guard guard(lock);
    // The emplace tests and records the pair in one step under the lock, so two threads meeting
    // the same bad key still leave one line. The lock is released before the log is called.
    if (!told.emplace(defaults.path().string(), std::string(key)).second) return;
  }
  appendAppLog("lk.log", fmt::format("[Defaults] WARN \"{}\" is not a {}; the default applies", key, wanted));
}

template <typename T, typename Getter>
T typed(const Defaults& defaults, std::string_view key, T fallback, Getter get, std::string_view wanted) {
  // An empty answer from the getter can mean an absent key or another type; the untyped lookup
  // after it tells them apart, so an absent key falls back silently.
  if (auto v = get(defaults, key)) return T(*v);
  if (defaults.value(key)) warnWrongType(defaults, key, wanted);
  return fallback;
}

}  // namespace

const std::vector<AnySetting>& storedSettings() {
  using namespace setting;
  static const std::vector<AnySetting> all{
      agyApprovalsEnabled, hermesApprovalsEnabled, cryptoExchange, cryptoCurrency, cryptoCoins, cryptoAlert,
      cryptoAlertPercent,  rarurididaWork,         rarurididaRest, selectedSection, terminalCardsEnabled,
      voiceLanguage,       listenLanguage,         ttsEngine,      elevenGender,    pitchFemale,
      pitchMale,           speechRate};
  return all;
}

bool readSetting(const Defaults& defaults, const BoolSetting& s) {
  return typed<bool>(defaults, s.key, s.fallback, [](const Defaults& d, std::string_view k) { return d.boolValue(k); },
                     "boolean");
}

std::string readSetting(const Defaults& defaults, const TextSetting& s) {
  return typed<std::string>(defaults, s.key, std::string(s.fallback),
                            [](const Defaults& d, std::string_view k) { return d.stringValue(k); }, "text");
}

double readSetting(const Defaults& defaults, const RealSetting& s) {
  return typed<double>(defaults, s.key, s.fallback,
                       [](const Defaults& d, std::string_view k) { return d.doubleValue(k); }, "number");
}

std::int64_t readSetting(const Defaults& defaults, const WholeSetting& s) {
  return typed<std::int64_t>(defaults, s.key, s.fallback,
                             [](const Defaults& d, std::string_view k) { return d.integerValue(k); }, "whole number");
}

void writeSetting(Defaults& defaults, const BoolSetting& s, bool value) { defaults.setBool(s.key, value); }
void writeSetting(Defaults& defaults, const TextSetting& s, std::string_view value) { defaults.setString(s.key, value); }
void writeSetting(Defaults& defaults, const RealSetting& s, double value) { defaults.setDouble(s.key, value); }
void writeSetting(Defaults& defaults, const WholeSetting& s, std::int64_t value) { defaults.setInteger(s.key, value); }

bool cryptoUsesOkx(const Defaults& defaults) { return readSetting(defaults, setting::cryptoExchange) == "okx"; }

bool cryptoInDollars(const Defaults& defaults) { return readSetting(defaults, setting::cryptoCurrency) == "USD"; }

double cryptoAlertThreshold(const Defaults& defaults) {
  const double stored = readSetting(defaults, setting::cryptoAlertPercent);
  // 0, negative numbers and NaN all fail this test and give 5, while 0.5 is kept.
  return stored > 0 ? stored : setting::cryptoAlertPercent.fallback;
}

bool voiceSpeaksFrench(const Defaults& defaults) { return readSetting(defaults, setting::voiceLanguage) == "fr"; }

double voicePitch(const Defaults& defaults) {
  const RealSetting& s =
      readSetting(defaults, setting::elevenGender) == "male" ? setting::pitchMale : setting::pitchFemale;
  const double stored = readSetting(defaults, s);
  // 0 is tested before the clamp, which would otherwise turn it into 0.8. For the male voice 0
  // gives 1.25 and 2.0 gives 1.6.
  return stored == 0 ? s.fallback : std::clamp(stored, 0.8, 1.6);
}

double voiceRateFactor(const Defaults& defaults) {
  const double stored = readSetting(defaults, setting::speechRate);
  // 0 gives 1.1 rather than the lower bound 0.7, and 3.0 gives 1.5.
  return stored == 0 ? setting::speechRate.fallback : std::clamp(stored, 0.7, 1.5);
}

}  // namespace pemma
