#include "DesktopTuffetLogic.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "../AppLog.hpp"
#include "../Defaults.hpp"

namespace pemma {

namespace {

constexpr const char* X_KEY = "desktopTuffetX";
constexpr const char* Y_KEY = "desktopTuffetY";
constexpr double FARTHEST = 1e6;

/// The stored coordinate when it is a usable number; why not otherwise.
std::optional<double> coordinate(const Defaults& defaults, const char* key, std::string& why) {
  const auto stored = defaults.value(key);
  if (!stored) {
    why = fmt::format("\"{}\" is missing", key);
    return std::nullopt;
  }
  if (!stored->is_number()) {
    why = fmt::format("\"{}\" is not a number", key);
    return std::nullopt;
  }
  const double v = stored->get<double>();
  if (!std::isfinite(v) || std::abs(v) > FARTHEST) {
    why = fmt::format("\"{}\" is no place on a screen", key);
    return std::nullopt;
  }
  return v;
}

}  // namespace

PanelOrigin clampToVisibleFrame(PanelOrigin p, const std::vector<ScreenFrame>& screens, const ScreenFrame& main) {
  const ScreenFrame* best = &main;
  double nearest = INFINITY;
  for (const ScreenFrame& s : screens) {
    const double d = std::hypot(p.x - s.midX(), p.y - s.midY());
    if (d < nearest) {
      nearest = d;
      best = &s;
    }
  }
  const ScreenFrame& v = *best;
  return {std::min(std::max(p.x, v.minX + DESKTOP_MARGIN), v.maxX - DESKTOP_PANEL - DESKTOP_MARGIN),
          std::min(std::max(p.y, v.minY + DESKTOP_MARGIN), v.maxY - DESKTOP_PANEL - DESKTOP_MARGIN)};
}

PanelOrigin defaultDesktopPosition(const ScreenFrame& main) {
  return {main.maxX - DESKTOP_PANEL - DESKTOP_MARGIN, main.minY + DESKTOP_MARGIN};
}

PanelOrigin loadSavedDesktopPosition(const Defaults& defaults, const std::vector<ScreenFrame>& screens,
                                     const ScreenFrame& main, std::function<void(std::string_view)> warn) {
  if (!defaults.value(X_KEY)) return defaultDesktopPosition(main);
  std::string why;
  const auto x = coordinate(defaults, X_KEY, why);
  const auto y = x ? coordinate(defaults, Y_KEY, why) : std::nullopt;
  if (!x || !y) {
    const std::string line = fmt::format("[Desktop] WARN {}; the mascot starts in its corner", why);
    if (warn)
      warn(line);
    else
      appendAppLog("lk.log", line);
    return defaultDesktopPosition(main);
  }
  return clampToVisibleFrame({*x, *y}, screens, main);
}

std::pair<double, double> lookOriginFor(PanelOrigin panel, double firstScreenTop) {
  return {panel.x + DESKTOP_PANEL / 2, firstScreenTop - (panel.y + DESKTOP_PANEL / 2)};
}

}  // namespace pemma
