#pragma once
// The letter in the square badge before a connector's name in the panel.

#include <string>
#include <string_view>

namespace tarnwick_core::metrics::connectors {

/// The first letter or digit of the name's last ":" part ("claude.ai "
/// dropped from its front), in upper case; "?" when it has none.
std::string badge_letter(std::string_view name);

}  // namespace tarnwick_core::metrics::connectors
