#pragma once
// The filter of a feature panel: whether a row's texts hold the filter text,
// compared in full Unicode lower case with white space trimmed.

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::panel_filter {

/// The text in Unicode lower case (ill-formed bytes become U+FFFD).
std::string lowered(std::string_view text);

/// True when the filter, trimmed of Unicode white space, is empty, or when
/// its lower case occurs in the lower case of one of `texts` (none: false).
bool matches(std::string_view filter, const std::vector<std::string_view>& texts);

}  // namespace tarnwick::panel_filter
