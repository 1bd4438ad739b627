// The outfit catalogue's calendar: Easter by the Gregorian computus and the
// seasonal rules in their order, read in local time; the wardrobe caption.

#include <OlvaneKit/Mascot/Outfits.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <ctime>

namespace pemma {
namespace {

/// Local time of the given moment.
std::time_t at(int year, int month, int day, int hour = 12, int minute = 0, int second = 0) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

TEST(Outfits, EasterFollowsTheGregorianComputus) {
  EXPECT_EQ(easterDate(2024), (std::pair{3, 31}));
  EXPECT_EQ(easterDate(2025), (std::pair{4, 20}));
  EXPECT_EQ(easterDate(2026), (std::pair{4, 5}));
  EXPECT_EQ(easterDate(2008), (std::pair{3, 23}));
}

TEST(Outfits, TheSeasonsPickInTheirOrder) {
  struct Case {
    std::time_t when;
    Outfit outfit;
    const char* what;
  };
  const Case cases[] = {
      {at(2025, 12, 31), Outfit::partyHat, "31 December"},
      {at(2026, 1, 1), Outfit::partyHat, "1 January"},
      {at(2026, 1, 2), Outfit::partyHat, "2 January"},
      {at(2026, 1, 3), Outfit::none, "3 January"},
      {at(2025, 12, 26), Outfit::santaHat, "26 December"},
      {at(2025, 12, 27), Outfit::none, "27 December"},
      {at(2025, 12, 30), Outfit::none, "30 December"},
      {at(2025, 10, 1), Outfit::witchHat, "1 October"},
      {at(2025, 10, 31), Outfit::witchHat, "31 October"},
      {at(2025, 11, 1), Outfit::witchHat, "1 November"},
      {at(2025, 11, 2), Outfit::none, "2 November"},
      {at(2025, 9, 30), Outfit::none, "30 September"},
      {at(2025, 6, 20), Outfit::none, "20 June"},
      {at(2025, 6, 21), Outfit::sunglasses, "21 June"},
      {at(2025, 8, 31), Outfit::sunglasses, "31 August"},
      {at(2025, 9, 1), Outfit::none, "1 September"},
      {at(2025, 4, 18, 0, 0), Outfit::bunnyEars, "Good Friday at midnight"},
      {at(2025, 4, 20), Outfit::bunnyEars, "Easter Sunday"},
      {at(2025, 4, 21, 23, 59, 59), Outfit::bunnyEars, "Easter Monday's last second"},
      {at(2025, 4, 22, 0, 0), Outfit::none, "the Tuesday after"},
      {at(2025, 4, 17, 12, 0), Outfit::bunnyEars, "17 April at noon counts -2 days toward zero"},
      {at(2025, 4, 17, 0, 0), Outfit::none, "17 April at midnight is -3"},
  };
  for (const Case& c : cases) EXPECT_EQ(seasonalOutfit(c.when), c.outfit) << c.what;
}

// Easter 2024 was 31 March, the night the clocks went forward in Central
// Europe, and 5 April 2026 the night they went back in Sydney: the ears stay
// for the calendar days, not for so many hours of elapsed time.
TEST(Outfits, BunnyEarsCountCalendarDaysAcrossADaylightSavingChange) {
  struct Zone {
    const char* tz;
    std::string saved;
    bool had = false;
    explicit Zone(const char* name) : tz(name) {
      if (const char* old = std::getenv("TZ")) saved = old, had = true;
      ::setenv("TZ", tz, 1);
      ::tzset();
    }
    ~Zone() {
      if (had) ::setenv("TZ", saved.c_str(), 1);
      else ::unsetenv("TZ");
      ::tzset();
    }
  };
  // Rules written out, so that no zone file is needed: Central Europe moves
  // forward on the last Sunday of March, Sydney back on the first of April.
  const char* europe = "CET-1CEST,M3.5.0,M10.5.0/3";
  const char* sydney = "AEST-10AEDT,M10.1.0,M4.1.0/3";
  const struct {
    const char* tz;
    int y, m, d, h, min, s;
    Outfit outfit;
    const char* what;
  } cases[] = {
      {europe, 2024, 4, 2, 0, 30, 0, Outfit::none, "Tuesday after a short Easter Sunday, half past midnight"},
      {europe, 2024, 4, 1, 23, 59, 59, Outfit::bunnyEars, "Easter Monday's last second"},
      {europe, 2024, 3, 31, 3, 0, 0, Outfit::bunnyEars, "Easter Sunday after the change"},
      {europe, 2024, 3, 29, 0, 0, 0, Outfit::bunnyEars, "Good Friday at midnight"},
      {europe, 2024, 3, 28, 23, 59, 59, Outfit::bunnyEars, "Thursday's last second is -2 toward zero"},
      {europe, 2024, 3, 28, 0, 0, 0, Outfit::none, "Thursday at midnight is -3"},
      {sydney, 2026, 4, 7, 0, 30, 0, Outfit::none, "Tuesday after a long Easter Sunday, half past midnight"},
      {sydney, 2026, 4, 6, 23, 30, 0, Outfit::bunnyEars, "Easter Monday late in the evening"},
  };
  for (const auto& c : cases) {
    Zone zone(c.tz);
    EXPECT_EQ(seasonalOutfit(at(c.y, c.m, c.d, c.h, c.min, c.s)), c.outfit) << c.what;
  }
}

TEST(Outfits, TheWardrobeCaptionNamesTheChoiceOrTheHoveredOutfit) {
  const std::time_t summer = at(2025, 7, 10), spring = at(2025, 3, 3);
  EXPECT_EQ(wardrobeHeaderRight(std::nullopt, Outfit::automatic, summer), "Auto \u00B7 Sunglasses");
  EXPECT_EQ(wardrobeHeaderRight(std::nullopt, Outfit::automatic, spring), "Auto \u00B7 None");
  EXPECT_EQ(wardrobeHeaderRight(std::nullopt, Outfit::crown, summer), "Crown");
  EXPECT_EQ(wardrobeHeaderRight(Outfit::automatic, Outfit::crown, summer),
            "Auto \u00B7 follows the seasons (now: Sunglasses)");
  EXPECT_EQ(wardrobeHeaderRight(Outfit::roundGlasses, Outfit::crown, summer), "Round glasses");
  EXPECT_EQ(displayName(Outfit::automatic), "Auto (seasons)");
}

}  // namespace
}  // namespace pemma
