#pragma once
// What the island draws inside its panel: the black island shape, its small
// form (mascot disc and mini pill grid) and its open form (header with four
// tabs, plan-pill slot, settings, sound and close buttons; the screen's
// layer; the pills; the auto-close countdown). Immediate-mode ImGui; taps
// become bus posts and state changes.

#include <OlvaneKit/Island/IslandPlacement.hpp>

#include "IslandFrame.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ImDrawList;

namespace pemma {

class AppState;
class Bus;
class IslandController;

/// The island's outline, w x h from its top-left corner (y down), as a
/// closed polygon with `arcSegments` steps per rounded corner. The lower
/// corners turn with `cornerRadius` (not limited to half the size); with
/// `topRadius` >= 0 the upper ones turn convex with it (at most half the
/// width or height); a negative one drops the top edge by its size and turns
/// the upper corners into concave flares that meet the top at (0, 0) and (w, 0).
std::vector<std::pair<double, double>> islandOutline(double w, double h, double cornerRadius, double topRadius,
                                                     int arcSegments = 8);

/// Where a drawn island of `drawn`'s size stands against the island's own
/// rectangle: at its top centre under the notch, in its corner otherwise.
Rect drawnRectWithin(const Rect& island, const IslandFrame& drawn, IslandPlacement placement);

/// What the open overview's right card shows: the pill grid, or the
/// picture of Tarnwick's office.
enum class RightCard { pills, office };
/// The pills when there are pills to place and Tarnwick is not beside the
/// island; otherwise the office when Tarnwick shares it; otherwise the pills.
RightCard rightCardContent(bool hasGridSlots, bool besideTarnwick, bool officeShared);

/// Feeds the island's own mascot the microphone's level and the words heard
/// so far, which its listening look follows.
void hearVoice(IslandController& controller, std::function<double()> micLevel,
               std::function<std::string()> commandTranscript);

/// Draws the island at `island` (panel coordinates) for one frame: its
/// content laid out there, its body at `drawn` (the island's own frame when
/// none), the open content cut to the body while it grows or shrinks.
/// Returns true while something animates (the countdown) and wants another frame.
bool drawIsland(IslandController& controller, AppState& state, Bus& bus, const Rect& island,
                std::optional<IslandFrame> drawn = std::nullopt);

}  // namespace pemma
