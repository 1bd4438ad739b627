#pragma once
// The phone link's wire helpers: the line protocol between Pemma and a
// paired Android phone, and the small pure functions the rest of the link
// shares.

#include <string_view>

namespace pemma {

/// Compares two texts byte by byte without leaving early, so the time
/// taken does not tell how much of a secret matched. Texts of different
/// lengths are unequal at once (the length is not secret); two empty texts
/// are equal.
bool waConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace pemma
