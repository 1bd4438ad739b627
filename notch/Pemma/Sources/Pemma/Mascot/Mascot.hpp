#pragma once
// Where the mascot sits on or beside the island, how large it is, how it
// glows, and the geometry of dragging it: the hit circle, the snap target
// the island would move to, and the ghost's pull and smoothing. Island
// coordinates have their origin at the island's top-left corner, y down.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <OlvaneKit/Shared/BotState.hpp>
#include <OlvaneKit/Island/IslandModel.hpp>
#include <OlvaneKit/Island/IslandPlacement.hpp>

namespace pemma {

class AppState;

/// The mascot's centre and diameter in island coordinates, and whether it shows.
struct BotTarget {
  double x = 0, y = 0;
  double diameter = 0;
  bool visible = true;
  bool operator==(const BotTarget&) const = default;
};

/// The mascot's place on an island of `w` x `h` for the mode, screen and
/// placement. On the uploading screen x is left to the upload run.
BotTarget botTarget(IslandMode mode, IslandView view, IslandPlacement placement, double w, double h, bool hasNotch);

/// The anchor the pointer answers to: `botTarget`, with x following the
/// reported upload progress on the uploading screen.
BotTarget botAnchor(IslandMode mode, IslandView view, IslandPlacement placement, double w, double h, bool hasNotch,
                    double uploadProgress);

/// The upload run's x: eases out from 36 to 562 as `p` goes from 0 to 1.
double uploadRunX(double p);

/// The glow's colour ("#RRGGBB") and opacity for a mascot state.
std::string_view botGlowColor(BotState state);
double botGlowOpacity(BotState state);

/// The mascot's state: the override, else the focused task's, else idle.
BotState mascotState(const AppState& state);

/// The 300-point box of the corner mascot: the island point (x, y) is drawn
/// at (x - shiftX, y - shiftY); hidden on the greeting and while a drop plays.
struct CornerBox {
  double shiftX = 0, shiftY = 0;
  bool hidden = false;
  bool operator==(const CornerBox&) const = default;
};
CornerBox cornerBox(IslandMode mode, IslandView view, IslandPlacement placement, double w, double h,
                    bool uploadActive);

/// The tasks shown as bubbles beside a compact corner island: every task
/// but the focused one (the first when no focus matches), in order, at most 4.
std::vector<const AgentTask*> cornerBubbleTasks(const AppState& state);
/// The tasks on the arc around an expanded corner island's overview: every
/// task but the focused one, in order, at most 5.
std::vector<const AgentTask*> cornerArcTasks(const AppState& state);

/// A count bubble's side and the tile the bubbles are laid out against.
inline constexpr double CORNER_BUBBLE = 40;
inline constexpr double CORNER_TILE = 60;
/// The bubbles' stagger: bubble i springs out this long after bubble i - 1.
inline constexpr double BUBBLE_STAGGER = 0.06;

/// The count bubbles' squares (panel coordinates) beside the compact
/// corner island at `island`, whose tile is centred in it; none at the notch.
std::vector<Rect> cornerBubbleRects(IslandPlacement placement, int count, const Rect& island);

/// The focus point of the corner overview (island coordinates): the arc's
/// centre moved 30 points into the island, where the large mascot stands.
std::pair<double, double> cornerFocusPoint(IslandPlacement placement, double w, double h);

/// Whether a point of the panel lies on the mascot of the island at
/// `island` (panel coordinates): within the canvas' half side, d / 0.6 / 2.
bool isBotHit(double px, double py, const Rect& island, const BotTarget& anchor);

/// The placement and rectangle a dragged mascot would snap the island to
/// at a screen point: none on another display, outside every zone, or for
/// the placement the island has.
struct SnapTarget {
  IslandPlacement placement = IslandPlacement::notch;
  Rect rect;
  bool operator==(const SnapTarget&) const = default;
};
std::optional<SnapTarget> snapTarget(double px, double py, const Rect& screen, const Rect& visible, bool islandsScreen,
                                     IslandPlacement current);

/// How strongly the ghost is pulled onto a snap target `distance` points
/// away: 1 within 20 points, 0 from 200, smooth between.
double ghostPull(double distance);
/// The share of the way the ghost moves in a tick `dt` seconds long.
double ghostSmoothing(double dt);

/// A press on the mascot becomes a drag once the pointer has moved more
/// than 3 points from it.
inline constexpr double MASCOT_DRAG_SLOP = 3;

}  // namespace pemma
