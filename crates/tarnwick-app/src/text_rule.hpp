#pragma once
// The text rule as the start-up and desktop-service modules use it: each user
// text is built in English or Spanish at the moment it is made, by the
// interface language in force on the calling thread (the core's text rule).

#include <string_view>

namespace tarnwick::text_rule {

/// True when texts built now on this thread are to be Spanish.
bool spanish();

/// Sets the process-wide language in force (start-up and the settings).
void set_spanish(bool on);

/// `en` or `es`, as the language in force chooses.
inline std::string_view tr(std::string_view en, std::string_view es) { return spanish() ? es : en; }

}  // namespace tarnwick::text_rule
