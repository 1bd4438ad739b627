/*
 * Turns a BotEngine's current values and a clock time into Cairo calls, without keeping state
 * between frames. drawBotFrame sets the order: dance transform, optional roll, hands, back of the
 * outfit, body, front of the outfit, then badge, drops and particles outside the roll. Each stage
 * finds the body's centre and size again from frameOf, so they agree only while they get the same
 * W and H. Stages pass transforms and clips down through the Cairo context, and Saved scopes bound
 * how far those reach. Shapes are mostly built around the origin after a translate, with y growing
 * downwards.
 */
#include "BotDrawing.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>

#include <OlvaneKit/Shared/HexColor.hpp>
#include <OlvaneKit/Mascot/BotEngine.hpp>
#include <OlvaneKit/Mascot/TuffetOutfitDrawing.hpp>

#include "CairoShapes.hpp"
#include "OutfitDrawing.hpp"

namespace pemma {

namespace {

constexpr double PI = std::numbers::pi;

// Body unit R, the body's centre, and the half axes that shading, cheeks and eyes are measured by.
// These are in canvas points before any tilt, squash or dance.
struct Frame {
  double R, cx, cy, rx, ry;
};

// R follows the width alone: W = 100 gives R = 30, rx = 24.48 and ry = 23.04. Half the particle
// overhang moves the centre down, so the extra height of a taller canvas ends up above the mascot.
// drawBotFrame repeats this centre formula for its roll pivot, so change both together.
Frame frameOf(const BotEngine& e, double W, double H) {
  const double R = 0.3 * W;
  return {R, W / 2 + e.ox * R, H / 2 + e.particleOverhang / 2 + e.oy * R + 0.06 * R, 0.816 * R, 0.768 * R};
}

// Leaves the heart as the current path for the caller to colour and fill. It runs from the lower
// tip at 0.38 k up one lobe to the notch at -0.38 k and back down the other.
void heartPath(cairo_t* cr, double k) {
  cairo_new_path(cr);
  cairo_move_to(cr, 0, 0.38 * k);
  cairo_curve_to(cr, -1.05 * k, -0.15 * k, -0.5 * k, -0.95 * k, 0, -0.38 * k);
  cairo_curve_to(cr, 0.5 * k, -0.95 * k, 1.05 * k, -0.15 * k, 0, 0.38 * k);
  cairo_close_path(cr);
}

// Centres the ink of the text, not its advance box, which is why the bearings are subtracted. With
// a width of 10 and a bearing of 1 at x = 0, the pen starts at -6 and the ink spans -5 to 5.
void centredText(cairo_t* cr, const char* text, double size, bool black, double x, double y) {
  cairo_select_font_face(cr, "Inter", CAIRO_FONT_SLANT_NORMAL, black ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, text, &ext);
  cairo_move_to(cr, x - ext.width / 2 - ext.x_bearing, y - ext.height / 2 - ext.y_bearing);
  cairo_show_text(cr, text);
}

// Stays in 0…1 for negative input too, which phase offsets need near t = 0: -0.22 gives 0.78,
// where fmod would give -0.22.
double frac(double v) { return v - std::floor(v); }

void setInk(cairo_t* cr, const BotEngine& e) {
  const RGB ink = e.isMini ? TuffetConst::miniInk : TuffetConst::ink;
  cairo_set_source_rgb(cr, ink.r, ink.g, ink.b);
}

// Strokes and consumes the current path. The width is in the units of the transform in force, so
// it scales with the mascot.
void strokeRound(cairo_t* cr, double width) {
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cr, 10);
  cairo_stroke(cr);
}

}  // namespace

double raysWobbleStep(double bodyUnit) {
  // A tip lies 0.46 r w beyond the rays' inner end (r = 0.8 R); w swings by
  // 0.1 at 2.4 radians a second, so a tip moves at most 0.1104 r a second.
  const double fastest = 0.46 * 0.1 * 2.4 * 0.8 * std::max(bodyUnit, 1.0);
  // Half a pixel over the top speed: 30 pixels give about 0.19 s, cut to 0.1 below, while 100
  // pixels give about 0.057 s, kept as it is. The upper clamp holds small bodies to one step a
  // second, the lower one large bodies to sixty. The 1e-9 in the return keeps a value that
  // rounding left just under a whole tenth from losing that tenth.
  const double step = std::clamp(0.5 / fastest, 1.0 / 60, 1.0);
  // Steps of whole tenths of a second fall on the minis' pictures (ten a
  // second), so that the island draws both in the same frames.
  return step >= 0.1 ? std::floor(step * 10 + 1e-9) / 10 : step;
}

