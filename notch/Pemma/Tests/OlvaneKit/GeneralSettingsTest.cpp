// The general pane's rules without a window: the volume's percentage, "Hide
// after" in minutes with its 1-minute floor, the screen picker's rows with
// the saved screen that is not connected, the language rows and how a
// choice is stored, and the island hot key stored only where it changed.

#include <OlvaneKit/Settings/GeneralSettings.hpp>

#include <fstream>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include "temp_home.hpp"

namespace pemma {
namespace {

// The order of the members matters, as they are built from top to bottom and destroyed in reverse.
// The defaults need the temporary directory and the queue, and the state needs the defaults, so
// each one outlives what is built on it.
struct GeneralSettingsTest : ::testing::Test {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  // The file is opened and parsed anew on each call, so a check sees what has really been written,
  // not a value still held in memory. Invalid JSON throws and fails the test.
  nlohmann::json onDisk() const {
    std::ifstream in(home.path() / "defaults.json");
    return nlohmann::json::parse(in);
  }
};

TEST(GeneralSettings, TheTenGroupsInOrderEndingWithThePhoneLink) {
  std::vector<std::string> anchors;
  for (const GeneralGroup& g : generalGroups()) anchors.emplace_back(g.anchor);
  // The whole list is compared, so moving a group fails here just as adding or removing one does.
  EXPECT_EQ(anchors, (std::vector<std::string>{"general.demo", "general.sound", "general.behavior", "general.display",
                                                "general.vitals", "general.hotkey", "general.update", "general.recap",
                                                "general.language", "general.android"}));
}

// Only the languages Pemma has texts in can be chosen, and a start speaks
// the stored choice, else the system's when it is Spanish.
TEST(GeneralSettings, OnlyLanguagesWithTextsAreOfferedAndAStartSpeaksTheChoice) {
  std::vector<std::string> offered;
  // The list holds more languages than have texts, so the rows are filtered here. "System" passes
  // the filter too, although its code is empty.
  for (const LanguageRow& row : languageRows())
    if (languageHasTexts(row.code)) offered.emplace_back(row.text);
  EXPECT_EQ(offered, (std::vector<std::string>{"System", "English", "Espa\u00F1ol"}));
  // A stored choice decides alone: "fr" is not Spanish even when the system is. Without one, the
  // first entry of the colon-separated list decides, so "en_GB:es" is English although "es"
  // follows and the locale is Spanish. The locale is asked only when the list is empty. The
  // language part must be exactly "es", with any region, so "et_EE" does not count.
  struct Case {
    const char* stored;
    const char* language;
    const char* lang;
    bool spanish;
  } cases[] = {
      {"es", "", "", true},          {"en", "es_ES:es", "es_ES.UTF-8", false}, {"fr", "", "es_ES.UTF-8", false},
      {"", "es_MX:en", "", true},    {"", "", "es_ES.UTF-8", true},            {"", "", "es", true},
      {"", "en_GB:es", "es_ES", false}, {"", "", "et_EE.UTF-8", false},        {"", "", "", false},
      {"", "", "C.UTF-8", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(startsInSpanish(c.stored, c.language, c.lang), c.spanish) << c.stored << "|" << c.language << "|" << c.lang;
}

TEST(GeneralSettings, TheVolumeShowsItsShareOfTheSliderCutTowardZero) {
  struct Case {
    double volume;
    int percent;
  };
  // The slider ends at 0.2, so 0.12 is 60 percent. 0.0199 is 9.95 percent and is cut to 9, not
  // rounded to 10. Since 0.14 and 0.2 have no exact binary form, a result a hair below 70 would be
  // cut to 69, which the last case guards against.
  for (const Case& c : {Case{0.12, 60}, Case{0.2, 100}, Case{0.1, 50}, Case{0, 0}, Case{0.0199, 9}, Case{0.14, 70}})
    EXPECT_EQ(volumePercent(c.volume), c.percent) << c.volume;
}

TEST_F(GeneralSettingsTest, HideAfterIsMinutesWithAOneMinuteFloorAndCloseAfterIsAsTyped) {
  EXPECT_EQ(absenceMinutes(state), 3) << "the stored default 180 s shows 3";
  struct Case {
    double typed;
    double seconds;
  };
  // The floor applies to the minutes before they are turned into seconds: 0.5, 0 and -4 all become
  // 1 minute, or 60 s. Above the floor fractions are kept, so 2.5 gives 150 s.
  for (const Case& c : {Case{0.5, 60}, Case{10, 600}, Case{0, 60}, Case{-4, 60}, Case{2.5, 150}}) {
    setAbsenceMinutes(state, c.typed);
    EXPECT_EQ(state.absenceInterval(), c.seconds) << c.typed;
    // The file holds seconds, not the minutes typed, and is up to date as soon as the setter
    // returns.
    EXPECT_EQ(onDisk()["absenceInterval"], c.seconds) << c.typed;
  }
  setAbsenceMinutes(state, 0.5);
  // The value is read back from the stored 60 s, so the 0.5 that was typed is gone.
  EXPECT_EQ(absenceMinutes(state), 1) << "the field then shows 1";
}

TEST(GeneralSettings, TheScreenPickerKeepsASavedScreenThatIsNotConnected) {
  using Kind = IslandDisplayChoice::Kind;
  const std::vector<ConnectedScreen> two{{"HDMI-1", "HDMI-1"}, {"DP-2", "DP-2"}};
  // Turns the rows into plain strings, with "--" for a divider, so that one comparison covers
  // labels, order and dividers.
  auto labels = [](const std::vector<ScreenRow>& rows) {
    std::vector<std::string> out;
    for (const ScreenRow& r : rows) out.push_back(r.divider ? "--" : r.label);
    return out;
  };
  struct Case {
    const char* name;
    IslandDisplayChoice current;
    std::vector<ConnectedScreen> connected;
    std::vector<std::string> rows;
  };
  // These four rows come first in each case, and the divider is there even when no screen is
  // connected.
  const std::vector<std::string> fixed{"Screen with the notch", "Main screen (menu bar)", "Follow the mouse", "--"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> all = fixed;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // The connected screens keep their given order after the fixed rows. The extra row at the end
  // appears only if the current choice is a display whose id matches none of them. The match is by
  // exact case, so "dp-2" is not "DP-2".
  const Case cases[] = {
      {"notch, nothing connected", {Kind::notch, ""}, {}, fixed},
      {"a connected screen chosen", {Kind::display, "DP-2"}, two, with({"HDMI-1", "DP-2"})},
      {"a saved screen unplugged", {Kind::display, "DVI-0"}, two, with({"HDMI-1", "DP-2", "Saved screen (not connected)"})},
      {"ids compare exactly", {Kind::display, "dp-2"}, two, with({"HDMI-1", "DP-2", "Saved screen (not connected)"})},
      {"follow the mouse", {Kind::followMouse, ""}, two, with({"HDMI-1", "DP-2"})},
  };
  for (const Case& c : cases) {
    const auto rows = screenRows(c.current, c.connected);
    EXPECT_EQ(labels(rows), c.rows) << c.name;
    // Dividers are skipped because they have a choice member too, which stands for nothing that
    // can be picked. Exactly one match is required: none would show no selection, and two would
    // mark two rows.
    const auto chosen = std::count_if(rows.begin(), rows.end(), [&](const ScreenRow& r) { return !r.divider && r.choice == c.current; });
    EXPECT_EQ(chosen, 1) << c.name << ": the stored choice stays visibly selected";
  }
  // The saved row stores the same choice again.
  EXPECT_EQ(screenRows({Kind::display, "DVI-0"}, two).back().choice.storageValue(), "display:DVI-0");
}

TEST_F(GeneralSettingsTest, ALanguageIsStoredAsAOneCodeArrayAndSystemRemovesIt) {
  ASSERT_EQ(languageRows().size(), 17u);
  // A set drops repeats, so 17 codes from 17 rows means no two rows store the same value.
  std::set<std::string> codes;
  for (const LanguageRow& r : languageRows()) codes.emplace(r.code);
  EXPECT_EQ(codes.size(), 17u);
  EXPECT_EQ(languageRows()[0].code, "") << "System first";
  EXPECT_EQ(languageRows()[9].text, "Portugu\u00EAs (Brasil)");
  storeLanguage(defaults, "pt-BR");
  // The value is an array even for a single language, so a reader has to take its first entry and
  // not expect a string.
  EXPECT_EQ(onDisk()["AppleLanguages"], nlohmann::json::array({"pt-BR"})) << "flushed at once";
  // A second Defaults object on the same file has to load it from disk, so this does not just
  // repeat what the first one remembers.
  EXPECT_EQ(storedLanguage(Defaults(home.path() / "defaults.json", queue)), "pt-BR");
  storeLanguage(defaults, "");
  // The empty code of the System row removes the key. No array with an empty string is left
  // behind.
  EXPECT_FALSE(onDisk().contains("AppleLanguages"));
  EXPECT_EQ(storedLanguage(defaults), "");
  // storeLanguage does not write an empty array, but the file may hold one. It has no first entry
  // to read and counts as System.
  defaults.setValue("AppleLanguages", nlohmann::json::array());
  EXPECT_EQ(storedLanguage(defaults), "");
  struct Env {
    const char* code;
    const char* language;
  };
  // A regional code gets an underscore and then the plain language as second choice: "pt-BR" gives
  // "pt_BR:pt". The two Chinese scripts are turned into regions, zh_CN and zh_TW, and the System
  // row gives an empty value.
  for (const Env& e : {Env{"", ""}, Env{"de", "de"}, Env{"pt-BR", "pt_BR:pt"}, Env{"zh-Hans", "zh_CN:zh"},
                       Env{"zh-Hant", "zh_TW:zh"}})
    EXPECT_EQ(languageEnvironment(e.code), e.language) << e.code;
}

TEST_F(GeneralSettingsTest, TheIslandHotKeyStoresOnlyWhatChanged) {
  // These are the values the state starts with, so the call returns false and, as the next check
  // shows, writes no key.
  EXPECT_FALSE(recordIslandHotKey(state, 0x120000, 45)) << "Command-Shift-N again changes nothing";
  EXPECT_FALSE(onDisk().contains("hotkeyFlags"));
  EXPECT_TRUE(recordIslandHotKey(state, 0xC0000, 40)) << "Control-Option-K";
  EXPECT_EQ(onDisk()["hotkeyFlags"], 0xC0000);
  EXPECT_EQ(onDisk()["hotkeyCode"], 40);
  EXPECT_EQ(state.hotkeyFlags(), 0xC0000u);
  // Removing the key makes a later write visible. The state still holds 0xC0000, so the next call
  // finds the modifiers unchanged and must leave the key out.
  defaults.remove("hotkeyFlags");
  EXPECT_TRUE(recordIslandHotKey(state, 0xC0000, 41)) << "only the key";
  EXPECT_FALSE(onDisk().contains("hotkeyFlags")) << "the unchanged modifiers are not written";
  EXPECT_EQ(onDisk()["hotkeyCode"], 41);
  // A new state has only the defaults to read from, so 41 must have reached them and not just the
  // first state object.
  AppState reread(defaults);
  EXPECT_EQ(reread.hotkeyCode(), 41);
}

}  // namespace
}  // namespace pemma
