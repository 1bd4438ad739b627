/*
 * Paints the greeting from nothing but its time and the moment it was interrupted, and keeps the
 * small state that feeds the painting. Each frame goes from `frame` to `drawGreetingFrame`, which
 * asks `greetingPose` for the pose and then layers card, particles, dots and sun. The bus
 * observers only move `tc_`, so an interruption shows up in the next frame's pose. Completion can
 * come from the frame check or the delayed step; both end in `fireComplete`, where `fired_` lets
 * just the first one post.
 */
#include "GreetingCanvasView.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/HexColor.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>

namespace pemma {

namespace {

constexpr double PI = std::numbers::pi;
constexpr double COMPLETE_AT = 4.6;
// Later than COMPLETE_AT by 0.05 s, so the delayed step decides the matter only when no frame was
// drawn in that gap.
constexpr double FALLBACK = 4.65;

void hexSource(cairo_t* cr, std::string_view hex, double alpha) {
  const RgbColor c = colorFromHex(hex);
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, alpha);
}

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  // Limits the radius to half the shorter side, or the corner arcs would overlap: a 10 x 4 box
  // asked for radius 5 gets 2. The straight edges need no calls, because cairo_arc joins itself to
  // the current point with a line.
  r = std::min({r, w / 2, h / 2});
  cairo_new_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, PI / 2, PI);
  cairo_arc(cr, x + r, y + r, r, PI, 3 * PI / 2);
  cairo_close_path(cr);
}

struct Stop {
  std::string_view hex;
  double alpha, at;
};

/// A radial gradient inside the circle of `radius`, nothing beyond it.
void radial(cairo_t* cr, double cx, double cy, double radius, std::initializer_list<Stop> stops) {
  // Written as a negated comparison so that a NaN radius is turned away too.
  if (!(radius > 0.1)) return;
  // The clip intersects any clip already set, so the highlight in `drawSun` stays inside the disc;
  // the restore lifts just this one.
  cairo_save(cr);
  cairo_new_path(cr);
  cairo_arc(cr, cx, cy, radius, 0, 2 * PI);
  cairo_clip(cr);
  cairo_pattern_t* p = cairo_pattern_create_radial(cx, cy, 0, cx, cy, radius);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_NONE);
  for (const Stop& s : stops) {
    const RgbColor c = colorFromHex(s.hex);
    cairo_pattern_add_color_stop_rgba(p, s.at, c.red, c.green, c.blue, s.alpha);
  }
  cairo_set_source(cr, p);
  cairo_paint(cr);
  cairo_pattern_destroy(p);
  cairo_restore(cr);
}