// With a 30 pixel body the step is 0.1, so t = 2.37 becomes 2.3. Whoever schedules frames must use
// the same body unit as the drawing, or the steps will not line up.
double raysWobbleClock(double t, double bodyUnit) {
  const double step = raysWobbleStep(bodyUnit);
  return std::floor(t / step) * step;
}

namespace {

// Draws around the origin, so the caller must already have moved to the body's centre. Halo and
// rays fade out together as morph nears 1.
void drawSunRays(cairo_t* cr, const BotEngine& e, double R, double t) {
  const double f = 1 - e.morph;
  if (f <= 0.01) return;
  const double r = 0.8 * R;
  {
    cairo_pattern_t* p = cairo_pattern_create_radial(0, 0, 0, 0, 0, 1.95 * r);
    addStop(p, 0.35, "#F59E0B", 0.42 * f);
    addStop(p, 0.62, "#D97706", 0.14 * f);
    addStop(p, 1, "#D97706", 0);
    circle(cr, 0, 0, 1.95 * r);
    fillWith(cr, p);
    cairo_new_path(cr);
  }
  // One full turn every 6 seconds while the state scans or bounces; otherwise the rays keep their
  // angle and only wobble.
  const double rho = (e.cfg->scans || e.cfg->bounces) ? std::fmod(t, 6.0) / 6 * 2 * PI : 0;
  // The wobble in steps of the size it is drawn at (a mini's canvas is scaled).
  double unitX = R, unitY = 0;
  // Measures R in device pixels through the current transform. A distance ignores translation, and
  // hypot cancels rotation, so only scaling counts, including the horizontal squash.
  cairo_user_to_device_distance(cr, &unitX, &unitY);
  const double wobble = raysWobbleClock(t, std::hypot(unitX, unitY));
  for (int i = 0; i < 8; ++i) {
    // Eight rays 45 degrees apart, the first pointing straight up. Even rays are longer, wider and
    // more opaque; the 0.9 phase per ray keeps them from swelling in unison. At w = 1 an even ray
    // runs from 1.24 r to 1.70 r, an odd one to about 1.57 r.
    const double a = i * PI / 4 + rho - PI / 2;
    const double w = 1 + 0.1 * std::sin(0.9 * i + 2.4 * wobble);
    const bool even = i % 2 == 0;
    const double len = even ? 1.0 : 0.72, op = even ? 0.97 : 0.78, wf = even ? 1.0 : 0.88;
    const double r0 = 1.24 * r, r1 = r0 + len * 0.46 * r * w;
    cairo_new_path(cr);
    cairo_move_to(cr, r0 * std::cos(a), r0 * std::sin(a));
    cairo_line_to(cr, r1 * std::cos(a), r1 * std::sin(a));
    hex(cr, "#FAFAFA", op * f);
    strokeRound(cr, wf * 0.19 * r);
  }
}

// Draws one eye around the origin. The sign of `sd` tells the two sides apart, so tilts and spins
// come out mirrored. Only the pill forms and the cup follow `open`; the other shapes look the same
// whatever its value.
void drawEyeShape(cairo_t* cr, const BotEngine& e, EyeShape shape, double w, double h, double open, double sd,
                  double t) {
  // The height never drops below 0.3 of the width, so a shut eye stays visible as a thin bar: w =
  // 10 with open = 0 is still 3 tall. The pill applies the same floor to its own width.
  const double hp = std::max(h * open, 0.3 * w);
  auto pill = [&](double ww, double hh) {
    const double hv = std::max(hh * open, 0.3 * ww);
    continuousRect(cr, -ww / 2, -hv / 2, ww, hv, std::min(ww / 2, hv / 2));
    setInk(cr, e);
    cairo_fill(cr);
  };
  auto happy = [&] {
    cairo_new_path(cr);
    cairo_arc_negative(cr, 0, 0.18 * h, 0.82 * w, 3.351032163829113, 2.9321531433504737);
    setInk(cr, e);
    strokeRound(cr, 0.5 * w);
  };
  switch (shape) {
    case EyeShape::pill: pill(w, h); break;
    case EyeShape::wide: pill(w * 1.16, h * 1.12); break;
    case EyeShape::dot:
      circle(cr, 0, 0, 0.45 * w);
      setInk(cr, e);
      cairo_fill(cr);
      break;
    case EyeShape::line: {
      Saved s(cr);
      cairo_rotate(cr, -0.2 * sd);
      continuousRect(cr, -0.78 * w, -0.21 * w, 1.56 * w, 0.42 * w, 0.21 * w);
      setInk(cr, e);
      cairo_fill(cr);
      break;
    }
    case EyeShape::flat:
      continuousRect(cr, -0.72 * w, -0.2 * w, 1.44 * w, 0.4 * w, 0.2 * w);
      setInk(cr, e);
      cairo_fill(cr);
      break;
    case EyeShape::happy: happy(); break;
    case EyeShape::closed:
      cairo_new_path(cr);
      // Angles grow clockwise on this y-down canvas, so 15 to 165 degrees traces the lower side: a
      // lid curving downwards.
      cairo_arc(cr, 0, -0.08 * h, 0.78 * w, PI / 12, 11 * PI / 12);
      setInk(cr, e);
      strokeRound(cr, 0.36 * w);
      break;
    case EyeShape::spiral: {
      cairo_new_path(cr);
      bool first = true;
      // The limit is 4.4 pi, or 2.2 turns. The radius grows from 0.06 w to about 0.86 w, and
      // adding 9 t to the angle spins the whole curve.
      for (double s = 0; s < 13.823007675795091; s += 0.2) {
        const double rad = 0.058 * w * s + 0.06 * w, ang = s + sd * 9 * t;
        (first ? cairo_move_to : cairo_line_to)(cr, rad * std::cos(ang), rad * std::sin(ang));
        first = false;
      }
      setInk(cr, e);
      strokeRound(cr, 0.22 * w);
      break;
    }
    case EyeShape::heart:
      heartPath(cr, 1.2 * w);
      hex(cr, "#FF4D6D");
      cairo_fill(cr);
      break;
    case EyeShape::star: {
      Saved s(cr);
      cairo_rotate(cr, sd * 1.5 * t);
      polygon(cr, starShape(1.05 * w, 0.46 * w));
      hex(cr, "#F7B32B");
      cairo_fill(cr);
      break;
    }
    case EyeShape::tired:
      setInk(cr, e);
      continuousRect(cr, -0.5 * w, -0.02 * h, w, 0.38 * h, 0.5 * w);
      cairo_fill(cr);
      continuousRect(cr, -0.62 * w, -0.1 * h, 1.24 * w, 0.22 * w, 0.11 * w);
      cairo_fill(cr);
      break;
    case EyeShape::wink:
      if (sd < 0)
        pill(w, h);
      else
        happy();
      break;
    case EyeShape::cup: {
      // The top corners stay square and only the bottom ones are rounded; c is capped by half of
      // each side so the two curves cannot overlap.
      const double c = std::min(hp / 2, w / 2);
      cairo_new_path(cr);
      cairo_move_to(cr, -w / 2, -hp / 2);
      cairo_line_to(cr, w / 2, -hp / 2);
      cairo_line_to(cr, w / 2, hp / 2 - c);
      cairo_curve_to(cr, w / 2, hp / 2 - c / 3, w / 2 - c / 3, hp / 2, w / 2 - c, hp / 2);
      cairo_line_to(cr, -w / 2 + c, hp / 2);
      cairo_curve_to(cr, -w / 2 + c / 3, hp / 2, -w / 2, hp / 2 - c / 3, -w / 2, hp / 2 - c);
      cairo_close_path(cr);
      setInk(cr, e);
      cairo_fill(cr);
      break;
    }
  }
}

// Later rules win: the engine's override or the state's own eye, then the happy eye of a dancing
// full-size mascot, then the upload shapes once morph passes 0.5. Testing both slotHTarget and
// slotH keeps the cup while the slot is still closing. e.cfg must be set even when there is an
// override, since value_or evaluates its argument either way.
EyeShape shownEye(const BotEngine& e) {
  EyeShape shape = e.eyeOverride.value_or(e.cfg->eye);
  if (e.isDancing && e.dancingLevel > 0.15 && !e.isMini &&
      (e.state == BotState::finished || e.state == BotState::idle))
    shape = EyeShape::happy;
  if (e.morph > 0.5) {
    if (e.isChewing)
      shape = EyeShape::happy;
    else if (e.slotHTarget > 0.05 || e.slotH > 0.1)
      shape = EyeShape::cup;
  }
  return shape;
}

void drawEyes(cairo_t* cr, const BotEngine& e, const std::vector<Pt>& body, double R, double ry, double t) {
  const EyeShape shape = shownEye(e);
  Saved s(cr);
  polygon(cr, body);
  cairo_clip(cr);
  TuffetH head{R, 1.14 * R, 0.88 * R, e.yaw, e.pitch};
  // Same outfit test as in drawBotFrame, which then applies the roll by turning the whole canvas.
  // The roll is therefore left out of the visibility test below; keep the two thresholds equal.
  const bool wearing = e.outfit != Outfit::none && e.outfitPresence > 0.05;
  for (const EyeFrame& f : mEyeFrames(head)) {
    const double roll = wearing ? 0 : e.roll;
    // Skips an eye that has turned to the edge of the head or past it. At yaw 1.2 with no pitch or
    // roll, the side with sd = 1 gives cos 1.57, about 0, and is dropped, while sd = -1 gives
    // about 0.67 and stays. The negated comparison also skips a NaN.
    if (!(std::cos(e.yaw + 0.37 * f.sd) * std::cos(e.pitch - 0.12 + roll) > 0.04)) continue;
    const double v = e.isMini ? 1.9 : 1.22;
    // Reaches 1 at a moodBusy of about 0.77, where the eyes are a fifth narrower and a tenth
    // shorter. Minis ignore it.
    const double u = e.isMini ? 0 : std::min(1.3 * e.moodBusy, 1.0);
    const double w = (1 - 0.2 * u) * 0.25 * R * e.es * v;
    const double h = (1 - 0.1 * u) * 0.27 * R * e.es * v;
    const double d = e.morph > 0 ? 0.14 * ry * e.morph : 0;
    Saved eye(cr);
    cairo_translate(cr, f.x + e.stressTremble.x * R, f.y + d + e.stressTremble.y * R);
    // Undoes up to 70 percent of the foreshortening as the body morphs: fx = 0.5 at morph 1 is
    // drawn at 0.85.
    cairo_scale(cr, f.fx + (1 - f.fx) * 0.7 * e.morph, f.fy + (1 - f.fy) * 0.7 * e.morph);
    drawEyeShape(cr, e, shape, w, h, e.open, f.sd, t);
  }
}

// Sits to the upper left of the body and follows its squash but not its tilt. The caller draws it
// only for badgeS above 0.01; a scale of zero would put the Cairo context into an error state that
// stops all later drawing.
void drawBadge(cairo_t* cr, const BotEngine& e, const BadgeType& badge, double R, double cx, double cy, double t) {
  Saved s(cr);
  cairo_translate(cr, cx - 0.72 * R * e.sx, cy - 0.72 * R * e.sy);
  const double k = e.isMini ? e.badgeS * 1.25 : e.badgeS;
  cairo_scale(cr, k, k);
  const BotColor& C = badge.color;
  auto colour = [&] { cairo_set_source_rgb(cr, C.r, C.g, C.b); };
  auto disc = [&](double r, bool black) {
    circle(cr, 0, 0, r);
    if (black)
      cairo_set_source_rgb(cr, 0, 0, 0);
    else
      colour();
    cairo_fill(cr);
  };
  using K = BadgeType::Kind;
  switch (badge.kind) {
    case K::dots:
      if (e.isMini) {
        disc(0.2 * R, true);
        // Pulses 2.4 times a second between 0.165 R and 0.275 R, so the black disc shows as a rim
        // only while this one is smaller than 0.2 R.
        disc(0.22 * R * (1 + 0.25 * std::sin(2 * PI * frac(2.4 * t))), false);
      } else {
        continuousRect(cr, -0.36 * R, -0.18 * R, 0.72 * R, 0.36 * R, 0.18 * R);
        colour();
        cairo_fill(cr);
        for (int k2 = 0; k2 < 3; ++k2) {
          // Each dot trails the one before by 0.22 of a cycle. max holds a dot at its base size
          // for half the cycle, so the swelling travels along the row.
          const double r = 0.055 * R * (1 + 0.4 * std::max(0.0, std::sin(2 * PI * frac(2.4 * t - 0.22 * k2))));
          circle(cr, (k2 - 1) * 0.18 * R, 0, r);
          cairo_set_source_rgb(cr, 1, 1, 1);
          cairo_fill(cr);
        }
      }
      break;
    case K::bang:
    case K::question:
      disc(0.3 * R, true);
      disc(0.23 * R, false);
      if (!e.isMini) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        centredText(cr, badge.kind == K::bang ? "!" : "?", 0.32 * R, true, 0, 0.02 * R);
      }
      break;
    case K::dot:
      disc(0.2 * R, true);
      disc(0.135 * R, false);
      break;
    case K::arrow: {
      disc(0.3 * R, true);
      disc(0.23 * R, false);
      if (!e.isMini) {
        const double ph = frac(0.8 * t);
        // The arrow hops up by 0.035 R and back in the first quarter of a 1.25 second cycle, then
        // rests. The sine is zero at both ends of the hop, so nothing jumps.
        const double u = ph < 0.25 ? -0.035 * R * std::sin(4 * PI * ph) : 0;
        cairo_new_path(cr);
        cairo_move_to(cr, 0, 0.12 * R + u);
        cairo_line_to(cr, 0, -0.11 * R + u);
        cairo_move_to(cr, -0.09 * R, -0.02 * R + u);
        cairo_line_to(cr, 0, -0.11 * R + u);
        cairo_line_to(cr, 0.09 * R, -0.02 * R + u);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_set_line_width(cr, 0.055 * R);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_stroke(cr);
      }
      break;
    }
  }
}

