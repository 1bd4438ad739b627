// The speech voice's gender told from its identifier and name, and the
// user's first name read from the account's full name.

#include <OlvaneKit/Voice/VoiceNames.hpp>

#include <cstdio>

#include <gtest/gtest.h>

namespace pemma {
namespace {

using Maybe = std::optional<std::string>;

TEST(VoiceGenderNames, IdentifierThenFirstWordOfTheName) {
  struct Case {
    const char* name;
    const char* identifier;
    Maybe expected;
  };
  const Case cases[] = {
      {"Thomas", "org.voices.FEMALE.thomas", "female"},      // identifier first, any case
      {"Ava", "org.voices.en_US_male", "male"},              // "_male" wins over a female name
      {"Ava", "org.voices.en.Male.ava", "male"},             // ".male"
      {"Zed", "voice-male-3", "male"},                        // "-male"
      {"Ava", "org.voices.animale", "female"},             // a bare "male" inside a word does not count
      {"Ava", "", "female"},
      {"Amélie (Enhanced)", "com.example.voice.amelie", "female"},
      {"Amélie(Premium)", "x", "female"},                    // cut at the parenthesis too
      {"  SÉBASTIEN  compact", "x", "male"},                 // leading spaces dropped, case and accents folded
      {"Lee-Ann", "x", "female"},
      {"Lee", "x", "male"},
      {"Lee Ann", "x", "male"},
      {"Zarvox", "com.example.voice.zarvox", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VoiceGenderNames::gender(c.name, c.identifier), c.expected) << c.name << " / " << c.identifier;
  }
}

TEST(VoiceGenderNames, SetsHoldTheirNamesInFoldedForm) {
  EXPECT_EQ(VoiceGenderNames::female().size(), 45u);
  EXPECT_EQ(VoiceGenderNames::male().size(), 31u);
  for (const auto* set : {&VoiceGenderNames::female(), &VoiceGenderNames::male()}) {
    for (const std::string& n : *set) {
      for (unsigned char ch : n) EXPECT_TRUE((ch >= 'a' && ch <= 'z') || ch == '-') << n;
    }
  }
}

TEST(UserFirstName, FullNameReadAsAFirstName) {
  const std::pair<const char*, Maybe> cases[] = {
      {"Jean-Luc Picard", "Jean-Luc"},
      {"D'Arcy Moreau", "D'Arcy"},
      {"  Zoé Durand \n", "Zoé"},
      {"Margaret", "Margaret"},            // one capitalised word
      {"jdoe", std::nullopt},              // one lower-case word: a login
      {"Jdoe2", std::nullopt},             // a capital and a digit
      {"J_Doe", std::nullopt},             // a handle's mark
      {"Jo.Ann", std::nullopt},
      {"J. Doe", std::nullopt},            // not a handle, but the period is no letter
      {"", std::nullopt},
      {"   \t", std::nullopt},
      {"Ann Bbbbbbbbbbbbbbbbbbbbbbbbbbbbb", std::nullopt},  // 33 characters
      {"Ann Bbbbbbbbbbbbbbbbbbbbbbbbbbbb", "Ann"},          // 32
      {"Éloïse Ébrard-Çelik Öööööööööööö", "Éloïse"},      // 32 characters, more bytes
  };
  for (const auto& [full, expected] : cases) EXPECT_EQ(firstNameFromFullName(full), expected) << '"' << full << '"';
}

// The account's name as the system's own tool reads the password entry.
TEST(UserFirstName, AccountNameIsTheGecosFieldUpToItsFirstComma) {
  FILE* pipe = popen("getent passwd \"$(id -u)\" | cut -d: -f5 | cut -d, -f1", "r");
  ASSERT_NE(pipe, nullptr);
  std::string expected;
  char buf[512];
  while (fgets(buf, sizeof buf, pipe) != nullptr) expected += buf;
  pclose(pipe);
  while (!expected.empty() && expected.back() == '\n') expected.pop_back();
  EXPECT_EQ(accountFullName(), expected);
  EXPECT_EQ(resolveUserFirstName(), firstNameFromFullName(expected));
}

}  // namespace
}  // namespace pemma
