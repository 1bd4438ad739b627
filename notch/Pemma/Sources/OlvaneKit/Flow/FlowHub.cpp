/*
 * Reads one Boolean setting with a fallback, parses the accent colour once on first use, and turns
 * a count of minutes into short localised text.
 */
#include "FlowHub.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <platform/lang.hpp>

#include "../Shared/Defaults.hpp"

namespace pemma {

using platform::lang::tr;

bool FlowHubController::showInDock(const Defaults& defaults) {
  return defaults.boolValue("olvaneShowInDock").value_or(true);
}

const RgbColor& HubTheme::accent() {
  static const RgbColor colour = colorFromHex(ACCENT_HEX);
  return colour;
}

std::string HubInsightsPage::duration(double minutes) {
  const double rounded = std::round(minutes);  // halves away from zero
  // A count no 64-bit integer holds is a caller's mistake.
  if (!(rounded >= -9.2e18 && rounded <= 9.2e18)) std::abort();
  const auto m = static_cast<std::int64_t>(rounded);
  // The rounded count is tested, not the input: 59.5 becomes 60 and reads "1h 0m", while 125 reads
  // "2h 5m".
  if (m > 59) return fmt::format(fmt::runtime(tr("{}h {}m", "{} h {} min")), m / 60, m % 60);
  return fmt::format(fmt::runtime(tr("{}m", "{} min")), m);
}

}  // namespace pemma