// `ry` here is 0.88 R, as drawHandsAndExtras passes it, not the 0.768 R of Frame.
void drawMoodExtras(cairo_t* cr, const BotEngine& e, double R, double ry, double cx, double cy, double t) {
  if (e.isMini || e.morph >= 0.3) return;
  for (const MoodDrop& d : e.moodDrops) {
    const double a = t - d.born;
    if (a < 0) continue;
    // Motion under a constant pull of 6 R per second squared, worked out from the drop's age, so
    // skipped frames do not alter its course. v is the vertical speed at that age.
    const double px = d.x + d.vx * a, py = d.y + d.vy * a + 3 * a * a, v = d.vy + 6 * a;
    // Fades in over 0.06 seconds and out as py goes from 0.8 to 1.05.
    const double opacity = std::clamp((1.05 - py) * 4, 0.0, 1.0) * std::min(a / 0.06, 1.0) * d.alpha;
    const double w = 1 + 0.08 * std::sin(22 * a + d.wobble), s = R * d.size, k = w * d.stretch;
    Saved sv(cr);
    // cx and cy already hold the body's offset; taking e.ox and e.oy off again keeps a drop on its
    // own course when the body moves.
    cairo_translate(cr, cx + (px - e.ox) * R, cy + (py - e.oy) * R);
    // Points the drop along its velocity with the tip trailing: falling straight down gives atan2
    // = pi / 2 and no rotation.
    cairo_rotate(cr, std::atan2(v, d.vx) - PI / 2);
    // The drop's opacity goes into its colours (no layer of its own per drop).
    cairo_new_path(cr);
    cairo_move_to(cr, 0, -1.15 * s * k);
    // Quadratic curves as cubics: controls two thirds towards the control point.
    auto quad = [&](double x0, double y0, double qx, double qy, double x1, double y1) {
      cairo_curve_to(cr, x0 + 2.0 / 3 * (qx - x0), y0 + 2.0 / 3 * (qy - y0), x1 + 2.0 / 3 * (qx - x1),
                     y1 + 2.0 / 3 * (qy - y1), x1, y1);
    };
    quad(0, -1.15 * s * k, 0.9 * s / w, 0.2 * s, 0, 0.7 * s);
    quad(0, 0.7 * s, -0.9 * s / w, 0.2 * s, 0, -1.15 * s * k);
    cairo_close_path(cr);
    cairo_pattern_t* g = cairo_pattern_create_linear(0, -s * k, 0, 0.7 * s);
    cairo_pattern_add_color_stop_rgba(g, 0, 0.72 - 0.2 * d.tint, 0.88 - 0.12 * d.tint, 1.0, opacity);
    cairo_pattern_add_color_stop_rgba(g, 1, 0.36 - 0.12 * d.tint, 0.68 - 0.14 * d.tint, 0.98, opacity);
    fillWith(cr, g);
    ellipse(cr, -0.36 * s + 0.11 * s, -0.1 * s * k + 0.16 * s * k, 0.11 * s, 0.16 * s * k);
    cairo_set_source_rgba(cr, 1, 1, 1, (0.4 + 0.35 * d.tint) * opacity);
    cairo_fill(cr);
  }
  if (e.moodHot > 0.5) {
    const double T = t - e.t0, strength = (e.moodHot - 0.5) * 2, top = cy - 1.18 * ry;
    for (int i = 0; i < 3; ++i) {
      // f climbs from 0 to 1 about every 1.7 seconds, a third of a cycle apart for the three
      // wisps. The sine in the opacity is zero at both ends, which hides the jump back to the
      // start.
      const double x0 = cx + (i - 1) * 0.42 * R, phi = 1.7 * i + 3 * T, f = frac(0.33 * i + 0.6 * T);
      const double y0 = top - f * 0.55 * R;
      cairo_new_path(cr);
      cairo_move_to(cr, x0 + 0.07 * R * std::sin(phi), y0);
      for (int j = 1; j <= 12; ++j)
        cairo_line_to(cr, x0 + 0.07 * R * std::sin(phi + 6.0 * j / 12), y0 - 0.5 * R * j / 12);
      cairo_set_source_rgba(cr, 1.0, 0.55, 0.3, std::sin(f * PI) * strength);
      strokeRound(cr, std::max(0.07 * R, 1.0));
    }
  }
}