// Draws two overlapping effects in canvas coordinates: falling streaks before 0.55 s and a
// spreading ring of squares from 0.45 to 1.8 s. Without a card, they appear only while `warp` is
// below 1.
void drawParticles(cairo_t* cr, const GreetPose& p, double t) {
  if (p.card <= 0 && p.warp >= 1) return;
  const GreetParticles& parts = greetParticles();
  if (t < 0.55) {
    // Full strength until 0.4 s, gone at 0.55 s; at 0.475 s the factor is 0.5.
    const double f = 1 - std::clamp((t - 0.4) / 0.15, 0.0, 1.0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    for (const GWarpStreak& s : parts.warps) {
      if (s.t0 > t) continue;
      // `y` is the streak's lower end, counted from the top edge since `t0`; the upper end trails
      // by `len` and is held at 0.
      const double y = (t - s.t0) * s.speed;
      if (!(y > 0)) continue;
      const double x = p.width * s.xNorm + 320 - p.width / 2;
      cairo_new_path(cr);
      cairo_move_to(cr, x, std::max(y - s.len, 0.0));
      cairo_line_to(cr, x, std::min(y, 150.0));
      hexSource(cr, "#FAFAFA", s.alpha * p.warp * f);
      cairo_set_line_width(cr, s.thick);
      cairo_stroke(cr);
    }
  }
  if (t > 0.45 && t < 1.8) {
    const double k = (t - 0.45) / 1.35;
    // Cubic ease-out from 14 to 380: halfway through, k = 0.5 gives 14 + 366 * 0.875 = 334.25.
    const double r = 14 + 366 * (1 - std::pow(1 - k, 3));
    // Fades in over the first 8 % of the run, then sinks steadily to 0 at its end.
    const double o = p.card * (1 - k) * std::min(k / 0.08, 1.0) * p.warp;
    for (std::size_t i = 0; i < parts.ring.size(); ++i) {
      const GRingDot& d = parts.ring[i];
      const double x = 320 + (1 + d.j) * r * std::cos(d.a), y = 90 + (1 + d.j) * 0.34 * r * std::sin(d.a);
      cairo_rectangle(cr, x, y, d.s, d.s);
      hexSource(cr, i % 3 == 0 ? "#FAFAFA" : "#F59E0B", d.al * o);
      cairo_fill(cr);
    }
  }
}

void drawMinis(cairo_t* cr, double minis, IslandRestingLayout L) {
  if (minis <= 0.01) return;
  // Dot spacing and size follow the island's height: nothing at 4, full from 32 up. At 18, k is
  // 0.5, so the dots sit 3 from the centre with radius 2.2 * `minis`.
  const double k = std::clamp((L.h - 4) / 28, 0.0, 1.0), f = 6 * k;
  const double cx = 280 + L.w / 2, cy = L.h / 2;
  struct Dot {
    double dx, dy;
    std::string_view hex;
  };
  for (Dot d : {Dot{-f, -f, "#F87171"}, Dot{f, -f, "#60A5FA"}, Dot{-f, f, "#FBBF24"}, Dot{f, f, "#A78BFA"}}) {
    const double r = 4.4 * minis * k;
    if (r <= 0) continue;
    cairo_new_path(cr);
    cairo_arc(cr, cx + d.dx, cy + d.dy, r, 0, 2 * PI);
    hexSource(cr, d.hex, 1);
    cairo_fill(cr);
  }
}

// Expects the origin at the sun's centre with its squash applied. Eight rays stand 45 degrees
// apart, the first pointing up, and odd ones are shorter, thinner and fainter.
void drawRays(cairo_t* cr, const GreetPose& p, double R, double t) {
  const double c = p.rays;
  if (c <= 0.01) return;
  // While `waveT` is not negative the wobble grows from 0.1 to 0.24 and its speed triples from 2.4
  // to 7.2 radians a second.
  const double waving = p.waveT >= 0 ? 1 : 0;
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (int i = 0; i < 8; ++i) {
    const bool even = i % 2 == 0;
    const double a = i * PI / 4 + p.rayAngle - PI / 2;
    const double inner = (1.06 + 0.18 * c) * R;
    const double outer = inner + 0.46 * R * (even ? 1.0 : 0.72) * c *
                                     (1 + (0.1 + 0.14 * waving) * std::sin(0.9 * i + (1 + 2 * waving) * 2.4 * t));
    cairo_new_path(cr);
    cairo_move_to(cr, inner * std::cos(a), inner * std::sin(a));
    cairo_line_to(cr, outer * std::cos(a), outer * std::sin(a));
    hexSource(cr, "#FAFAFA", (even ? 0.97 : 0.78) * std::min(1.6 * c, 1.0));
    cairo_set_line_width(cr, 0.19 * R * (even ? 1.0 : 0.88));
    cairo_stroke(cr);
  }
}

void drawSun(cairo_t* cr, const GreetPose& p, double t) {
  const double R = 0.415 * p.size;
  if (R <= 0.4) return;
  // The glow is painted before the transform, so squashing the sun leaves it round.
  if (p.glow > 0) {
    radial(cr, p.x, p.y, 1.95 * R, {{"#F59E0B", 0.42 * p.glow, 0.35}, {"#D97706", 0.14 * p.glow, 0.62}, {"#D97706", 0, 1}});
    radial(cr, p.x, p.y, 3.6 * R, {{"#D97706", 0.08 * p.glow, 0}, {"#D97706", 0, 1}});
  }
  cairo_save(cr);
  cairo_translate(cr, p.x, p.y);
  cairo_scale(cr, p.sx, p.sy);
  // Rays go under the disc: when `rays` is near 0 their round caps reach in to about 1.06 R -
  // 0.095 R = 0.965 R, and the disc hides that.
  drawRays(cr, p, R, t);
  cairo_save(cr);
  cairo_new_path(cr);
  cairo_arc(cr, 0, 0, R, 0, 2 * PI);
  cairo_clip(cr);
  cairo_pattern_t* g = cairo_pattern_create_linear(0.7 * R, -0.85 * R, -0.8 * R, 0.9 * R);
  cairo_pattern_set_extend(g, CAIRO_EXTEND_PAD);
  const RgbColor top = colorFromHex("#F59E0B"), bottom = colorFromHex("#D97706");
  cairo_pattern_add_color_stop_rgb(g, 0, top.red, top.green, top.blue);
  cairo_pattern_add_color_stop_rgb(g, 1, bottom.red, bottom.green, bottom.blue);
  cairo_set_source(cr, g);
  cairo_paint(cr);
  cairo_pattern_destroy(g);
  radial(cr, 0.32 * R, -0.42 * R, 0.62 * R, {{"#FFE7B0", 0.55, 0}, {"#FFE7B0", 0, 1}});
  for (double side : {-1.0, 1.0}) {
    cairo_save(cr);
    cairo_translate(cr, side * 0.56 * R, 0.19 * R);
    cairo_scale(cr, 0.21 * R, 0.12 * R);
    cairo_new_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * PI);
    // Cairo keeps the path in device space, so the unit circle stays an ellipse after the scale is
    // undone.
    cairo_restore(cr);
    cairo_set_source_rgba(cr, 1.0, 0.471, 0.588, 0.16);
    cairo_fill(cr);
  }
  const double W = 0.36 * R, H = 0.4 * R;
  for (double side : {-1.0, 1.0}) {
    const double ex = side * 0.37 * R + 0.3 * R * p.lookX, ey = 0.1 * R + 0.22 * R * p.lookY;
    hexSource(cr, "#0A0A0B", 1);
    if (p.eyeMode == 0) {
      // A shut eye keeps a height of 0.3 W, so a blink ends in a slit instead of vanishing.
      const double h = std::max(p.eyeOpen * H, 0.3 * W);
      roundedRect(cr, ex - W / 2, ey - h / 2, W, h, std::min(W, h) / 2);
      cairo_fill(cr);
    } else {
      cairo_new_path(cr);
      // With y pointing down, the first arc passes over the top of its circle and the second under
      // the bottom; both span 126 degrees.
      if (p.eyeMode == 1)
        cairo_arc(cr, ex, ey + 0.35 * W, 0.55 * W, 3.6128, 5.8119);
      else
        cairo_arc(cr, ex, ey - 0.2 * W, 0.55 * W, 0.4712, 2.6704);
      cairo_set_line_width(cr, 0.42 * W);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      cairo_stroke(cr);
    }
  }
  // Ends the disc's clip, since the bubble reaches past the disc's edge, but keeps the sun's
  // transform.
  cairo_restore(cr);
  if (p.bubble > 0.01) {
    cairo_save(cr);
    cairo_translate(cr, -0.78 * R, -0.86 * R);
    cairo_scale(cr, p.bubble, p.bubble);
    roundedRect(cr, -0.58 * R, -0.32 * R, 1.16 * R, 0.64 * R, 0.32 * R);
    hexSource(cr, "#0A0A0B", 1);
    cairo_fill(cr);
    roundedRect(cr, -0.49 * R, -0.23 * R, 0.98 * R, 0.46 * R, 0.23 * R);
    hexSource(cr, "#2563EB", 1);
    cairo_fill(cr);
    for (int i = -1; i <= 1; ++i) {
      cairo_new_path(cr);
      cairo_arc(cr, i * 0.2548 * R, 0.0368 * R * std::sin(6 * t + 0.9 * i), 0.0782 * R, 0, 2 * PI);
      hexSource(cr, "#FAFAFA", 1);
      cairo_fill(cr);
    }
    cairo_restore(cr);
  }
  cairo_restore(cr);
}

}  // namespace

