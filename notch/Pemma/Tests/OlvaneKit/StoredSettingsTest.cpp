// The settings' stored keys: each of the eighteen reads its own default
// from an empty store and from a value of another type (told once in
// lk.log), the readers' domains (exchange, currency, alert threshold,
// voice pitch and rate), and writes that land in defaults.json at once.

#include <OlvaneKit/Settings/StoredSettings.hpp>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include "temp_home.hpp"

namespace pemma {
namespace {

// The store takes both the folder and the queue, so it is declared after them and destroyed before
// them.
struct StoredSettingsTest : ::testing::Test {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};

  // Reads the file anew and goes round the store's memory, so it shows what has really been
  // written. The parse throws if the file does not exist yet.
  nlohmann::json onDisk() const {
    std::ifstream in(home.path() / "defaults.json");
    return nlohmann::json::parse(in);
  }
};

// The settings differ in value type and are held in a variant, so the key has to be fetched
// through a visit.
std::string keyOf(const AnySetting& s) {
  return std::visit([](const auto& one) { return std::string(one.key); }, s);
}

// The defaults as the window's table gives them, key by key.
const std::map<std::string, nlohmann::json>& expectedDefaults() {
  // Written out by hand and not taken from the settings, so a changed default fails here until the
  // table is changed too.
  static const std::map<std::string, nlohmann::json> table{
      {"agyApprovalsEnabled", false}, {"hermesApprovalsEnabled", false}, {"cryptoExchange", "coinbase"},
      {"cryptoCurrency", "EUR"},      {"cryptoCoins", "BTC, ETH, SOL"},  {"cryptoAlertEnabled", false},
      {"cryptoAlertPercent", 5.0},    {"rarurididaWorkMinutes", 25},     {"rarurididaRestMinutes", 5},
      {"settingsSection", "general"}, {"terminalCardsEnabled", false},  {"voiceLanguage", "en"},
      {"voiceListenLanguage", "auto"}, {"voiceTTSEngine", "system"},     {"voiceElevenGender", "female"},
      {"voicePitchFemale", 1.1},      {"voicePitchMale", 1.25},          {"voiceRate", 1.1}};
  return table;
}

// Turns the value into JSON whatever its type, so one loop can compare all the settings with the
// table.
nlohmann::json readAny(const Defaults& d, const AnySetting& s) {
  return std::visit([&](const auto& one) { return nlohmann::json(readSetting(d, one)); }, s);
}

TEST_F(StoredSettingsTest, EachKeyReadsItsOneDefaultWhenAbsentOrOfAnotherType) {
  // The count is checked first: the loop alone would not notice a setting that had dropped out of
  // the list.
  ASSERT_EQ(storedSettings().size(), 18u);
  for (const AnySetting& s : storedSettings()) {
    const std::string key = keyOf(s);
    ASSERT_TRUE(expectedDefaults().contains(key)) << key;
    EXPECT_EQ(readAny(defaults, s), expectedDefaults().at(key)) << key << " absent";
  }
  // A value of another type: an array fits none of the four kinds. The log
  // is the process's: only what this test adds to it is read.
  appLog().flush();
  const auto logSize = [] {
    // The log may not exist yet. The error code keeps file_size from throwing, and the size is
    // then taken as 0.
    std::error_code ec;
    const auto size = std::filesystem::file_size(appLog().folder() / "lk.log", ec);
    return ec ? 0 : size;
  };
  const std::uintmax_t before = logSize();
  for (const AnySetting& s : storedSettings()) defaults.setValue(keyOf(s), nlohmann::json::array({1}));
  // The second round reads every bad value again, which would add a second warning if each read
  // gave one.
  for (int round = 0; round < 2; ++round)
    for (const AnySetting& s : storedSettings())
      EXPECT_EQ(readAny(defaults, s), expectedDefaults().at(keyOf(s))) << keyOf(s) << " of another type";
  appLog().flush();
  std::ifstream in(appLog().folder() / "lk.log");
  std::stringstream log;
  log << in.rdbuf();
  // Skips what was in the log before. The min keeps the start within the text, as substr throws
  // when it lies past the end.
  const std::string text = log.str().substr(std::min<std::size_t>(before, log.str().size()));
  for (const AnySetting& s : storedSettings()) {
    const std::string line = "WARN \"" + keyOf(s) + "\" is not a";
    const auto first = text.find(line);
    EXPECT_NE(first, std::string::npos) << keyOf(s);
    // Searches again from one place after the first hit; a second hit would mean the warning was
    // repeated.
    EXPECT_EQ(text.find(line, first + 1), std::string::npos) << keyOf(s) << " told once, not per read";
  }
}

TEST_F(StoredSettingsTest, AWholeNumberKeyTakesNoFractionAndARealOneTakesAnInteger) {
  // 12.5 is a number but not a whole one, so it is neither rounded nor cut: the default of 25 is
  // used.
  defaults.setDouble("rarurididaWorkMinutes", 12.5);
  EXPECT_EQ(readSetting(defaults, setting::rarurididaWork), 25);
  defaults.setInteger("rarurididaWorkMinutes", 0);
  EXPECT_EQ(readSetting(defaults, setting::rarurididaWork), 0) << "any stored number is used, 0 included";
  defaults.setInteger("cryptoAlertPercent", 7);
  EXPECT_EQ(readSetting(defaults, setting::cryptoAlertPercent), 7.0);
}

TEST_F(StoredSettingsTest, ReadersTakeValuesOutsideTheDomainAsTheDefaultAndLeaveThemStored) {
  struct Case {
    const char* key;
    nlohmann::json stored;
    bool okx, dollars;
  };
  // Both values must match exactly. "kraken", "GBP" and the lower-case "usd" all fall back to the
  // defaults, coinbase and EUR, so both flags are false.
  const Case cases[] = {
      {"cryptoExchange", "okx", true, false},  {"cryptoExchange", "kraken", false, false},
      {"cryptoCurrency", "USD", false, true},  {"cryptoCurrency", "GBP", false, false},
      {"cryptoCurrency", "usd", false, false},
  };
  for (const Case& c : cases) {
    // Both keys are cleared first, so the one a case does not set is at its default and cannot
    // carry over from the row before.
    defaults.remove("cryptoExchange");
    defaults.remove("cryptoCurrency");
    defaults.setValue(c.key, c.stored);
    EXPECT_EQ(cryptoUsesOkx(defaults), c.okx) << c.stored;
    EXPECT_EQ(cryptoInDollars(defaults), c.dollars) << c.stored;
    EXPECT_EQ(onDisk()[c.key], c.stored) << "the stored text stays as it is";
  }
  struct Alert {
    double stored;
    double used;
  };
  // Zero and negative thresholds count as not set and give 5, while 2.5 is used as it is.
  for (const Alert& a : {Alert{0, 5}, Alert{-3, 5}, Alert{2.5, 2.5}}) {
    defaults.setDouble("cryptoAlertPercent", a.stored);
    EXPECT_EQ(cryptoAlertThreshold(defaults), a.used) << a.stored;
  }
}

TEST_F(StoredSettingsTest, VoicePitchAndRateClampAndTakeZeroAsAbsent) {
  struct Case {
    const char* gender;
    const char* key;
    double stored;
    double pitch;
  };
  // Pitches are held between 0.8 and 1.6, so 2.0 becomes 1.6 and 0.5 becomes 0.8. A zero is
  // treated as absent before that and gives the default, 1.25 or 1.1, and not the lower limit. The
  // gender "other" reads the female key.
  const Case cases[] = {
      {"male", "voicePitchMale", 2.0, 1.6},      {"male", "voicePitchMale", 0, 1.25},
      {"male", "voicePitchMale", 0.5, 0.8},      {"female", "voicePitchFemale", 0, 1.1},
      {"female", "voicePitchFemale", 1.3, 1.3},  {"other", "voicePitchFemale", 9, 1.6},
  };
  for (const Case& c : cases) {
    defaults.setString("voiceElevenGender", c.gender);
    defaults.setDouble(c.key, c.stored);
    EXPECT_DOUBLE_EQ(voicePitch(defaults), c.pitch) << c.gender << " " << c.stored;
  }
  struct Rate {
    double stored, used;
  };
  // The same rule with other limits: 3 becomes 1.5, 0.2 becomes 0.7, and 0 gives the default of
  // 1.1.
  for (const Rate& r : {Rate{0, 1.1}, Rate{3, 1.5}, Rate{0.2, 0.7}, Rate{1.2, 1.2}}) {
    defaults.setDouble("voiceRate", r.stored);
    EXPECT_DOUBLE_EQ(voiceRateFactor(defaults), r.used) << r.stored;
  }
  defaults.setString("voiceLanguage", "fr");
  EXPECT_TRUE(voiceSpeaksFrench(defaults));
  defaults.setString("voiceLanguage", "de");
  EXPECT_FALSE(voiceSpeaksFrench(defaults));
}

TEST_F(StoredSettingsTest, AWriteLandsInTheFileAtOnce) {
  writeSetting(defaults, setting::cryptoCoins, "BTC, DOGE");
  writeSetting(defaults, setting::rarurididaRest, 10);
  writeSetting(defaults, setting::cryptoAlert, true);
  writeSetting(defaults, setting::cryptoAlertPercent, 2.5);
  // The file is read without running the queue, so a write that was put off to it would be missing
  // here.
  const nlohmann::json file = onDisk();
  EXPECT_EQ(file["cryptoCoins"], "BTC, DOGE");
  EXPECT_EQ(file["rarurididaRestMinutes"], 10);
  EXPECT_EQ(file["cryptoAlertEnabled"], true);
  EXPECT_EQ(file["cryptoAlertPercent"], 2.5);
}

}  // namespace
}  // namespace pemma
