#pragma once
// Where the desktop mascot's 120-point panel may stand: the saved origin
// ("desktopTuffetX", "desktopTuffetY", screen points with y up from the
// bottom of the primary monitor), the default corner, the clamp into the
// visible frame of the nearest screen, and the gaze origin of a panel.

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace pemma {

class Defaults;

inline constexpr double DESKTOP_PANEL = 120;
inline constexpr double DESKTOP_MARGIN = 24;

/// A screen's visible frame, y up.
struct ScreenFrame {
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  double midX() const { return (minX + maxX) / 2; }
  double midY() const { return (minY + maxY) / 2; }
};

struct PanelOrigin {
  double x = 0, y = 0;
  bool operator==(const PanelOrigin&) const = default;
};

/// The origin kept 24 points inside the visible frame of the screen whose
/// centre is nearest to `p` (the first of equals; `main` without screens).
PanelOrigin clampToVisibleFrame(PanelOrigin p, const std::vector<ScreenFrame>& screens, const ScreenFrame& main);

/// The bottom-right corner of `main`'s visible frame, 24 points in.
PanelOrigin defaultDesktopPosition(const ScreenFrame& main);

/// The saved origin, clamped; the default corner when none is saved. A
/// saved coordinate that is not a number a screen could hold (text, not
/// finite, or past a million points) counts as none, and is told once to
/// `warn` (the program's log when empty).
PanelOrigin loadSavedDesktopPosition(const Defaults& defaults, const std::vector<ScreenFrame>& screens,
                                     const ScreenFrame& main, std::function<void(std::string_view)> warn = {});

/// The panel's centre in the flipped system of `AppState.mousePosition`;
/// `firstScreenTop` is the top of the first screen (0 without one).
std::pair<double, double> lookOriginFor(PanelOrigin panel, double firstScreenTop);

}  // namespace pemma