void drawParticles(cairo_t* cr, const BotEngine& e, double R, double cx, double cy) {
  for (const Particle& p : e.particles) {
    if (!(p.age > 0)) continue;
    const double pr = p.age / p.life;
    // Full strength at a fifth of the life, then a slow fade: pr = 0.1 and pr = 0.6 both give 0.5.
    const double opacity = std::clamp(pr < 0.2 ? pr / 0.2 : 1 - (pr - 0.2) / 0.8, 0.0, 1.0);
    const double s = (1 + 0.4 * pr) * p.size * R;
    Saved sv(cr);
    cairo_translate(cr, cx + (p.x + p.vx * p.age) * 1.3 * R, cy + (p.y + p.vy * p.age) * 1.3 * R);
    using T = Particle::ParticleType;
    switch (p.type) {
      case T::heart:
        cairo_rotate(cr, 0.3 * std::sin(6 * p.age));
        heartPath(cr, s);
        hex(cr, "#FF4D6D", opacity);
        break;
      case T::star:
        cairo_rotate(cr, p.rot + 2 * p.age);
        polygon(cr, starShape(s, 0.45 * s));
        hex(cr, "#F7B32B", opacity);
        break;
      case T::spark:
        cairo_rotate(cr, p.rot);
        polygon(cr, starShape(0.8 * s, 0.18 * s));
        cairo_set_source_rgba(cr, 1, 1, 1, opacity);
        break;
      case T::sweat:
        cairo_new_path(cr);
        cairo_move_to(cr, 0, -s);
        cairo_curve_to(cr, 0.8 * s * 2 / 3, -s + (1.2 * s) * 2 / 3, 0.8 * s * 2 / 3, 0.6 * s - 0.4 * s * 2 / 3, 0,
                       0.6 * s);
        cairo_curve_to(cr, -0.8 * s * 2 / 3, 0.6 * s - 0.4 * s * 2 / 3, -0.8 * s * 2 / 3, -s + 1.2 * s * 2 / 3, 0,
                       -s);
        cairo_close_path(cr);
        hex(cr, "#7CC7FF", opacity);
        break;
      case T::z:
        cairo_set_source_rgba(cr, 0.82, 0.86, 0.92, opacity);
        centredText(cr, "z", 1.9 * s, false, 0, 0);
        // Text paints itself, so this goes straight to the next particle and skips the shared fill
        // below.
        continue;
    }
    cairo_fill(cr);
  }
}

}  // namespace

