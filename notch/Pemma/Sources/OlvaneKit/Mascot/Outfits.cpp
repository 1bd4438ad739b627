/*
 * Chooses an outfit from the local date and words the wardrobe's header line. seasonalOutfit()
 * tries fixed dates first, then the days around Easter, then summer, and the first match wins.
 * wardrobeHeaderRight() lets a hovered outfit take precedence over the selected one and names the
 * current season for the automatic choice.
 */
#include "Outfits.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

namespace pemma {

namespace {

// Indexed by the enumerator's value in displayName(), so the order must match Outfit.
constexpr std::array<std::string_view, 13> DISPLAY_NAMES{
    "Auto (seasons)", "None", "Party hat", "Beanie", "Crown", "Sunglasses", "Round glasses",
    "Bow", "Scarf", "Witch hat", "Pumpkin", "Santa hat", "Bunny ears"};

/// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
long civilDays(int year, int month, int day) {
  // Counting January and February with the year before puts the leap day at the end of the counted
  // year.
  year -= month <= 2;
  const long era = (year >= 0 ? year : year - 399) / 400;
  const long yoe = year - era * 400;
  const long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

/// Whole calendar days from midnight of (year, month, day) to the local
/// time `t`, toward zero: counted on the clock, so a day that loses or gains
/// an hour to daylight saving still counts as one day.
long calendarDaysFrom(int year, int month, int day, const std::tm& t) {
  const long seconds = (civilDays(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday) - civilDays(year, month, day)) * 86400L +
                       t.tm_hour * 3600L + t.tm_min * 60L + std::min(t.tm_sec, 59);
  return seconds / 86400L;
}

}  // namespace

std::string_view displayName(Outfit outfit) { return DISPLAY_NAMES[static_cast<std::size_t>(outfit)]; }

std::pair<int, int> easterDate(int year) {
  const int a = year % 19, b = year / 100, c = year % 100;
  const int d = b / 4, e = b % 4, f = (b + 8) / 25, g = (b - f + 1) / 3;
  const int h = (19 * a + b - d - g + 15) % 30;
  const int i = c / 4, k = c % 4, l = (32 + 2 * e + 2 * i - h - k) % 7;
  const int m = (a + 11 * h + 22 * l) / 451;
  const int n = h + l - 7 * m + 114;
  return {n / 31, n % 31 + 1};
}

Outfit seasonalOutfit(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  const int day = local.tm_mday, month = local.tm_mon + 1, year = local.tm_year + 1900;
  if (month == 12 && day == 31) return Outfit::partyHat;
  if (month == 1 && (day == 1 || day == 2)) return Outfit::partyHat;
  // 27 to 30 December match no rule and fall through to none.
  if (month == 12 && day < 27) return Outfit::santaHat;
  if (month == 10 || (month == 11 && day == 1)) return Outfit::witchHat;
  const auto [em, ed] = easterDate(year);
  // Rounding toward zero makes -2 cover nearly three days. With Easter on 31 March 2024, the ears
  // last from just after midnight on Thursday 28 March to the end of Monday 1 April.
  if (const long days = calendarDaysFrom(year, em, ed, local); days >= -2 && days <= 1) return Outfit::bunnyEars;
  if (month == 7 || month == 8 || (month == 6 && day >= 21)) return Outfit::sunglasses;
  return Outfit::none;
}

std::string wardrobeHeaderRight(std::optional<Outfit> hovered, Outfit selected, std::time_t now) {
  const Outfit season = seasonalOutfit(now);
  const std::string seasonName(season == Outfit::none ? "None" : displayName(season));
  if (!hovered) {
    if (selected == Outfit::automatic) return "Auto \u00B7 " + seasonName;
    return std::string(displayName(selected));
  }
  if (*hovered == Outfit::automatic) return "Auto \u00B7 follows the seasons (now: " + seasonName + ")";
  return std::string(displayName(*hovered));
}

}  // namespace pemma
