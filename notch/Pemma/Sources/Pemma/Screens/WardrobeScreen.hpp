#pragma once
// The wardrobe: the header "Wardrobe" with the chosen or hovered outfit on
// its right, and one pill per outfit. Hovering a pill puts that outfit on
// the mascot as a preview, a click chooses it for good.

#include <optional>

#include <OlvaneKit/IslandModel.hpp>

struct ImDrawList;
struct ImVec2;

namespace pemma {

class AppState;
class Bus;

struct WardrobeScreen {
  std::optional<Outfit> hoveredOutfit;  ///< the pill under the pointer
  bool inView = false;
};

/// The wardrobe's pills in order: auto, then every other outfit.
inline constexpr std::size_t WARDROBE_PILLS = 13;

/// Draws the wardrobe in [a, b]; a hover sets `state.wardrobePreviewOutfit`
/// (today's seasonal outfit for auto), a click on another outfit than the
/// chosen one chooses it with the "pop" sound and the proud emote.
void drawWardrobe(ImDrawList* dl, ImVec2 a, ImVec2 b, WardrobeScreen& screen, AppState& state, Bus& bus);

/// The screen went away: the preview and the hover end.
void leaveWardrobe(WardrobeScreen& screen, AppState& state);

}  // namespace pemma
