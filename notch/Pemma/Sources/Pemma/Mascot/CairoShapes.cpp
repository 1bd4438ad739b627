/*
 * Sets Cairo colours and gradient stops from hex texts or 0-255 numbers, and builds the paths they
 * fill. The closed shapes each begin a new path and leave filling to the caller, while quadTo
 * extends the path already there. fillWith keeps the path, so several gradients can be laid over
 * one outline.
 */
#include "CairoShapes.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <OlvaneKit/Shared/HexColor.hpp>

namespace pemma {

void hex(cairo_t* cr, std::string_view text, double alpha) {
  const RgbColor c = colorFromHex(text);
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, alpha);
}

void addStop(cairo_pattern_t* p, double at, std::string_view text, double alpha) {
  const RgbColor c = colorFromHex(text);
  cairo_pattern_add_color_stop_rgba(p, at, c.red, c.green, c.blue, alpha);
}

void addStop255(cairo_pattern_t* p, double at, double r, double g, double b, double alpha) {
  cairo_pattern_add_color_stop_rgba(p, at, r / 255, g / 255, b / 255, alpha);
}

void fillWith(cairo_t* cr, cairo_pattern_t* p) {
  cairo_set_source(cr, p);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(p);
}

void polygon(cairo_t* cr, const std::vector<Pt>& points) {
  cairo_new_path(cr);
  for (std::size_t i = 0; i < points.size(); ++i)
    (i == 0 ? cairo_move_to : cairo_line_to)(cr, points[i].x, points[i].y);
  cairo_close_path(cr);
}

void continuousRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  // Limited to half the shorter side, and to zero for a negative radius.
  r = std::max(0.0, std::min({r, w / 2, h / 2}));
  // With r = 10 on a 100 by 100 box the curve begins 12.8 from the corner, with control points
  // 12.8 * 0.36 = 4.6 from it.
  const double k = std::min({r * 1.28, w / 2, h / 2});  // where the curve meets the side
  const double c = 0.36;                                  // control points this far from the corner
  cairo_new_path(cr);
  cairo_move_to(cr, x + k, y);
  cairo_line_to(cr, x + w - k, y);
  cairo_curve_to(cr, x + w - k * c, y, x + w, y + k * c, x + w, y + k);
  cairo_line_to(cr, x + w, y + h - k);
  cairo_curve_to(cr, x + w, y + h - k * c, x + w - k * c, y + h, x + w - k, y + h);
  cairo_line_to(cr, x + k, y + h);
  cairo_curve_to(cr, x + k * c, y + h, x, y + h - k * c, x, y + h - k);
  cairo_line_to(cr, x, y + k);
  cairo_curve_to(cr, x, y + k * c, x + k * c, y, x + k, y);
  cairo_close_path(cr);
}

void circle(cairo_t* cr, double x, double y, double r) {
  cairo_new_path(cr);
  cairo_arc(cr, x, y, r, 0, 2 * std::numbers::pi);
  cairo_close_path(cr);
}

void ellipse(cairo_t* cr, double cx, double cy, double rx, double ry) {
  // The path is not part of what Cairo saves, so the ellipse outlives the scope while the scaling
  // does not, and a later stroke keeps an even width.
  Saved s(cr);
  cairo_new_path(cr);
  cairo_translate(cr, cx, cy);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
  cairo_close_path(cr);
}

void quadTo(cairo_t* cr, double cx, double cy, double x, double y) {
  // Raises the quadratic to a cubic, each control point lying two thirds of the way from an end to
  // (cx, cy): from (0, 0) by (3, 3) to (6, 0) they are (2, 2) and (4, 2).
  double x0 = 0, y0 = 0;
  cairo_get_current_point(cr, &x0, &y0);
  cairo_curve_to(cr, x0 + 2.0 / 3 * (cx - x0), y0 + 2.0 / 3 * (cy - y0), x + 2.0 / 3 * (cx - x), y + 2.0 / 3 * (cy - y), x, y);
}

}  // namespace pemma
