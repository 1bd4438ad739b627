#pragma once
// What the feeds' cards share: the pill's accent colour and the header row
// (a 7-point dot, a 12-point title, an 11-point subtitle).

#include <imgui.h>

#include <string>
#include <string_view>

namespace pemma {

class Defaults;

/// The user's colour for the pill, else the catalogue's, else `fallback`.
std::string pillAccent(std::string_view pillId, const char* fallback, const Defaults& defaults);
/// Draws the header at (left, y); returns where the subtitle ends.
float drawCardHeader(ImDrawList* dl, float left, float y, const std::string& accent, std::string_view title,
                     std::string_view subtitle);

}  // namespace pemma