// Changes the context's transform and leaves it changed, so the caller must save and restore
// around it. The pivot is at the mascot's foot, 0.88 R below the centre.
void applyDance(cairo_t* cr, const BotEngine& e, double W, double H, double t) {
  const double L = e.dancingLevel;
  if (!(L > 0.001)) return;
  const Frame f = frameOf(e, W, H);
  const double px = f.cx, py = f.cy + 0.88 * f.R;
  // 112 beats a minute with half a sine wave per beat: a peaks once a beat while b changes side,
  // so the hops alternate left and right. k is near 1 only around a landing, where it flattens the
  // body by 6 percent at full level; at the top of a hop it is 0.
  const double b = std::sin(t * 112 / 60 * PI), a = std::abs(b), k = std::pow(1 - a, 6);
  cairo_translate(cr, px + 0.08 * f.R * b * L, py - 0.2 * f.R * a * L);
  cairo_rotate(cr, 0.1 * b * L);
  cairo_scale(cr, 1 + 0.045 * k * L, 1 - 0.06 * k * L);
  cairo_translate(cr, -px, -py);
}

// Must run before drawBotBody, which then covers the inner part of the hands. Minis have none, nor
// do canvases up to about 46 points wide, where R is at most 14.
void drawHandsBehind(cairo_t* cr, const BotEngine& e, double W, double H, double t) {
  const Frame f = frameOf(e, W, H);
  if (e.hands <= 0.01 || e.isMini || f.R <= 14) return;
  const double X = 1.14 * f.R * e.sx, Y = 0.88 * f.R * e.sy;
  const double hw = 0.264 * f.R * e.hands, hh = 0.2288 * f.R * e.hands;
  const bool waving = e.waveStart > 0 && e.waveStart <= t && t < e.waveUntil;
  const double el = t - e.waveStart;
  for (double side : {-1.0, 1.0}) {
    double x = side * 1.08 * X, y = 0.7 * Y, rot = 0;
    if (waving && side > 0) {
      // Eases the raised hand from its resting place onto the waving circle within 0.18 seconds.
      // Halfway, at 0.09, q is 0.125, so the hand has covered 87.5 percent of the way.
      const double q = std::pow(1 - std::min(el / 0.18, 1.0), 3);
      const double wx = 1.1 * X + 0.1056 * f.R * std::cos(13 * el), wy = -0.15 * Y - 0.2464 * f.R * std::sin(13 * el);
      x += (1 - q) * (wx - x);
      y += (1 - q) * (wy - y);
      rot = (1 - q) * (0.35 * std::sin(13 * el) - 0.5);
    } else if (waving) {
      y = 0.7 * Y + 0.0704 * f.R * std::sin(6 * el);
    } else if (side > 0 && e.listenHandRaise > 0.01) {
      const double l = e.listenHandRaise;
      x = 1.08 * X - 0.03 * X * l;
      y = 0.7 * Y - 0.98 * Y * l;
      rot = -0.45 * l;
    }
    Saved s(cr);
    // The body's tilt is applied to the position by hand, because this runs outside drawBotBody's
    // transform. The squash is already in X and Y.
    cairo_translate(cr, f.cx + x * std::cos(e.tilt) - y * std::sin(e.tilt), f.cy + x * std::sin(e.tilt) + y * std::cos(e.tilt));
    if (rot != 0) cairo_rotate(cr, rot);
    ellipse(cr, 0, 0, hw, hh);
    cairo_pattern_t* g = cairo_pattern_create_linear(0.7 * hw, -0.85 * hh, -0.8 * hw, 0.9 * hh);
    if (e.bodyColor) {
      const RGB c = *e.bodyColor;
      cairo_pattern_add_color_stop_rgb(g, 0, c.r + (1 - c.r) * 0.35, c.g + (1 - c.g) * 0.35, c.b + (1 - c.b) * 0.35);
      cairo_pattern_add_color_stop_rgb(g, 1, c.r, c.g, c.b);
    } else {
      cairo_pattern_add_color_stop_rgb(g, 0, TuffetConst::baseTop.r, TuffetConst::baseTop.g, TuffetConst::baseTop.b);
      cairo_pattern_add_color_stop_rgb(g, 1, TuffetConst::baseBottom.r, TuffetConst::baseBottom.g,
                                       TuffetConst::baseBottom.b);
    }
    fillWith(cr, g);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.08);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }
}

