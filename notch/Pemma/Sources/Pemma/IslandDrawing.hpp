#pragma once
// What the island draws inside its panel: the black island shape, its small
// form (mascot disc and mini pill grid) and its open form (header with four
// tabs, plan-pill slot, settings, sound and close buttons; the screen's
// layer; the pills; the auto-close countdown). Immediate-mode ImGui; taps
// become bus posts and state changes.

#include <OlvaneKit/IslandPlacement.hpp>

#include <utility>
#include <vector>

struct ImDrawList;

namespace pemma {

class AppState;
class Bus;
class IslandController;

/// The radius of the island's lower corners: 22 open; small, 14 under the
/// notch and 18 in a corner.
double islandCornerRadius(IslandMode mode, IslandPlacement placement);
/// The radius of its upper corners: none under the notch (it hangs from
/// the screen's edge), else the lower corners' radius.
double islandTopRadius(IslandMode mode, IslandPlacement placement);

/// The island's outline, w x h from its top-left corner (y down), as a
/// closed polygon with `arcSegments` steps per rounded corner. The lower
/// corners turn with `cornerRadius` (not limited to half the size); with
/// `topRadius` >= 0 the upper ones turn convex with it (at most half the
/// width or height); a negative one drops the top edge by its size and turns
/// the upper corners into concave flares that meet the top at (0, 0) and (w, 0).
std::vector<std::pair<double, double>> islandOutline(double w, double h, double cornerRadius, double topRadius,
                                                     int arcSegments = 8);

/// Draws the island at `island` (panel coordinates) for one frame. Returns
/// true while something animates (the countdown) and wants another frame.
bool drawIsland(IslandController& controller, AppState& state, Bus& bus, const Rect& island);

}  // namespace pemma
