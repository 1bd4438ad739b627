#include "Outfits.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <string>

namespace pemma {

namespace {

constexpr std::array<std::string_view, 13> DISPLAY_NAMES{
    "Auto (seasons)", "None", "Party hat", "Beanie", "Crown", "Sunglasses", "Round glasses",
    "Bow", "Scarf", "Witch hat", "Pumpkin", "Santa hat", "Bunny ears"};

/// Local midnight of the given day.
std::time_t midnight(int year, int month, int day) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_isdst = -1;
  return std::mktime(&t);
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
  if (month == 12 && day < 27) return Outfit::santaHat;
  if (month == 10 || (month == 11 && day == 1)) return Outfit::witchHat;
  const auto [em, ed] = easterDate(year);
  if (std::time_t easter = midnight(year, em, ed); easter != std::time_t(-1)) {
    // Whole days toward zero, as a calendar's day difference counts them.
    const double days = std::trunc(std::difftime(now, easter) / 86400.0);
    if (days >= -2 && days <= 1) return Outfit::bunnyEars;
  }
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