void drawGreetingFrame(cairo_t* cr, double t, double tc, IslandRestingLayout layout) {
  const GreetPose p = greetingPose(t, tc, layout);
  if (p.card > 0) {
    // Fill and border are faded as one picture; fading them singly would let the fill show through
    // the border.
    cairo_push_group(cr);
    roundedRect(cr, 10, 36, 620, 104, 20);
    hexSource(cr, "#131316", 1);
    cairo_fill(cr);
    // The half-unit inset puts the one-unit border exactly on the card's outermost unit.
    roundedRect(cr, 10.5, 36.5, 619, 103, 19.5);
    hexSource(cr, "#27272A", 1);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, p.card);
    cairo_save(cr);
    roundedRect(cr, 10, 36, 620, 104, 20);
    cairo_clip(cr);
    drawParticles(cr, p, t);
    cairo_restore(cr);
  } else if (std::isfinite(tc) && t >= tc) {
    // Here the particles run without the card's clip.
    drawParticles(cr, p, t);
  }
  drawMinis(cr, p.minis, layout);
  drawSun(cr, p, t);
}

GreetingCanvas::GreetingCanvas(MainQueue& queue, Bus& bus, GreetingSounds sounds)
    : queue_(queue), bus_(bus), sounds_(std::move(sounds)), start_(queue.now()) {
  if (!sounds_.play) sounds_.play = [](std::string_view n) { SoundEngine::shared().play(n); };
  if (!sounds_.fadeOut) sounds_.fadeOut = [](std::string_view n, double s) { SoundEngine::shared().fadeOut(n, s); };
  sounds_.play("greeting");
  // The step and both observers capture `this`, which is why the destructor cancels and removes
  // them.
  doneWork_ = queue_.after(FALLBACK, [this] { fireComplete(); });
  tokens_.push_back(bus_.observe(lumkin::greetingInterrupt, [this](const BusObject&) {
    const double t = elapsed();
    // A repeated interrupt keeps the first moment, so the collapse does not start over.
    if (!std::isfinite(tc_) || tc_ > t) tc_ = t;
    if (doneWork_) doneWork_->cancel();
    doneWork_.reset();
    sounds_.fadeOut("greeting", 0.25);
  }));
  tokens_.push_back(bus_.observe(lumkin::greetingHover, [this](const BusObject&) {
    // Takes back only a late interruption: 5.2 returns to never interrupted, while 3 stays.
    if (tc_ >= 4.9) tc_ = GREET_NEVER_INTERRUPTED;
  }));
}

GreetingCanvas::~GreetingCanvas() {
  for (int t : tokens_) bus_.remove(t);
  if (doneWork_) doneWork_->cancel();
  sounds_.fadeOut("greeting", 0.2);
}

double GreetingCanvas::elapsed() const { return queue_.now() - start_; }

bool GreetingCanvas::collapsing() const { return std::isfinite(tc_) && elapsed() - tc_ < 0.45; }

void GreetingCanvas::fireComplete() {
  if (fired_) return;
  // Set before posting, so a handler that leads back here cannot cause a second post.
  fired_ = true;
  if (doneWork_) doneWork_->cancel();
  doneWork_.reset();
  bus_.post(lumkin::greetComplete);
}

void GreetingCanvas::frame(IslandRestingLayout layout) {
  const double t = elapsed();
  // An uninterrupted greeting passes because infinity is above 4.9; one interrupted at 3 s fails
  // and never completes here.
  if (!fired_ && t >= COMPLETE_AT && tc_ >= 4.9) fireComplete();
  cairo_t* cr = picture_.begin(int(WIDTH), int(HEIGHT));
  drawGreetingFrame(cr, t, tc_, layout);
  picture_.end(cr);
}

}  // namespace pemma
