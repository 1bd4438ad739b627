#pragma once
// What the island draws inside its panel: the black island shape, its small
// form (mascot disc and mini pill grid) and its open form (header with four
// tabs, plan-pill slot, settings, sound and close buttons; the screen's
// layer; the pills; the auto-close countdown). Immediate-mode ImGui; taps
// become bus posts and state changes.

#include <OlvaneKit/IslandPlacement.hpp>

struct ImDrawList;

namespace pemma {

class AppState;
class Bus;
class IslandController;

/// The island's corner radius for its size (a pill when small).
double islandRadius(IslandMode mode, double height);

/// Draws the island at `island` (panel coordinates) for one frame. Returns
/// true while something animates (the countdown) and wants another frame.
bool drawIsland(IslandController& controller, AppState& state, Bus& bus, const Rect& island);

}  // namespace pemma
