/*
 * Draws a row of outfit pills, previews the one under the pointer on the mascot and selects the
 * one clicked. drawWardrobe passes each pill to outfitPill, which handles both the input and the
 * picture and writes the preview and the selection to AppState. The screen keeps the hovered pill
 * and the cached icons between frames. leaveWardrobe has to be called when the screen goes away,
 * because a preview otherwise ends only when a drawn pill sees the pointer leave.
 */
#include "WardrobeScreen.hpp"

#include <cairo.h>
#include <imgui.h>

#include <algorithm>
#include <ctime>
#include <string>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Mascot/Outfits.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>

#include "IslandControls.hpp"
#include "../Mascot/CairoCanvas.hpp"
#include "../Mascot/OutfitDrawing.hpp"

namespace pemma {

namespace {

constexpr float LEFT_INSET = 108;
constexpr float RIGHT_INSET = 12;
constexpr float PILL_GAP = 5;
constexpr std::size_t COLUMNS = 14;

ImU32 white(double alpha) { return IM_COL32(255, 255, 255, int(alpha * 255 + 0.5)); }

/// One outfit's pill at `at`: its icon, hover and click as the screen wants.
void outfitPill(ImDrawList* dl, ImVec2 at, std::size_t index, WardrobeScreen& screen, AppState& state, Bus& bus) {
  // A pill's index is also its outfit's enum value, so the order of the enum is the order of the
  // pills.
  const Outfit outfit = static_cast<Outfit>(index);
  const ImVec2 end{at.x + WARDROBE_PILL, at.y + WARDROBE_PILL};
  const bool selected = state.tuffetOutfitSelection() == outfit;
  const bool hovered = ImGui::IsMouseHoveringRect(at, end, false);
  if (hovered && screen.hoveredOutfit != outfit) {
    screen.hoveredOutfit = outfit;
    state.wardrobePreviewOutfit = outfit == Outfit::automatic ? seasonalOutfit(std::time(nullptr)) : outfit;
    // Signalled only when the hovered pill changes, not on every frame the pointer rests on it.
    state.signalChange();
  } else if (!hovered && screen.hoveredOutfit == outfit) {
    screen.hoveredOutfit.reset();
    state.wardrobePreviewOutfit.reset();
    state.signalChange();
  }
  dl->AddRectFilled(at, end, white(hovered ? 0.10 : 0.06), 7);
  // The auto pill shows what the mascot resolves to; the others never change.
  const Outfit seasonal = outfit == Outfit::automatic ? state.resolvedOutfit() : Outfit::none;
  OutfitIcons& icons = *screen.icons;
  CairoCanvas& canvas = *icons.canvases[index];
  // An empty entry differs from every outfit, so each icon is drawn on its first frame. After that
  // only the auto pill can differ, when its resolved outfit changes.
  if (icons.shown[index] != seasonal) {
    icons.shown[index] = seasonal;
    cairo_t* cr = canvas.begin(int(WARDROBE_PILL), int(WARDROBE_PILL));
    drawOutfitIcon(cr, WARDROBE_PILL, WARDROBE_PILL, outfit, seasonal);
    canvas.end(cr);
  }
  canvas.show(dl, at);
  dl->AddRect(at, end, white(selected ? 0.40 : 0.08), 7, 0, 1);
  // A click on the outfit already chosen does nothing: no sound and no emote.
  if (hovered && ImGui::IsMouseClicked(0) && !selected) {
    state.setTuffetOutfitSelection(outfit);
    SoundEngine::shared().play("pop");
    bus.post(lumkin::triggerEmote, BotEmote::proud);
  }
}

}  // namespace

OutfitIcons::OutfitIcons() {
  // outfitPill uses the canvases without a null check, so all of them are made here.
  for (auto& c : canvases) c = std::make_unique<CairoCanvas>();
}
// Defined here because destroying the canvases needs the full CairoCanvas type, which the header
// only declares.
OutfitIcons::~OutfitIcons() = default;

ImVec2 wardrobePillOrigin(ImVec2 a, ImVec2 b, std::size_t index) {
  const float left = a.x + LEFT_INSET + 8, right = b.x - RIGHT_INSET - 8;
  // Fourteen columns take 14 * 30 + 13 * 5 = 485 points. In a card 700 wide the pills may use 564,
  // so the row starts 39.5 points in from the left bound; if there is less room than the grid
  // needs, it starts at that bound.
  const float grid = COLUMNS * WARDROBE_PILL + (COLUMNS - 1) * PILL_GAP;
  const float x0 = left + std::max(0.0f, (right - left - grid) / 2);
  const float top = a.y + 6 + 12 + 6 + 6;
  const std::size_t row = index / COLUMNS, column = index % COLUMNS;
  return {x0 + float(column) * (WARDROBE_PILL + PILL_GAP), top + float(row) * (WARDROBE_PILL + PILL_GAP)};
}

void drawWardrobe(ImDrawList* dl, ImVec2 a, ImVec2 b, WardrobeScreen& screen, AppState& state, Bus& bus) {
  if (!screen.inView) {
    // A new visit starts without a hover, so the first pill touched sets its preview again.
    screen.inView = true;
    screen.hoveredOutfit.reset();
  }
  if (!screen.icons) screen.icons = std::make_shared<OutfitIcons>();
  const float left = a.x + LEFT_INSET + 10, right = b.x - RIGHT_INSET - 10;
  const float top = a.y + 6;
  // The pills first, so the caption names the pill hovered this frame.
  for (std::size_t i = 0; i < WARDROBE_PILLS; ++i) {
    const ImVec2 at = wardrobePillOrigin(a, b, i);
    // A pill that would cross the card's bottom edge is left out, and with it its hover and click.
    if (at.y + WARDROBE_PILL > b.y) break;
    outfitPill(dl, at, i, screen, state, bus);
  }
  drawText(dl, {left, top}, 12, hexColor("#F5F6F8"), "Wardrobe", Weight::semibold);
  const std::string caption = wardrobeHeaderRight(screen.hoveredOutfit, state.tuffetOutfitSelection(), std::time(nullptr));
  // The caption gets what the title leaves, less a gap of 10 points, and is shortened to fit.
  const std::string shown = fitText(caption, 11, right - left - textWidth("Wardrobe", 12) - 10);
  drawText(dl, {right - textWidth(shown, 11), top + 1}, 11, hexColor("#8E939C"), shown);
}

void leaveWardrobe(WardrobeScreen& screen, AppState& state) {
  // Calling this again while the wardrobe is already closed changes nothing.
  if (!screen.inView) return;
  screen.inView = false;
  screen.hoveredOutfit.reset();
  // A change is signalled only if a preview was really showing.
  if (state.wardrobePreviewOutfit) {
    state.wardrobePreviewOutfit.reset();
    state.signalChange();
  }
}

}  // namespace pemma
