/*
 * Checks by tables how four locale settings become an ordered list of languages, and how such a
 * list decides whether Spanish comes first.
 */
#include <tarnwick_app/shell/preferred_languages.hpp>

#include <gtest/gtest.h>

using namespace tarnwick::preferred_languages;
using List = std::vector<std::string>;

TEST(PreferredLanguages, FromTheEnvironment) {
  struct Case {
    const char *language, *lc_all, *lc_messages, *lang;
    List want;
  };
  // The first non-empty value of lc_all, lc_messages and lang is the locale; C or POSIX there
  // empties the result even when language is set. Otherwise language's entries come before the
  // locale, without codeset, modifier, blanks or repeats.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "es_ES.UTF-8", {"es_ES"}},
      {"es_MX:en", nullptr, nullptr, "en_US.UTF-8", {"es_MX", "en", "en_US"}},
      {"", "", "de_DE@euro", "en_US.UTF-8", {"de_DE"}},
      {nullptr, "fr_FR.UTF-8", "de_DE", "en_US", {"fr_FR"}},
      {"es", "C", nullptr, nullptr, {}},
      {"es", nullptr, nullptr, "C.UTF-8", {}},
      {nullptr, nullptr, nullptr, "POSIX", {}},
      {nullptr, nullptr, nullptr, nullptr, {}},
      {"en_US:en_US::en", nullptr, nullptr, "en_US.UTF-8", {"en_US", "en"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(languages_from(c.language, c.lc_all, c.lc_messages, c.lang), c.want)
        << (c.language ? c.language : "-") << " " << (c.lang ? c.lang : "-");
}

TEST(PreferredLanguages, SpanishRule) {
  struct Case {
    const char* tag;
    bool spanish;
  };
  // The letters es match in either case, but must end the tag or be followed by - or _, so est
  // fails.
  const Case cases[] = {{"es", true},  {"es-ES", true},  {"ES_mx", true},  {"es-419", true}, {"eS", true},
                        {"est", false}, {"en-ES", false}, {"en_US", false}, {"", false},     {"e", false}};
  for (const auto& c : cases) EXPECT_EQ(is_spanish_tag(c.tag), c.spanish) << c.tag;
  EXPECT_FALSE(spanish_first({}));
  EXPECT_TRUE(spanish_first({"es-419", "en"}));
  EXPECT_FALSE(spanish_first({"en", "es"}));
}