// Paints from back to front in a space centred on the body, with tilt and squash applied: rays,
// body, heat, cheeks, eyes, slot.
void drawBotBody(cairo_t* cr, const BotEngine& e, double W, double H, double t) {
  const Frame f = frameOf(e, W, H);
  const double R = f.R, rx = f.rx, ry = f.ry;
  Saved s(cr);
  cairo_translate(cr, f.cx, f.cy);
  cairo_rotate(cr, e.tilt);
  cairo_scale(cr, e.sx, e.sy);
  const std::vector<Pt> body = tuffetPath(e.morph, R);
  drawSunRays(cr, e, R, t);

  polygon(cr, body);
  // The pumpkin's colours override a task's body colour, but not on a mini.
  const bool pumpkin = e.outfit == Outfit::pumpkin && !e.isMini;
  if (!pumpkin && e.bodyColor) {
    cairo_set_source_rgb(cr, e.bodyColor->r, e.bodyColor->g, e.bodyColor->b);
    // The outline has to remain the current path here, since the heat gradient further down fills
    // it again. The new path before the cheeks finally drops it.
    cairo_fill_preserve(cr);
  } else {
    cairo_pattern_t* g = cairo_pattern_create_linear(0.7 * rx, -0.85 * ry, -0.8 * rx, 0.9 * ry);
    addStop(g, 0, pumpkin ? "#FFA94D" : "#F59E0B", 1);
    addStop(g, 1, pumpkin ? "#E8590C" : "#D97706", 1);
    fillWith(cr, g);
    cairo_pattern_t* edge = cairo_pattern_create_radial(0, 0, 0.15 * R, 0, 0, 1.25 * R);
    cairo_pattern_add_color_stop_rgba(edge, 0, 0, 0, 0, 0);
    cairo_pattern_add_color_stop_rgba(edge, 0.6, 0, 0, 0, 0);
    cairo_pattern_add_color_stop_rgba(edge, 1, 0, 0, 0, 0.2);
    fillWith(cr, edge);
    cairo_pattern_t* hi = cairo_pattern_create_radial(0.34 * rx, -0.46 * ry, 0, 0.34 * rx, -0.46 * ry, 0.42 * R);
    cairo_pattern_add_color_stop_rgba(hi, 0, 1, 1, 1, 0.55);
    cairo_pattern_add_color_stop_rgba(hi, 1, 1, 1, 1, 0);
    fillWith(cr, hi);
  }
  if (e.moodHot > 0.01 && e.morph < 0.5 && !e.isMini) {
    // The flush rises from the bottom and is gone by morph 0.5, the same bound as in the
    // condition, so it does not cut off abruptly.
    const double fl = e.moodHot * (1 - 2 * e.morph);
    cairo_pattern_t* g = cairo_pattern_create_linear(0, ry, 0, -0.6 * ry);
    cairo_pattern_add_color_stop_rgba(g, 0, 1, 0.36, 0.24, 0.42 * fl);
    cairo_pattern_add_color_stop_rgba(g, 1, 1, 0.36, 0.24, 0);
    fillWith(cr, g);
  }
  cairo_new_path(cr);
  // A floor of 0.3 leaves faint cheeks on a calm face, at opacity 0.15; the strongest of blush,
  // tint and heat takes over above it. All of it vanishes at morph 1.
  const double L = (1 - e.morph) * std::max({0.3, e.blush, 0.5 * e.tint, 0.85 * e.moodHot});
  if (L > 0.01) {
    polygon(cr, body);
    // Not wrapped in a Saved of its own, so this clip lasts until the function returns. Eyes and
    // slot set the same clip themselves because this branch may be skipped.
    cairo_clip(cr);
    const double sh = 0.8 * rx * std::sin(e.yaw);
    for (double side : {-1.0, 1.0}) {
      ellipse(cr, side * 0.55 * rx + sh, 0.2 * ry, 0.17 * R, 0.1 * R);
      cairo_set_source_rgba(cr, 1, 0.471, 0.588, 0.5 * L);
      cairo_fill(cr);
    }
  }
  drawEyes(cr, e, body, R, ry, t);

  const double m = e.morph;
  if (m > 0.05) {
    Saved slot(cr);
    polygon(cr, body);
    cairo_clip(cr);
    const double y0 = -(0.88 + 0.06 * m) * R;
    cairo_new_path(cr);
    cairo_move_to(cr, -0.9 * R * m, y0 + 1);
    cairo_line_to(cr, 0.9 * R * m, y0 + 1);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.55 * m);
    strokeRound(cr, 1);
    const double a = m * e.slotH * R, b = 1.8 * R * m;
    // Below 0.8 points the opening is left out and only the light line at the top edge shows.
    if (a > 0.8) {
      const double top = y0 + 0.08 * R * m;
      continuousRect(cr, -b / 2, top, b, a, std::min(a, b) / 2);
      cairo_pattern_t* g = cairo_pattern_create_linear(0, top, 0, top + a);
      cairo_pattern_add_color_stop_rgb(g, 0, 0.027, 0.031, 0.039);
      cairo_pattern_add_color_stop_rgb(g, 1, 0.063, 0.075, 0.102);
      fillWith(cr, g);
      cairo_new_path(cr);
      if (a > 4) {
        // Insets the highlight by the corner radius so that it stays on the straight part. With R
        // = 50, m = 1 and slotH = 0.4, a is 20, b is 90 and i is 10, so the line runs from -35 to
        // 35. The (b - 2) / 2 bound keeps its ends from crossing.
        const double i = std::min((b - 2) / 2, std::min(a, b) / 2);
        cairo_move_to(cr, -b / 2 + i, top - 0.5);
        cairo_line_to(cr, b / 2 - i, top - 0.5);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.28 * m);
        strokeRound(cr, 1);
      }
    }
  }
}

