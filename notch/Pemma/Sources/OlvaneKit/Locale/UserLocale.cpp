/*
 * Returns the first of the environment variables that is set and not empty, without its encoding
 * and modifier; a null category is passed over.
 */
#include "UserLocale.hpp"

#include <cstdlib>

namespace pemma {

std::string userLocale(const char* category) {
  for (const char* name : {"LC_ALL", category, "LANG"}) {
    const char* v = name ? std::getenv(name) : nullptr;
    if (v == nullptr || *v == '\0') continue;
    std::string value(v);
    if (value == "C" || value == "POSIX" || value.starts_with("C.")) return "en_US_POSIX";
    return value.substr(0, value.find_first_of(".@"));
  }
  return "en_US_POSIX";
}

}  // namespace pemma
