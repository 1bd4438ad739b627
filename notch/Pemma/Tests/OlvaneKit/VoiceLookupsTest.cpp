// The local searches behind spoken mail and app commands: files in a real
// folder tree (depth, hidden names, links, dates), applications by name, and
// contacts from vCards as GNOME Contacts and Thunderbird export them.

#include <OlvaneKit/Voice/LocalLookups.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "temp_home.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;

void file(const fs::path& p, long mtime) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
  const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

TEST(VoiceFileLookup, NewestMatchOneLevelDownNoHiddenNoLinks) {
  tw_test::TempHome home;
  const fs::path dl = home.path() / "Téléchargements", docs = home.path() / "Mes documents";
  file(dl / "Facture_2024.pdf", 100);
  file(dl / "Rapport final.PDF", 100);
  file(dl / "old" / "rapport-ancien.pdf", 50);
  file(docs / "projets" / "rapport final v2.pdf", 300);
  file(docs / "projets" / "2027" / "rapport final v3.pdf", 900);  // three levels: never
  file(docs / ".cache" / "rapport final v4.pdf", 950);          // hidden folder
  file(docs / ".rapport final v5.pdf", 960);                    // hidden file
  fs::create_symlink(docs / "projets" / "2027" / "rapport final v3.pdf", docs / "rapport final link.pdf");
  fs::create_directory_symlink(docs / "projets" / "2027", dl / "linked");
  file(docs / "same.txt", 10);
  file(dl / "same.txt", 10);

  const std::vector<fs::path> both{dl, docs};
  const std::pair<const char*, std::optional<fs::path>> cases[] = {
      {"facture 2024", dl / "Facture_2024.pdf"},
      {"rapport pdf", docs / "projets" / "rapport final v2.pdf"},  // newest wins, links and deep files aside
      {"rapport ancien", dl / "old" / "rapport-ancien.pdf"},
      {"rapport v3", std::nullopt},
      {"rapport v4", std::nullopt},
      {"rapport v5", std::nullopt},
      {"rapport link", std::nullopt},
      {"same", dl / "same.txt"},  // a tie: the first folder's
      {"?!", std::nullopt},
  };
  for (const auto& [spoken, expected] : cases) EXPECT_EQ(FileLookup::findIn(spoken, both), expected) << spoken;
  EXPECT_EQ(FileLookup::findIn("rapport pdf", {dl}), dl / "Rapport final.PDF");
  EXPECT_EQ(FileLookup::findIn("facture", {home.path() / "missing"}), std::nullopt);
}

TEST(VoiceAppLookup, EqualThenPrefixThenContains) {
  const std::vector<AppLookup::Candidate> apps{
      {"Notes Pro", "/a/notes-pro.desktop"}, {"Sticky Notes", "/a/sticky.desktop"},
      {"Notes", "/a/notes.desktop"},         {"Visual Studio Code", "/a/code.desktop"}};
  EXPECT_EQ(AppLookup::pick("notes", apps)->desktopFile, "/a/notes.desktop");
  EXPECT_EQ(AppLookup::pick("Notes P", apps)->desktopFile, "/a/notes-pro.desktop");
  EXPECT_EQ(AppLookup::pick("sticky", apps)->desktopFile, "/a/sticky.desktop");
  EXPECT_EQ(AppLookup::pick("studio", apps)->desktopFile, "/a/code.desktop");
  EXPECT_EQ(AppLookup::pick("...", apps), std::nullopt);
  EXPECT_EQ(AppLookup::pick("gimp", apps), std::nullopt);
}

// A card as GNOME Contacts writes it (vCard 3.0, folded, escaped) and one as
// Thunderbird exports it (vCard 4.0, CRLF, grouped properties).
const char* const GNOME =
    "BEGIN:VCARD\nVERSION:3.0\nFN:Paul Martin-Durand\nN:Martin-Durand;Paul;;;\nNICKNAME:Polo\n"
    "EMAIL;TYPE=INTERNET;TYPE=WORK:paul.martin@exam\n ple.org\nEMAIL;TYPE=HOME:paul@home.example\n"
    "NOTE:Rencontré à Lyon\\, en 2019\\nsuite\nEND:VCARD\n";
const char* const THUNDERBIRD =
    "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Dupré;Élise;;;\r\nFN:Élise Dupré\r\nitem1.EMAIL;PREF=1:elise@example.fr\r\n"
    "UID:1f1c-22\r\nEND:VCARD\r\nBEGIN:VCARD\r\nVERSION:4.0\r\nFN:Sans Adresse\r\nEND:VCARD\r\n";

TEST(VoiceContactLookup, CardsReadAndMatchedByWordBeginnings) {
  const auto gnome = ContactLookup::parseVCards(GNOME);
  ASSERT_EQ(gnome.size(), 1u);
  EXPECT_EQ(gnome[0], (ContactLookup::Contact{"Paul Martin-Durand", {"Paul Martin-Durand", "Martin-Durand Paul"}, {"Polo"},
                                              "paul.martin@example.org"}));
  const auto tb = ContactLookup::parseVCards(THUNDERBIRD);
  ASSERT_EQ(tb.size(), 2u);
  EXPECT_EQ(tb[0].email, "elise@example.fr");
  EXPECT_EQ(tb[1].email, std::nullopt);

  std::vector<ContactLookup::Contact> all = gnome;
  all.insert(all.end(), tb.begin(), tb.end());
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Paul", "paul.martin@example.org"},
      {"mon ami Paul Martin", "paul.martin@example.org"},
      {"elise dupre", "elise@example.fr"},   // accents and case ignored
      {"Dup", "elise@example.fr"},           // the beginning of a word
      {"Polo", "paul.martin@example.org"},   // a nickname
      {"Durand", "paul.martin@example.org"},
      {"artin", std::nullopt},               // inside a word: no
      {"Sans Adresse", std::nullopt},        // no address on the card
      {" paul @ gmail.com ", "paul@gmail.com"},
      {"paul at gmail dot com", "paul.martin@example.org"},  // no "@": looked up by its words, "paul" among them
  };
  for (const auto& [spoken, expected] : cases) EXPECT_EQ(ContactLookup::email(spoken, all), expected) << spoken;
}

TEST(VoiceContactLookup, FolderOfCardsWithLimits) {
  tw_test::TempHome home;
  const fs::path folder = home.path() / "Contacts";
  fs::create_directories(folder);
  std::ofstream(folder / "paul.vcf") << GNOME;
  std::ofstream(folder / "thunderbird.VCF") << THUNDERBIRD;
  std::ofstream(folder / "notes.txt") << GNOME;
  std::ofstream(folder / "huge.vcf") << std::string((1 << 20) + 1, 'x');
  fs::create_symlink(folder / "paul.vcf", folder / "link.vcf");
  const auto contacts = ContactLookup::readFolder(folder);
  ASSERT_EQ(contacts.size(), 3u);  // paul, then the two of thunderbird; no link, no text file
  EXPECT_EQ(contacts[0].fullName, "Paul Martin-Durand");
  EXPECT_TRUE(ContactLookup::readFolder(home.path() / "none").empty());
}

}  // namespace
}  // namespace pemma
