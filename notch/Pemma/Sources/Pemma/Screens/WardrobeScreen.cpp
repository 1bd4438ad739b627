#include "WardrobeScreen.hpp"

#include <imgui.h>

#include <ctime>
#include <string>

#include <OlvaneKit/AppState.hpp>
#include <OlvaneKit/Bus.hpp>
#include <OlvaneKit/Outfits.hpp>
#include <OlvaneKit/SoundEngine.hpp>

#include "IslandControls.hpp"

namespace pemma {

namespace {

constexpr float LEFT_INSET = 108;
constexpr float RIGHT_INSET = 12;
constexpr float PILL_HEIGHT = 30;
constexpr float PILL_GAP = 5;
constexpr float PILL_TEXT = 11;

/// One outfit's pill at `at`, `width` wide: hover and click as the screen wants.
void outfitPill(ImDrawList* dl, ImVec2 at, float width, Outfit outfit, WardrobeScreen& screen, AppState& state,
                Bus& bus) {
  const ImVec2 end{at.x + width, at.y + PILL_HEIGHT};
  const bool selected = state.tuffetOutfitSelection() == outfit;
  const bool hovered = ImGui::IsMouseHoveringRect(at, end, false);
  if (hovered && screen.hoveredOutfit != outfit) {
    screen.hoveredOutfit = outfit;
    state.wardrobePreviewOutfit = outfit == Outfit::automatic ? seasonalOutfit(std::time(nullptr)) : outfit;
    state.signalChange();
  } else if (!hovered && screen.hoveredOutfit == outfit) {
    screen.hoveredOutfit.reset();
    state.wardrobePreviewOutfit.reset();
    state.signalChange();
  }
  dl->AddRectFilled(at, end, IM_COL32(255, 255, 255, hovered ? 26 : 15), 7);
  dl->AddRect(at, end, IM_COL32(255, 255, 255, selected ? 102 : 20), 7, 0, 1);
  const std::string name(displayName(outfit));
  const float tw = textWidth(name, PILL_TEXT);
  drawText(dl, {at.x + (width - tw) / 2, at.y + (PILL_HEIGHT - PILL_TEXT) / 2 - 1}, PILL_TEXT, hexColor("#F1F2F4"),
           name);
  if (hovered && ImGui::IsMouseClicked(0) && !selected) {
    state.setTuffetOutfitSelection(outfit);
    SoundEngine::shared().play("pop");
    bus.post(lumkin::triggerEmote, BotEmote::proud);
  }
}

}  // namespace

void drawWardrobe(ImDrawList* dl, ImVec2 a, ImVec2 b, WardrobeScreen& screen, AppState& state, Bus& bus) {
  if (!screen.inView) {
    screen.inView = true;
    screen.hoveredOutfit.reset();
  }
  const float left = a.x + LEFT_INSET + 10, right = b.x - RIGHT_INSET - 10;
  const float top = a.y + 6;
  drawText(dl, {left, top}, 12, hexColor("#F5F6F8"), "Wardrobe", Weight::semibold);
  const std::string caption = wardrobeHeaderRight(screen.hoveredOutfit, state.tuffetOutfitSelection(), std::time(nullptr));
  const std::string shown = fitText(caption, 11, right - left - textWidth("Wardrobe", 12) - 10);
  drawText(dl, {right - textWidth(shown, 11), top + 1}, 11, hexColor("#8E939C"), shown);
  // The pills flow in rows as wide as their names need.
  float x = left, y = top + 12 + 6 + 6;
  for (std::size_t i = 0; i < WARDROBE_PILLS; ++i) {
    const Outfit outfit = static_cast<Outfit>(i);
    const float width = textWidth(displayName(outfit), PILL_TEXT) + 18;
    if (x > left && x + width > right) {
      x = left;
      y += PILL_HEIGHT + PILL_GAP;
    }
    if (y + PILL_HEIGHT > b.y) break;
    outfitPill(dl, {x, y}, width, outfit, screen, state, bus);
    x += width + PILL_GAP;
  }
}

void leaveWardrobe(WardrobeScreen& screen, AppState& state) {
  if (!screen.inView) return;
  screen.inView = false;
  screen.hoveredOutfit.reset();
  if (state.wardrobePreviewOutfit) {
    state.wardrobePreviewOutfit.reset();
    state.signalChange();
  }
}

}  // namespace pemma
