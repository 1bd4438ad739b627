#pragma once
// The mascot's outfit catalogue: the shown names, and the calendar rules
// that pick one by themselves while the user leaves the choice on auto.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "../Island/IslandModel.hpp"

namespace pemma {

/// The outfit's shown name ("Auto (seasons)", "Party hat", …).
std::string_view displayName(Outfit outfit);

/// The month and day of Easter Sunday in the Gregorian year `year`.
std::pair<int, int> easterDate(int year);

/// The outfit the seasons give the moment `now` (local time, as
/// `localtime_r` gives it); never `automatic`.
Outfit seasonalOutfit(std::time_t now);

/// The wardrobe's header caption for the hovered outfit (none: no pill
/// under the pointer) and the chosen one.
std::string wardrobeHeaderRight(std::optional<Outfit> hovered, Outfit selected, std::time_t now);

}  // namespace pemma
