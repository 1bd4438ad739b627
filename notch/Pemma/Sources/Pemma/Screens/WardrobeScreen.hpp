#pragma once
// The wardrobe: the header "Wardrobe" with the chosen or hovered outfit on
// its right, and one pill per outfit. Hovering a pill puts that outfit on
// the mascot as a preview, a click chooses it for good.

#include <array>
#include <memory>
#include <optional>

#include <OlvaneKit/Island/IslandModel.hpp>

struct ImDrawList;
struct ImVec2;

namespace pemma {

class AppState;
class Bus;

class CairoCanvas;

/// The wardrobe's pills in order: auto, then every other outfit.
inline constexpr std::size_t WARDROBE_PILLS = 13;

/// The pills' icons, each drawn again only when what it shows changes.
struct OutfitIcons {
  OutfitIcons();
  ~OutfitIcons();
  std::array<std::unique_ptr<CairoCanvas>, WARDROBE_PILLS> canvases;
  std::array<std::optional<Outfit>, WARDROBE_PILLS> shown;  ///< the outfit the auto pill drew
};

struct WardrobeScreen {
  std::optional<Outfit> hoveredOutfit;  ///< the pill under the pointer
  bool inView = false;
  std::shared_ptr<OutfitIcons> icons;  ///< made at first draw
};

/// Where pill `index` sits in a wardrobe drawn in [a, b]: one row of
/// fourteen 30-point columns 5 points apart, centred.
ImVec2 wardrobePillOrigin(ImVec2 a, ImVec2 b, std::size_t index);
inline constexpr float WARDROBE_PILL = 30;

/// Draws the wardrobe in [a, b]; a hover sets `state.wardrobePreviewOutfit`
/// (today's seasonal outfit for auto), a click on another outfit than the
/// chosen one chooses it with the "pop" sound and the proud emote.
void drawWardrobe(ImDrawList* dl, ImVec2 a, ImVec2 b, WardrobeScreen& screen, AppState& state, Bus& bus);

/// The screen went away: the preview and the hover end.
void leaveWardrobe(WardrobeScreen& screen, AppState& state);

}  // namespace pemma
