#include "zone.hpp"

#include <date/tz.h>

#include <exception>
#include <string_view>

#include "environment.hpp"

namespace platform::zone {

const date::time_zone* local() {
  if (const auto tz = platform::environment::get("TZ")) {
    std::string_view name = *tz;
    if (!name.empty() && name.front() == ':') name.remove_prefix(1);
    if (name.empty()) name = "UTC";
    try {
      return date::locate_zone(name);
    } catch (const std::exception&) {
    }
  }
  try {
    return date::current_zone();
  } catch (const std::exception&) {
  }
  try {
    return date::locate_zone("UTC");
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace platform::zone