// Adds what lies over the finished body and outfit; the hands come from drawHandsBehind. The badge
// disappears at morph 0.25, before the mood extras do at 0.3.
void drawHandsAndExtras(cairo_t* cr, const BotEngine& e, double W, double H, double t) {
  const Frame f = frameOf(e, W, H);
  if (e.badge && e.badgeS > 0.01 && e.morph < 0.25) drawBadge(cr, e, *e.badge, f.R, f.cx, f.cy, t);
  drawMoodExtras(cr, e, f.R, 0.88 * f.R, f.cx, f.cy, t);
  drawParticles(cr, e, f.R, f.cx, f.cy);
}

void drawBotFrame(cairo_t* cr, const BotEngine& e, double W, double H, double t, bool full) {
  // Undoes the dance transform on every return path, so the caller's context comes back as it was.
  Saved s(cr);
  applyDance(cr, e, W, H, t);
  if (!full) {
    drawBotBody(cr, e, W, H, t);
    return;
  }
  {
    // This scope ends the roll before the extras are drawn: they sway with the dance but do not
    // turn with an outfitted mascot.
    Saved layers(cr);
    if (e.outfit != Outfit::none && e.outfitPresence > 0.05 && std::abs(e.roll) > 0.001) {
      // The same centre as frameOf gives, so the roll turns the body, hands and outfit about the
      // body's middle.
      const double u = 0.3 * W;
      const double px = W * 0.5 + e.ox * u, py = H * 0.5 + 0.5 * e.particleOverhang + e.oy * u + 0.06 * u;
      cairo_translate(cr, px, py);
      cairo_rotate(cr, e.roll);
      cairo_translate(cr, -px, -py);
    }
    drawHandsBehind(cr, e, W, H, t);
    drawOutfitBehind(cr, e, W, H);
    drawBotBody(cr, e, W, H, t);
    drawOutfitFront(cr, e, W, H);
  }
  drawHandsAndExtras(cr, e, W, H, t);
}

}  // namespace pemma
