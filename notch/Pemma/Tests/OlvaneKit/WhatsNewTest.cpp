// The release notes beside the program: the strict reading of the file (one
// fault refuses it all), the text chosen for the user's languages, the
// chips of the totals, the notes of a version, icons and the release page;
// and the file Pemma ships.

#include <OlvaneKit/Recap/WhatsNew.hpp>
#include <OlvaneKit/Updater/MacUpdate.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include <tarnwick_core/store/version.hpp>

#include "temp_home.hpp"

namespace pemma::WhatsNew {
namespace {

using nlohmann::json;

// Feeds the release-note functions with JSON built in memory, with the shipped file and with plain
// values. decode takes text and load takes a path, and both give either the list of releases or an
// error to show. The choosing functions then work on what was decoded: release picks an entry by
// version, text picks a wording by language, and symbol maps an icon key. item builds one
// well-formed entry, so a case can replace the title or the detail and leave the rest valid.
json item(json title = {{"en", "Hi"}}, json detail = {{"en", "More"}}) {
  return {{"icon", "bolt"}, {"title", std::move(title)}, {"detail", std::move(detail)}};
}

// The reason carries the path to the fault, counted from zero: releases[1].items[0] is the first
// item of the second release. The first release in that case is well formed, yet nothing of it is
// returned.
TEST(WhatsNewFile, OneFaultAnywhereRefusesTheWholeFile) {
  // A nested brace list becomes a JSON object when its elements are pairs that start with a
  // string, and an array otherwise. The extra braces therefore make a list of releases, and an
  // empty list has to be spelled json::array().
  const json good = {{"releases", {{{"version", "1.2"}, {"items", {item()}}, {"extra", 1}}, {{"version", "1.1"}, {"items", json::array()}}}},
                     {"other", true}};
  struct Case {
    const char* name;
    std::string text;
    const char* fault;  ///< part of the reason; none for a good file
  } cases[] = {
      {"good, unknown keys skipped", good.dump(), nullptr},
      {"not JSON", "{\"releases\": [", "not JSON"},
      {"no releases", json{{"other", 1}}.dump(), "\"releases\" is missing"},
      {"a number for the version", json{{"releases", {{{"version", 1.2}, {"items", json::array()}}}}}.dump(), "releases[0]: \"version\" is a number"},
      {"an item without its detail",
       json{{"releases", {{{"version", "1.1"}, {"items", json::array()}}, {{"version", "1.2"}, {"items", {{{"icon", "x"}, {"title", {{"en", "a"}}}}}}}}}}.dump(),
       "releases[1].items[0]: \"detail\" is missing"},
      {"a number inside a language object",
       json{{"releases", {{{"version", "1.2"}, {"items", {item({{"en", "a"}, {"fr", 3}})}}}}}}.dump(), "title: \"fr\" is a number"},
      {"items not a list", json{{"releases", {{{"version", "1.2"}, {"items", "none"}}}}}.dump(), "\"items\" is a string"},
  };
  for (const Case& c : cases) {
    const auto decoded = decode(c.text);
    if (!c.fault) {
      ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
      ASSERT_EQ(decoded->size(), 2u);
      // The keys "extra" and "other" leave no trace in the decoded value, and the releases keep
      // the order of the file.
      EXPECT_EQ((*decoded)[0], (Release{"1.2", {{"bolt", {{"en", "Hi"}}, {{"en", "More"}}}}}));
      EXPECT_TRUE((*decoded)[1].items.empty());
      continue;
    }
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_NE(decoded.error().find(c.fault), std::string::npos) << c.name << ": " << decoded.error();
  }
}

TEST(WhatsNewFile, TheShippedFileReadsAndEveryIconIsKnown) {
  // The path given here does not exist, so the shipped file has to be found without it.
  const auto catalogue = load(catalogueFile("/nonexistent/bin"));
  ASSERT_TRUE(catalogue) << catalogue.error();
  ASSERT_FALSE(catalogue->empty());
  for (const Release& r : *catalogue)
    for (const Item& i : r.items) {
      // symbol answers "sparkles" for a key it does not know, so that answer is accepted only when
      // the file asks for "sparkles" itself.
      EXPECT_TRUE(i.icon == "sparkles" || symbol(i.icon) != "sparkles") << r.version << " " << i.icon;
      EXPECT_FALSE(text(i.title, {"en"}).empty());
      EXPECT_FALSE(text(i.detail, {"es"}).empty());
    }
  // Raising the program's version without adding an entry for it to the shipped file fails here.
  EXPECT_TRUE(release(tarnwick_core::version::VERSION, *catalogue)) << "the running version has its notes";

  tw_test::TempHome home;
  const auto big = home.path() / "whats-new.json";
  // 1 << 20 is 1048576 bytes, exactly 1 MiB, so this file is one byte over. The temporary stream
  // closes at the end of the statement, which puts the whole file on disk before load reads it.
  std::ofstream(big) << std::string((1 << 20) + 1, ' ');
  ASSERT_FALSE(load(big));
  EXPECT_NE(load(big).error().find("larger than 1 MiB"), std::string::npos);
  EXPECT_FALSE(load(home.path() / "missing.json"));
}

// A user's language pt_BR is tried as pt-BR and then as pt, but the keys of the texts are not
// rewritten that way. The last resort compares the texts, not the keys: "Oi" sorts before "Salut",
// although the key fr sorts before pt_BR.
TEST(WhatsNewText, TheUsersLanguagesThenEnglishThenTheSmallest) {
  struct Case {
    const char* name;
    Texts texts;
    std::vector<std::string> languages;
    const char* expected;
  } cases[] = {
      {"region falls back to its language", {{"pt", "Olá"}, {"en", "Hi"}}, {"pt_BR"}, "Olá"},
      {"the region's own text first", {{"pt", "Olá"}, {"pt-BR", "Oi"}}, {"pt-BR"}, "Oi"},
      {"an empty text counts as missing", {{"fr", ""}, {"en", "Hi"}}, {"fr"}, "Hi"},
      {"English is taken as it is", {{"en", ""}}, {"fr"}, ""},
      {"the second language", {{"de", "Hallo"}, {"en", "Hi"}}, {"ja", "de"}, "Hallo"},
      {"the smallest text", {{"fr", "Salut"}, {"de", "Hallo"}}, {"ja"}, "Hallo"},
      {"a key with an underscore is only the last resort", {{"pt_BR", "Oi"}, {"fr", "Salut"}}, {"pt_BR"}, "Oi"},
      {"doubled dashes leave no empty part", {{"zh-Hant", "你好"}, {"en", "Hi"}}, {"zh--Hant"}, "你好"},
      {"nothing at all", {}, {"en"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.texts, c.languages), c.expected) << c.name;
}

TEST(WhatsNewChips, ATotalAboveZeroMakesAChipInOrder) {
  EXPECT_TRUE(chips({}, 6).empty());
  // Seven different values, so a total landing on the wrong chip would show. The limit of 6 cuts
  // the seventh, notes.
  const Stats all{1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(chips(all, 6), (std::vector<Chip>{{ChipKind::sessions, 1}, {ChipKind::agentTime, 2}, {ChipKind::lines, 3},
                                              {ChipKind::approvals, 4}, {ChipKind::words, 5}, {ChipKind::saved, 6}}))
      << "the notes chip is the one left out";
  // A negative total is dropped just as a zero is.
  EXPECT_EQ(chips({.sessions = -1, .linesAdded = 9, .notes = 2}, 6),
            (std::vector<Chip>{{ChipKind::lines, 9}, {ChipKind::notes, 2}}));
}

TEST(WhatsNewRelease, AVersionFindsItsFirstEqualEntry) {
  const std::vector<Release> catalogue{{"1.2", {Item{"first", {}, {}}}}, {"1.2.0", {Item{"second", {}, {}}}}, {"1.3", {}}};
  struct Case {
    const char* version;
    const char* foundVersion;  ///< none: no entry
  } cases[] = {{"1.2.0", "1.2"}, {"1.2", "1.2"}, {"1.3.0.0", "1.3"}, {"1.4", nullptr}, {"1.1.9", nullptr}};
  for (const Case& c : cases) {
    const auto found = release(c.version, catalogue);
    ASSERT_EQ(found.has_value(), c.foundVersion != nullptr) << c.version;
    if (found) {
      EXPECT_EQ(found->version, c.foundVersion) << c.version;
    }
  }
  EXPECT_EQ(release("1.2.0", catalogue)->items.at(0).icon, "first") << "the first of two equal entries";
}

TEST(WhatsNewRelease, IconsAndTheReleasePage) {
  EXPECT_EQ(symbol("update"), "arrow.down.circle.fill");
  EXPECT_EQ(symbol("bug"), "ladybug.fill");
  EXPECT_EQ(symbol("Update"), "sparkles") << "keys are matched exactly";
  EXPECT_EQ(symbol(""), "sparkles");
  // The expected address is built from the updater's repository name, which ties the release page
  // to the place updates come from.
  EXPECT_EQ(releasePage("1.4.2"), "https://github.com/" + std::string(MacUpdate::releaseRepository()) + "/releases/tag/v1.4.2");
}

}  // namespace
}  // namespace pemma::WhatsNew
