#pragma once
// Where the desktop mascot's 120-point panel may stand: the saved origin
// ("desktopTuffetX", "desktopTuffetY", screen points with y up from the
// bottom of the primary monitor), the default corner, the clamp into the
// visible frame of the nearest screen, and the gaze origin of a panel.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <OlvaneKit/Shared/BotState.hpp>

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

// ---- flights -------------------------------------------------------------

/// Out of the island, home, and into the island for an alert; the drop of a
/// mascot dragged out of the island.
inline constexpr double FLIGHT_SECONDS = 0.45;
inline constexpr double DROP_SECONDS = 0.25;

/// The value at time fraction `t` of the timing curve through (0, 0),
/// (x1, y1), (x2, y2), (1, 1); x1 and x2 within 0…1, t clamped to 0…1.
double cubicBezierTiming(double x1, double y1, double x2, double y2, double t);
/// The gentle start and end of the flights: control points (0.42, 0), (0.58, 1).
double easeInEaseOut(double t);
/// The drop's settle, which overshoots: control points (0.17, 0.67), (0.38, 1.3).
double dropSettle(double t);

/// Where the panel is during a flight: its origin (y up), side and opacity.
struct PanelFrame {
  PanelOrigin origin;
  double side = DESKTOP_PANEL;
  double alpha = 1;
  bool operator==(const PanelFrame&) const = default;
  /// The frame's centre, y up.
  std::pair<double, double> centre() const { return {origin.x + side / 2, origin.y + side / 2}; }
};

enum class FlightKind { out, home, retract, drop };

/// One animated move of the panel: every part of the frame goes from `from`
/// to `to` along the kind's curve (the drop's overshoots, so a growing
/// ghost is briefly larger than the panel).
struct PanelFlight {
  FlightKind kind = FlightKind::out;
  PanelFrame from, to;
  double start = 0;
  double duration() const { return kind == FlightKind::drop ? DROP_SECONDS : FLIGHT_SECONDS; }
  /// The curve's value at `now` (0 before the start, 1 from the end on).
  double progress(double now) const;
  PanelFrame at(double now) const;
  bool done(double now) const { return now - start >= duration() - 1e-9; }
};

/// Out of the island (`home`, faded out) to `target`, fading in.
PanelFlight flightOut(PanelOrigin home, PanelOrigin target, double now);
/// From `from` into the island at `home`, opaque all the way so the mascot is seen going in.
PanelFlight flightIn(FlightKind kind, PanelOrigin from, PanelOrigin home, double now);
/// The ghost's frame growing to a full panel at `target`.
PanelFlight dropFlight(PanelFrame ghost, PanelOrigin target, double now);

// ---- the mascot on the desktop ------------------------------------------------

inline constexpr double HOVER_SCALE = 1.07;
inline constexpr double WAKE_DISTANCE = 150;
inline constexpr double DOZE_AFTER = 120;

/// The damped spring that eases the hover scale (response 0.25 s, damping
/// 0.6): the fraction of the way from the old value to the new one `t`
/// seconds after the change; it passes 1 and settles.
double hoverSpring(double t);

/// A value that springs to each new target from where it is.
struct SpringValue {
  double from = 1, target = 1, since = -1e9;
  /// Aims at `v` from the value at `now`; the same target changes nothing.
  void aim(double v, double now);
  double at(double now) const;
};

/// The mascot dozes with the pointer at least 150 points from its centre
/// and no agent busy for more than 120 s.
bool shouldDoze(double pointerDistance, double secondsSinceAgentBusy);

/// The mascot dances to music that plays through a switched-on
/// integration while the state shown is a calm one.
bool shouldDance(bool musicPlays, bool musicIntegrationOn, BotState shown);

/// The integer setting `name` of an XSETTINGS property (the
/// "_XSETTINGS_SETTINGS" bytes of the settings manager); none when absent,
/// of another type, or the bytes are malformed.
std::optional<std::int32_t> xsettingsInteger(const std::vector<std::uint8_t>& bytes, std::string_view name);
/// The double-click time in seconds: "Net/DoubleClickTime" (ms) when the
/// settings hold a sensible one, else 0.4.
double doubleClickSeconds(const std::vector<std::uint8_t>& xsettings);

}  // namespace pemma
