#pragma once
// Three small pieces beside the dictation pill that other parts of Pemma
// use: whether Pemma shows itself as a program of its own (the tray's
// entries for calls), the accent of the settings search highlight, and a
// duration in minutes as text ("42m", "2h 5m").

#include <string>

#include "../Shared/HexColor.hpp"

namespace pemma {

class Defaults;

namespace FlowHubController {
/// "olvaneShowInDock" when it holds a Boolean; true when absent or anything else.
bool showInDock(const Defaults& defaults);
}  // namespace FlowHubController

namespace HubTheme {
inline constexpr const char* ACCENT_HEX = "#FB923C";
/// The accent colour, opaque.
const RgbColor& accent();
}  // namespace HubTheme

namespace HubInsightsPage {
/// `minutes` rounded (halves away from zero): up to 59 as minutes, more as
/// whole hours and the minutes left.
std::string duration(double minutes);
}  // namespace HubInsightsPage

}  // namespace pemma
