#pragma once
// Draws one mascot engine's frame with Cairo: the dance sway, the hands
// behind, the body with its halo, rays, shading, cheeks, eyes and upload
// slot, and the extras (badge, mood drops and heat, particles). Lengths
// are points on a canvas of W × H; `t` is the engine's clock for what spins
// and pulses. Nothing here changes the engine.

typedef struct _cairo cairo_t;

namespace pemma {

class BotEngine;

void applyDance(cairo_t* cr, const BotEngine& e, double W, double H, double t);
void drawHandsBehind(cairo_t* cr, const BotEngine& e, double W, double H, double t);
void drawBotBody(cairo_t* cr, const BotEngine& e, double W, double H, double t);
void drawHandsAndExtras(cairo_t* cr, const BotEngine& e, double W, double H, double t);

/// A whole frame in the hosts' order: the full-size mascot with its hands
/// and extras, or a mini's body alone.
void drawBotFrame(cairo_t* cr, const BotEngine& e, double W, double H, double t, bool full);

/// The rays' wobble moves in steps, each short enough that no ray's tip
/// moves more than half a pixel: the seconds of one step for a body unit R
/// of `bodyUnit` pixels. Between two steps a resting mascot draws the very
/// same picture, so it needs no frame.
double raysWobbleStep(double bodyUnit);
/// The wobble's clock at `t`: the start of its step.
double raysWobbleClock(double t, double bodyUnit);

}  // namespace pemma
