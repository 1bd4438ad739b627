#pragma once
// Small Cairo helpers the mascot's drawers share: a scoped save, colours
// from "#RRGGBB" texts, gradient stops, and the paths they fill.

#include <cairo.h>

#include <string_view>
#include <vector>

#include <OlvaneKit/Mascot/TuffetOutfitDrawing.hpp>

namespace pemma {

/// Saves the context for the scope: a copy whose transforms and clips stay inside.
struct Saved {
  cairo_t* cr;
  explicit Saved(cairo_t* c) : cr(c) { cairo_save(cr); }
  ~Saved() { cairo_restore(cr); }
  Saved(const Saved&) = delete;
  Saved& operator=(const Saved&) = delete;
};

void hex(cairo_t* cr, std::string_view text, double alpha = 1);
void addStop(cairo_pattern_t* p, double at, std::string_view text, double alpha);
/// A stop of 0-255 components.
void addStop255(cairo_pattern_t* p, double at, double r, double g, double b, double alpha);
/// Fills the current path with `p` (keeping the path) and lets go of `p`.
void fillWith(cairo_t* cr, cairo_pattern_t* p);

/// A closed path through `points`.
void polygon(cairo_t* cr, const std::vector<Pt>& points);
/// A rounded rectangle whose corners blend into the sides.
void continuousRect(cairo_t* cr, double x, double y, double w, double h, double r);
void circle(cairo_t* cr, double x, double y, double r);
void ellipse(cairo_t* cr, double cx, double cy, double rx, double ry);
/// A quadratic curve from the current point through control (cx, cy) to (x, y).
void quadTo(cairo_t* cr, double cx, double cy, double x, double y);

}  // namespace pemma
