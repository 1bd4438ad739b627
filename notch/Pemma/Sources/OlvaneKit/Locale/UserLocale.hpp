#pragma once
// The locale the user's texts of one kind follow, as ICU names it: LC_ALL,
// then the kind's own variable (LC_MONETARY for money, LC_TIME for dates),
// then LANG; "C" and "POSIX" read as en_US_POSIX, and the encoding and
// modifier are dropped ("fr_FR.UTF-8@euro" is "fr_FR").

#include <string>

namespace pemma {

std::string userLocale(const char* category);

}  // namespace pemma
