#pragma once
// The outfits drawn on the mascot's head with Cairo: the back layer (behind
// the body) and the front layer, each fading in with the outfit's presence,
// dropping in, hopping with a somersault and turning with the head; and the
// wardrobe's small icon of each outfit.

#include <OlvaneKit/Island/IslandModel.hpp>
#include <OlvaneKit/Mascot/TuffetOutfitDrawing.hpp>

typedef struct _cairo cairo_t;

namespace pemma {

class BotEngine;

/// Where and how an outfit is worn: the head, its centre on the canvas and
/// the body's pose.
struct OutfitPose {
  TuffetH H;
  double cx = 0, cy = 0;
  double tilt = 0, sx = 1, sy = 1;
  double roll = 0, morph = 0;
  bool isMini = false;
  double presence = 1, rollTurns = 1;
};

void drawOutfitBehindStatic(cairo_t* cr, Outfit outfit, const OutfitPose& pose);
void drawOutfitFrontStatic(cairo_t* cr, Outfit outfit, const OutfitPose& pose);

/// The engine's outfit on a W × H canvas, centred on the body it draws.
OutfitPose outfitPoseOf(const BotEngine& e, double W, double H);
void drawOutfitBehind(cairo_t* cr, const BotEngine& e, double W, double H);
void drawOutfitFront(cairo_t* cr, const BotEngine& e, double W, double H);

/// The wardrobe pill's icon of `outfit` on a W × H canvas: a small head
/// wearing it, the prohibition sign for none, and for auto the `seasonal`
/// outfit on a grey head with an "AUTO" label.
void drawOutfitIcon(cairo_t* cr, double W, double H, Outfit outfit, Outfit seasonal);

}  // namespace pemma
