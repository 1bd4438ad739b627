#pragma once
// The settings window's own stored settings: the eighteen keys of Pemma's
// user defaults that the window declares, each with its one type and one
// default. Every reader and writer goes through these records, so a key's
// text, type and fallback exist once. A stored value of another type reads
// as the default and leaves one WARN line in lk.log per file, key and run.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pemma {

class Defaults;

struct BoolSetting {
  std::string_view key;
  bool fallback;
};
struct TextSetting {
  std::string_view key;
  std::string_view fallback;
};
struct RealSetting {
  std::string_view key;
  double fallback;
};
struct WholeSetting {
  std::string_view key;
  std::int64_t fallback;
};

namespace setting {
inline constexpr BoolSetting agyApprovalsEnabled{"agyApprovalsEnabled", false};
inline constexpr BoolSetting hermesApprovalsEnabled{"hermesApprovalsEnabled", false};
inline constexpr TextSetting cryptoExchange{"cryptoExchange", "coinbase"};
inline constexpr TextSetting cryptoCurrency{"cryptoCurrency", "EUR"};
inline constexpr TextSetting cryptoCoins{"cryptoCoins", "BTC, ETH, SOL"};
inline constexpr BoolSetting cryptoAlert{"cryptoAlertEnabled", false};
inline constexpr RealSetting cryptoAlertPercent{"cryptoAlertPercent", 5.0};
inline constexpr WholeSetting rarurididaWork{"rarurididaWorkMinutes", 25};
inline constexpr WholeSetting rarurididaRest{"rarurididaRestMinutes", 5};
inline constexpr TextSetting selectedSection{"settingsSection", "general"};
inline constexpr BoolSetting terminalCardsEnabled{"terminalCardsEnabled", false};
inline constexpr TextSetting voiceLanguage{"voiceLanguage", "en"};
inline constexpr TextSetting listenLanguage{"voiceListenLanguage", "auto"};
inline constexpr TextSetting ttsEngine{"voiceTTSEngine", "system"};
inline constexpr TextSetting elevenGender{"voiceElevenGender", "female"};
inline constexpr RealSetting pitchFemale{"voicePitchFemale", 1.1};
inline constexpr RealSetting pitchMale{"voicePitchMale", 1.25};
inline constexpr RealSetting speechRate{"voiceRate", 1.1};
}  // namespace setting

using AnySetting = std::variant<BoolSetting, TextSetting, RealSetting, WholeSetting>;

/// The eighteen, in the window's declaration order.
const std::vector<AnySetting>& storedSettings();

/// The stored value, or the default when the key is absent or holds
/// another type (that case logged once per key).
bool readSetting(const Defaults& defaults, const BoolSetting& s);
std::string readSetting(const Defaults& defaults, const TextSetting& s);
double readSetting(const Defaults& defaults, const RealSetting& s);
std::int64_t readSetting(const Defaults& defaults, const WholeSetting& s);

void writeSetting(Defaults& defaults, const BoolSetting& s, bool value);
void writeSetting(Defaults& defaults, const TextSetting& s, std::string_view value);
void writeSetting(Defaults& defaults, const RealSetting& s, double value);
void writeSetting(Defaults& defaults, const WholeSetting& s, std::int64_t value);

// How the readers take the values: anything outside a setting's domain
// reads as its default, the stored text is left as it is.

/// "okx" picks OKX, anything else Coinbase.
bool cryptoUsesOkx(const Defaults& defaults);
/// "USD" picks dollars, anything else euros.
bool cryptoInDollars(const Defaults& defaults);
/// A stored value above 0, otherwise 5.
double cryptoAlertThreshold(const Defaults& defaults);
/// "fr" is French, anything else English.
bool voiceSpeaksFrench(const Defaults& defaults);
/// The system voice's pitch for the stored gender: 0 reads as the default,
/// any other value clamped to 0.8 to 1.6.
double voicePitch(const Defaults& defaults);
/// The speaking-rate factor: 0 reads as 1.1, others clamped to 0.7 to 1.5.
double voiceRateFactor(const Defaults& defaults);

}  // namespace pemma
