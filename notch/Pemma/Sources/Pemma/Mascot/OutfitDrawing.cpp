/*
 * Draws the mascot's outfits in two passes, one before the head is painted and one after it, so
 * that parts can lie behind or in front. Both passes go through `OutfitLayer`, which moves the
 * origin to the head's centre and fades the finished outfit as one picture. The drawers place
 * points in head units with y up, and `mProj` or `mProjRoll` turns them into drawing coordinates
 * with y down, where a positive z faces the viewer. The pose comes from the live engine through
 * `outfitPoseOf`, or is fixed in `drawOutfitIcon`, which also paints a small head between the
 * passes.
 */
#include "OutfitDrawing.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <initializer_list>
#include <string_view>
#include <utility>

#include <OlvaneKit/Shared/HexColor.hpp>
#include <OlvaneKit/Mascot/BotEngine.hpp>
#include <OlvaneKit/Mascot/BotStates.hpp>

#include "CairoShapes.hpp"

namespace pemma {

namespace {

constexpr double PI = std::numbers::pi;

struct Grey {
  double r, g, b;
};
constexpr Grey WHITE{1, 1, 1};
constexpr Grey POMPOM_SHADE{0.835, 0.851, 0.886};

// A factor above 1 gives a shell just outside the head, which is how hats and scarf get their
// thickness: 1.035 for the beanie's dome, 1.05 for the scarf.
std::vector<Pt> outline(const TuffetH& H, double k) { return tuffetOutfitPath(k * H.rx, k * H.ry); }

// Leaves an open path for the caller to stroke; an empty list leaves an empty path.
void polyline(cairo_t* cr, const std::vector<P3>& points) {
  cairo_new_path(cr);
  for (std::size_t i = 0; i < points.size(); ++i)
    (i == 0 ? cairo_move_to : cairo_line_to)(cr, points[i].x, points[i].y);
}

// Sets every line property each time, so no drawer depends on what an earlier one left behind. The
// path is used up by the stroke.
void stroke(cairo_t* cr, double width, cairo_line_cap_t cap) {
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, cap);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cr, 10);
  cairo_stroke(cr);
}

void rgba255(cairo_t* cr, double r, double g, double b, double a) { cairo_set_source_rgba(cr, r / 255, g / 255, b / 255, a); }

// Clips add up until the caller's `Saved` ends. An empty outline must hide everything, so an older
// path is dropped first and cairo then clips to nothing.
void clipTo(cairo_t* cr, const std::vector<Pt>& path) {
  polygon(cr, path);
  if (path.empty()) cairo_new_path(cr);
  cairo_clip(cr);
}

// Eight radii each way around the centre: large enough to stand for "everywhere" when a clip does
// the shaping.
void bigRect(cairo_t* cr, const TuffetH& H) {
  cairo_new_path(cr);
  cairo_rectangle(cr, -4 * H.rx, -4 * H.ry, 8 * H.rx, 8 * H.ry);
}

/// Keeps what lies above the visible rim of the ring at `y` scaled by `s`.
void clipAbove(cairo_t* cr, const TuffetH& H, double y, double s) { clipTo(cr, mCapClip(H, y, s, 3)); }

/// Keeps what lies below that rim.
void clipBelow(cairo_t* cr, const TuffetH& H, double y, double s) {
  bigRect(cr, H);
  const std::vector<Pt> cap = mCapClip(H, y, s, 3);
  for (std::size_t i = 0; i < cap.size(); ++i) (i == 0 ? cairo_move_to : cairo_line_to)(cr, cap[i].x, cap[i].y);
  if (!cap.empty()) cairo_close_path(cr);
  // Even-odd turns the cap into a hole in the big rectangle, which leaves what lies below the rim.
  // With an empty cap nothing is cut out. The rule is set back because it would otherwise apply to
  // the caller's later fills.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_clip(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
}

/// Darkens the head just under a hat's edge: above the ring at `low`, below
/// the one at `high` when there is one.
void shadowBand(cairo_t* cr, const TuffetH& H, const std::vector<Pt>& bodyPath, double low, double high, double r,
                double g, double b, double a) {
  // The clips intersect, so filling the big rectangle colours just the strip on the head. The hat
  // is drawn afterwards and covers the strip's upper part, which is why most callers pass 0 for
  // `high`.
  Saved s(cr);
  clipTo(cr, bodyPath);
  clipAbove(cr, H, low, 1);
  if (high > 0) clipBelow(cr, H, high, 1);
  bigRect(cr, H);
  rgba255(cr, r, g, b, a);
  cairo_fill(cr);
}

// Eleven puffs stand on a circle of 0.78 `pr`, and a larger core painted last covers their inner
// halves. The puff radius varies with j alone, between 0.28 and 0.40 `pr`, so the shape stays the
// same from frame to frame.
void pompom(cairo_t* cr, double px, double py, double pr, Grey light, Grey dark) {
  Saved s(cr);
  cairo_translate(cr, px, py);
  for (int j = 0; j <= 10; ++j) {
    const double A = j / 11.0 * 2 * PI;
    const double r = (0.34 + 0.06 * std::sin(2.3 * j)) * pr;
    const double x = 0.78 * pr * std::cos(A), y = 0.78 * pr * std::sin(A);
    circle(cr, x, y, r);
    cairo_pattern_t* p = cairo_pattern_create_radial(x - 0.4 * r, y - 0.5 * r, 0, x - 0.4 * r, y - 0.5 * r, 1.3 * r);
    cairo_pattern_add_color_stop_rgb(p, 0, light.r, light.g, light.b);
    cairo_pattern_add_color_stop_rgb(p, 1, dark.r, dark.g, dark.b);
    fillWith(cr, p);
  }
  circle(cr, 0, 0, 0.86 * pr);
  cairo_pattern_t* p = cairo_pattern_create_radial(-0.3 * pr, -0.35 * pr, 0, -0.3 * pr, -0.35 * pr, 1.05 * pr);
  cairo_pattern_add_color_stop_rgb(p, 0, light.r, light.g, light.b);
  cairo_pattern_add_color_stop_rgb(p, 0.7, light.r, light.g, light.b);
  cairo_pattern_add_color_stop_rgb(p, 1, dark.r, dark.g, dark.b);
  fillWith(cr, p);
  // `fillWith` leaves the circle as the current path; dropping it keeps it out of whatever is
  // drawn next.
  cairo_new_path(cr);
}

/// Fills the current path (keeping it) with a linear gradient of opaque "#RRGGBB" stops.
void fillLinear(cairo_t* cr, double x0, double y0, double x1, double y1,
                std::initializer_list<std::pair<double, std::string_view>> stops) {
  cairo_pattern_t* g = cairo_pattern_create_linear(x0, y0, x1, y1);
  for (const auto& [at, colour] : stops) addStop(g, at, colour, 1);
  fillWith(cr, g);
}

// Returns a full colour in spite of the type's name: the party hat passes yellows through it.
Grey greyHex(std::string_view text) {
  const RgbColor c = colorFromHex(text);
  return {c.red, c.green, c.blue};
}

// Lays a fur trim along an arc: a stroke in the shade colour, a narrower one in the base colour
// that leaves a darker rim, then a row of shaded puffs set slightly above the line. Fewer than two
// points draw nothing.
void fuzzyBand(cairo_t* cr, const std::vector<P3>& arc, double thick, Grey base, Grey shade) {
  const std::size_t n = arc.size();
  if (n <= 1) return;
  polyline(cr, arc);
  cairo_set_source_rgb(cr, shade.r, shade.g, shade.b);
  cairo_set_line_width(cr, thick);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke_preserve(cr);
  cairo_set_source_rgb(cr, base.r, base.g, base.b);
  cairo_set_line_width(cr, 0.78 * thick);
  cairo_stroke(cr);
  // Aims at about 16 puffs on long arcs and takes every second point on short ones: 65 points give
  // step 4 and 17 puffs, 20 points give step 2 and 10. The step is never 0, which would loop
  // forever.
  const std::size_t step = n < 33 ? 2 : n / 16;
  for (std::size_t k = 0; k < n; k += step) {
    const P3& P = arc[k];
    const double r = (0.32 + 0.1 * std::sin(1.7 * static_cast<double>(k))) * thick;
    circle(cr, P.x, P.y - 0.32 * thick, r);
    const double gx = P.x - 0.3 * r, gy = P.y - 0.35 * thick - 0.3 * r;
    cairo_pattern_t* p = cairo_pattern_create_radial(gx, gy, 0, gx, gy, 1.2 * r);
    cairo_pattern_add_color_stop_rgb(p, 0, base.r, base.g, base.b);
    cairo_pattern_add_color_stop_rgb(p, 1, shade.r, shade.g, shade.b);
    fillWith(cr, p);
    cairo_new_path(cr);
  }
}

// Angle 0 is the front of the head, where z equals the radius; a quarter turn puts the point at
// the side with x equal to the radius and z 0.
P3 ringPoint(double radius, double y, double phi) { return {radius * std::sin(phi), y, radius * std::cos(phi)}; }

// ---- Hats -------------------------------------------------------------------

void drawBeaniesFront(cairo_t* cr, const TuffetH& H, const std::vector<Pt>& bodyPath, bool simplified) {
  const double R = H.R, rx = H.rx, ry = H.ry;
  const std::vector<Pt> hatPath = outline(H, 1.035);
  shadowBand(cr, H, bodyPath, 0.30, 0, 30, 40, 70, 0.10);
  {
    Saved c2(cr);
    // The dome stops at ring 0.58, where the cuff begins. The cuff spans 0.42 to 0.58 on a shell 4
    // % larger (1.035 * 1.04 = 1.0764), so it stands out from the dome.
    clipAbove(cr, H, 0.58, 1.035);
    polygon(cr, hatPath);
    fillLinear(cr, 0.5 * rx, -1.1 * ry, -0.6 * rx, 0.2 * ry, {{0, "#7DB6FF"}, {1, "#2F6FE0"}});
    if (!simplified) {
      Saved ribs(cr);
      clipTo(cr, hatPath);
      // Thirteen ribs, 0.24 radians apart, reach 1.44 radians to each side, just short of the
      // quarter turn where the dome's edge lies on a head seen from the front.
      for (int m = -6; m <= 6; ++m) {
        const double phi = 0.24 * m;
        std::vector<P3> line;
        for (int i = 0; i <= 16; ++i) {
          const double y = 0.58 + i * 0.47 / 16;
          const P3 p = mProj(ringPoint(headRing(y) * 1.035, y, phi), H);
          // Points on the far side are dropped, so a rib ends where the dome curves away; one left
          // with a single point is skipped below.
          if (p.z > 0) line.push_back(p);
        }
        if (line.size() < 2) continue;
        polyline(cr, line);
        rgba255(cr, 20, 50, 140, 0.16);
        stroke(cr, 0.045 * R, CAIRO_LINE_CAP_ROUND);
      }
    }
  }
  {
    Saved c4(cr);
    clipAbove(cr, H, 0.42, 1.0764);
    clipBelow(cr, H, 0.58, 1.0764);
    const std::vector<Pt> cuff = outline(H, 1.0764);
    polygon(cr, cuff);
    fillLinear(cr, 0, -0.6 * ry, 0, -0.2 * ry, {{0, "#3C7BEA"}, {1, "#2257C4"}});
    clipTo(cr, cuff);
    const double lowR = headRing(0.42) * 1.0764, highR = headRing(0.58) * 1.0764;
    // The pleats reach 1.61 radians, slightly past a quarter turn. Those whose lower end lies
    // behind the head are skipped.
    for (int k = -14; k <= 14; ++k) {
      const double phi = 0.115 * k;
      const P3 lower = mProj(ringPoint(lowR, 0.42, phi), H), upper = mProj(ringPoint(highR, 0.58, phi), H);
      if (lower.z < 0) continue;
      cairo_new_path(cr);
      cairo_move_to(cr, lower.x, lower.y);
      cairo_line_to(cr, upper.x, upper.y);
      rgba255(cr, 10, 30, 100, 0.22);
      stroke(cr, 0.035 * R, CAIRO_LINE_CAP_BUTT);
    }
  }
  {
    Saved sheen(cr);
    clipAbove(cr, H, 0.58, 1.035);
    clipTo(cr, hatPath);
    // `clipTo` has used up the path, so the same outline is built again for the fill.
    polygon(cr, hatPath);
    cairo_pattern_t* g = cairo_pattern_create_radial(0.3 * rx, -0.85 * ry, 0, 0.3 * rx, -0.85 * ry, 0.45 * R);
    cairo_pattern_add_color_stop_rgba(g, 0, 1, 1, 1, 0.35);
    cairo_pattern_add_color_stop_rgba(g, 1, 1, 1, 1, 0);
    fillWith(cr, g);
  }
  const P3 top = mProj({0, 1.1178, 0}, H);
  // The pompom is shifted by a share of `physDx` and `physDy`, so it swings a little against the
  // hat.
  pompom(cr, top.x + 0.25 * rx * H.physDx, top.y - 0.12 * R + 0.15 * ry * H.physDy, 0.24 * R, WHITE, POMPOM_SHADE);
}

void drawSantaHatFront(cairo_t* cr, const TuffetH& H, const std::vector<Pt>& bodyPath) {
  const double R = H.R, rx = H.rx, ry = H.ry;
  // The visible rim gives the hat its foot and its trim; when none of it faces the viewer there is
  // nothing to stand the hat on.
  const std::vector<P3> rim = mFrontArc(H, 0.52, 1.05);
  if (rim.empty()) return;
  const P3 A = rim.front(), B = rim.back();
  const P3 T = mProj({0, 1.05, 0}, H);
  const Pt tip{T.x + (0.95 + 0.35 * H.physDx) * rx, T.y + (0.05 + 0.2 * H.physDy) * ry};
  const Pt peak{T.x + 0.25 * rx, T.y - 0.62 * ry};
  // Runs from the rim's first point up to the peak, over to the drooping tip, back under the fold
  // to the rim's last point, and home along the rim in reverse. `tip` moves with the physics while
  // `peak` stays over the head, so the end of the hat dangles.
  const auto hatPath = [&] {
    cairo_new_path(cr);
    cairo_move_to(cr, A.x, A.y);
    cairo_curve_to(cr, A.x - 0.05 * rx, A.y - 0.7 * ry, peak.x - 0.55 * rx, peak.y - 0.05 * ry, peak.x, peak.y);
    quadTo(cr, tip.x - 0.05 * rx, peak.y - 0.02 * ry, tip.x, tip.y);
    quadTo(cr, tip.x - 0.12 * rx, tip.y - 0.22 * ry, peak.x + 0.18 * rx, peak.y + 0.32 * ry);
    cairo_curve_to(cr, B.x + 0.05 * rx, peak.y + 0.45 * ry, B.x + 0.08 * rx, B.y - 0.35 * ry, B.x, B.y);
    for (auto it = rim.rbegin(); it != rim.rend(); ++it) cairo_line_to(cr, it->x, it->y);
    cairo_close_path(cr);
  };
  shadowBand(cr, H, bodyPath, 0.38, 0, 120, 10, 10, 0.10);
  hatPath();
  fillLinear(cr, -0.6 * rx, -1.6 * ry, 0.7 * rx, -0.3 * ry, {{0, "#FF6B6B"}, {0.55, "#E53935"}, {1, "#B71C1C"}});
  {
    Saved c(cr);
    // Clips to the hat path that `fillLinear` kept, so no other path may be built between the two.
    // The clip empties the path, and `hatPath` is called again for the sheen.
    cairo_clip(cr);
    const double w = B.x - A.x;
    cairo_new_path(cr);
    cairo_move_to(cr, peak.x - 0.1 * rx + 0.045 * w, peak.y + 0.15 * ry);
    quadTo(cr, peak.x + 0.35 * rx, peak.y + 0.095 * ry, tip.x - 0.285 * rx, tip.y - 0.12 * ry);
    rgba255(cr, 90, 0, 0, 0.2);
    stroke(cr, 0.1 * R, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, peak.x - 0.1 * rx + 0.135 * w, peak.y + 0.15 * ry);
    quadTo(cr, peak.x + 0.35 * rx, peak.y + 0.185 * ry, tip.x - 0.195 * rx, tip.y - 0.12 * ry);
    rgba255(cr, 90, 0, 0, 0.2);
    stroke(cr, 0.08 * R, CAIRO_LINE_CAP_ROUND);
    hatPath();
    const double gx = peak.x - 0.25 * rx, gy = peak.y + 0.05 * ry;
    cairo_pattern_t* sheen = cairo_pattern_create_radial(gx, gy, 0, gx, gy, 0.5 * R);
    cairo_pattern_add_color_stop_rgba(sheen, 0, 1, 1, 1, 0.32);
    cairo_pattern_add_color_stop_rgba(sheen, 1, 1, 1, 1, 0);
    fillWith(cr, sheen);
  }
  // Trim and pompom come after the clip has ended, because both spread beyond the hat's outline.
  fuzzyBand(cr, rim, 0.3 * R, WHITE, {0.855, 0.867, 0.894});
  pompom(cr, tip.x, tip.y + 0.04 * R, 0.22 * R, WHITE, POMPOM_SHADE);
}

// A negative `side` draws the inner back wall in dark gold for the pass behind the head; otherwise
// it draws the front wall with sheen, tip balls and jewels. The outline follows the upper points
// one way and the lower points back.
void drawCrownPart(cairo_t* cr, const TuffetH& H, double side, bool simplified) {
  const double R = H.R, rx = H.rx, ry = H.ry;
  const std::vector<CrownSample> samples = crownSamples(H, side);
  if (samples.empty()) return;
  const auto crownPath = [&] {
    cairo_new_path(cr);
    cairo_move_to(cr, samples.front().tt.x, samples.front().tt.y);
    for (const CrownSample& s : samples) cairo_line_to(cr, s.tt.x, s.tt.y);
    for (auto it = samples.rbegin(); it != samples.rend(); ++it) cairo_line_to(cr, it->b.x, it->b.y);
    cairo_close_path(cr);
  };
  crownPath();
  cairo_pattern_t* g = cairo_pattern_create_linear(0, -1.05 * ry, 0, -0.45 * ry);
  if (side < 0) {
    addStop(g, 0, "#C98A12", 1);
    addStop(g, 1, "#8A5A06", 1);
    fillWith(cr, g);
    // Saving and restoring a cairo context does not cover the path, so it is cleared by hand
    // before leaving.
    cairo_new_path(cr);
    return;
  }
  addStop(g, 0, "#FFE58A", 1);
  addStop(g, 0.5, "#FBBF24", 1);
  addStop(g, 1, "#D08A0B", 1);
  fillWith(cr, g);
  {
    Saved c(cr);
    // The preserving clip keeps the outline as the current path, so the sheen fills exactly the
    // crown's front.
    cairo_clip_preserve(cr);
    cairo_pattern_t* sheen = cairo_pattern_create_linear(-rx, 0, rx, 0);
    addStop255(sheen, 0, 120, 70, 0, 0.25);
    cairo_pattern_add_color_stop_rgba(sheen, 0.45, 1, 1, 1, 0);
    cairo_pattern_add_color_stop_rgba(sheen, 0.62, 1, 1, 1, 0.35);
    addStop255(sheen, 1, 120, 70, 0, 0.25);
    fillWith(cr, sheen);
  }
  cairo_new_path(cr);
  if (simplified) return;
  static constexpr std::string_view JEWELS[] = {"#EF4444", "#3B82F6", "#22C55E", "#A855F7"};
  const double bandR = headRing(0.56) * 1.06 * 1.01, tipR = headRing(0.66) * 1.06 * 0.92;
  for (int k = 0; k < 8; ++k) {
    // Eight positions 45 degrees apart, moved by half a step: k = 0 gives -157.5 degrees. With
    // four colours in turn, jewels opposite each other match.
    const double phi = (k + 0.5) / 8 * 2 * PI - PI;
    const P3 jc = mProj(ringPoint(bandR, 0.56, phi), H);
    const double d = jc.z;
    // Skips jewels on the back and those so near the edge that they would be seen almost side-on.
    if (d <= 0.12) continue;
    const P3 tb = mProj(ringPoint(tipR, 1.08, phi), H);
    const double gr = 0.055 * R;
    circle(cr, tb.x, tb.y - 0.5 * gr, gr);
    cairo_pattern_t* ball = cairo_pattern_create_radial(tb.x - 0.3 * gr, tb.y - gr, 0, tb.x - 0.3 * gr, tb.y - gr, 1.2 * gr);
    addStop(ball, 0, "#FFF6CC", 1);
    addStop(ball, 1, "#E0A21A", 1);
    fillWith(cr, ball);
    const double jr = 0.075 * R;
    // The width shrinks with the depth as a jewel turns to the side, but not below 0.35 of its
    // height.
    ellipse(cr, jc.x, jc.y, std::max(d, 0.35) * jr, jr);
    hex(cr, JEWELS[k % 4]);
    cairo_fill(cr);
    circle(cr, jc.x - 0.25 * jr * d, jc.y - 0.35 * jr, 0.28 * jr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.75);
    cairo_fill(cr);
  }
}

void brimPath(cairo_t* cr, const std::vector<P3>& brim) {
  cairo_new_path(cr);
  for (std::size_t i = 0; i < brim.size(); ++i) (i == 0 ? cairo_move_to : cairo_line_to)(cr, brim[i].x, brim[i].y);
  cairo_close_path(cr);
}

void drawWitchHatFront(cairo_t* cr, const TuffetH& H, const std::vector<Pt>& bodyPath) {
  const double R = H.R, rx = H.rx, ry = H.ry;
  const std::vector<P3> brim = witchBrimPts(H);
  std::vector<P3> frontRim;
  for (const P3& p : brim)
    if (p.z >= 0) frontRim.push_back(p);
  // The brim's points go round the ring, so the front half may be split between the list's start
  // and end. Sorting by x gives one stroke from left to right instead of a line jumping across.
  std::stable_sort(frontRim.begin(), frontRim.end(), [](const P3& a, const P3& b) { return a.x < b.x; });
  shadowBand(cr, H, bodyPath, 0.5, 0, 40, 0, 70, 0.10);
  brimPath(cr, brim);
  fillLinear(cr, 0, -0.9 * ry, 0, -0.3 * ry, {{0, "#5B21B6"}, {1, "#3B0764"}});
  if (!frontRim.empty()) {
    polyline(cr, frontRim);
    rgba255(cr, 190, 150, 255, 0.35);
    stroke(cr, 0.035 * R, CAIRO_LINE_CAP_ROUND);
  }
  const P3 L = mProj({-0.62, 0.74, 0}, H), Rt = mProj({0.62, 0.74, 0}, H), C = mProj({0, 0.74, 0}, H);
  // The apex leans and the tip droops with the physics values, the tip starting from the apex, so
  // its own sway adds to the lean.
  const Pt apex{C.x + 0.18 * rx + 0.3 * ry * std::sin(0.15 * H.physDx + 0.1), C.y - 1.25 * ry};
  const Pt tip{apex.x + (0.45 + 0.25 * H.physDx) * rx, apex.y + (0.22 + 0.1 * H.physDy) * ry};
  std::vector<P3> baseArc;
  for (const P3& p : mFrontArc(H, 0.74, 0.770324))
    if (p.x >= L.x - 1 && p.x <= Rt.x + 1) baseArc.push_back(p);
  const auto cone = [&] {
    cairo_new_path(cr);
    cairo_move_to(cr, L.x, L.y);
    cairo_curve_to(cr, L.x + 0.12 * rx, L.y - 0.5 * ry, apex.x - 0.28 * rx, apex.y + 0.25 * ry, apex.x - 0.02 * rx,
                   apex.y - 0.02 * ry);
    quadTo(cr, apex.x + 0.25 * rx, apex.y - 0.08 * ry, tip.x, tip.y);
    quadTo(cr, apex.x + 0.22 * rx, apex.y + 0.08 * ry, apex.x + 0.14 * rx, apex.y + 0.22 * ry);
    cairo_curve_to(cr, Rt.x - 0.18 * rx, C.y - 0.45 * ry, Rt.x - 0.02 * rx, Rt.y - 0.2 * ry, Rt.x, Rt.y);
    for (auto it = baseArc.rbegin(); it != baseArc.rend(); ++it) cairo_line_to(cr, it->x, it->y);
    cairo_close_path(cr);
  };
  cone();
  fillLinear(cr, L.x, apex.y, Rt.x, L.y, {{0, "#7C3AED"}, {0.55, "#4C1D95"}, {1, "#2E1065"}});
  const P3 F = mProj({0, 0.74, 0.62}, H);
  {
    // The shading fills the preserved cone path; the crease and the hat band then draw inside the
    // same clip.
    Saved c(cr);
    cairo_clip_preserve(cr);
    cairo_pattern_t* shade = cairo_pattern_create_linear(L.x, 0, Rt.x, 0);
    cairo_pattern_add_color_stop_rgba(shade, 0, 1, 1, 1, 0.22);
    cairo_pattern_add_color_stop_rgba(shade, 0.4, 0, 0, 0, 0);
    cairo_pattern_add_color_stop_rgba(shade, 1, 0, 0, 0, 0.15);
    fillWith(cr, shade);
    cairo_new_path(cr);
    cairo_move_to(cr, apex.x - 0.05 * rx, apex.y + 0.05 * ry);
    quadTo(cr, apex.x + 0.1 * rx, apex.y + 0.12 * ry, apex.x + 0.2 * rx, apex.y + 0.06 * ry);
    rgba255(cr, 20, 0, 40, 0.35);
    stroke(cr, 0.05 * R, CAIRO_LINE_CAP_ROUND);
    const double h = 0.11 * ry;
    cairo_move_to(cr, L.x - 2, L.y - h);
    // The control point mirrors the feet's mean height about the raised front point, so the band
    // bows more the further the front hangs below the sides. Its ends run 2 units past the cone
    // and are cut by the clip.
    quadTo(cr, F.x, 2 * (F.y - h) - (L.y + Rt.y) / 2, Rt.x + 2, Rt.y - h);
    hex(cr, "#F97316");
    stroke(cr, 0.17 * ry, CAIRO_LINE_CAP_BUTT);
  }
  cairo_new_path(cr);
  // This state lasts until the function returns. The buckle is drawn outside the cone's clip,
  // centred on the height to which the band was raised at the front.
  Saved buckle(cr);
  cairo_translate(cr, F.x, F.y - 0.11 * ry);
  const double bw = 0.2 * R, bh = 0.16 * R;
  continuousRect(cr, -0.5 * bw, -0.5 * bh, bw, bh, 0.25 * bh);
  hex(cr, "#FCD34D");
  cairo_fill(cr);
  continuousRect(cr, -0.26 * bw, -0.22 * bh, 0.52 * bw, 0.44 * bh, 0.1 * bh);
  hex(cr, "#C2410C");
  cairo_fill(cr);
}

void drawWitchHatBack(cairo_t* cr, const TuffetH& H) {
  const std::vector<P3> brim = witchBrimPts(H);
  // Leaves out the back brim when no point lies behind or close to the side. Otherwise the whole
  // brim is filled, since the head painted afterwards covers its middle.
  if (std::none_of(brim.begin(), brim.end(), [](const P3& p) { return p.z < 0.05; })) return;
  brimPath(cr, brim);
  fillLinear(cr, 0, -H.ry, 0, -0.4 * H.ry, {{0, "#2A0A4F"}, {1, "#3B0F6B"}});
  cairo_new_path(cr);
}

void drawPartyHatFront(cairo_t* cr, const TuffetH& H, bool simplified) {
  const double R = H.R, rx = H.rx, ry = H.ry;
  // At rest the hat leans 0.24 radians to the left, and `physDx` tips it further either way.
  const double lean = 0.12 * H.physDx - 0.24;
  const P3 c = mProj({0.16, 0.88, 0}, H);
  std::vector<P3> ring;
  for (int j = 0; j <= 48; ++j) {
    const double a = j / 48.0 * 2 * PI;
    ring.push_back(mProj({0.16 + 0.42 * std::sin(a), 0.88, 0.42 * std::cos(a)}, H));
  }
  // The cone's sides start at the outermost points of the projected base ring, which keeps them on
  // its edge however the head is turned.
  P3 leftPt = ring.front(), rightPt = ring.front();
  for (const P3& p : ring) {
    if (p.x < leftPt.x) leftPt = p;
    if (p.x > rightPt.x) rightPt = p;
  }
  const std::vector<P3> front = frontSilhouetteArc(ring);
  // The apex lies 1.6 `ry` from the base centre along the lean: at -0.24 it is about 0.38 `ry` to
  // the left and 1.55 `ry` up.
  const Pt apex{c.x + 1.6 * ry * std::sin(lean), c.y - 1.6 * ry * std::cos(lean)};
  cairo_new_path(cr);
  cairo_move_to(cr, leftPt.x, leftPt.y);
  quadTo(cr, (apex.x + leftPt.x) / 2 - 0.06 * rx, (apex.y + leftPt.y) / 2, apex.x - 0.05 * R, apex.y + 0.06 * R);
  quadTo(cr, apex.x, apex.y - 0.03 * R, apex.x + 0.05 * R, apex.y + 0.06 * R);
  quadTo(cr, (apex.x + rightPt.x) / 2 + 0.06 * rx, (apex.y + rightPt.y) / 2, rightPt.x, rightPt.y);
  for (auto it = front.rbegin(); it != front.rend(); ++it) cairo_line_to(cr, it->x, it->y);
  cairo_close_path(cr);
  // The clip and the dots use up the path, so a copy is kept for the shading; it belongs to this
  // function and is destroyed once the clip ends.
  cairo_path_t* cone = cairo_copy_path(cr);
  fillLinear(cr, leftPt.x, apex.y, rightPt.x, leftPt.y, {{0, "#FF9BD0"}, {0.5, "#F15BAE"}, {1, "#C2187A"}});
  {
    Saved clip(cr);
    cairo_clip(cr);
    if (!simplified) {
      static constexpr Pt DOTS[] = {{0.25, -0.35}, {0.3, 0.3}, {0.55, -0.05}, {0.72, 0.28}, {0.8, -0.3}, {0.45, 0.6}, {0.48, -0.65}};
      for (const Pt& d : DOTS) {
        // In `DOTS`, x runs from the apex at 0 to the base at 1 and y across the cone from -1 to
        // 1. The dot {0.25, -0.35} gives u = 0.325: it starts 32.5 % along the base and moves 75 %
        // of the way to the apex. Its radius factor of 0.725 makes it smaller than the dots lower
        // down.
        const double t = d.x, u = 0.5 * d.y + 0.5;
        const double bx = leftPt.x + u * (rightPt.x - leftPt.x), by = leftPt.y + u * (rightPt.y - leftPt.y);
        const double r = 0.075 * R * (0.5 * t + 0.6);
        ellipse(cr, bx + (1 - t) * (apex.x - bx), by + (1 - t) * (apex.y - by), r, 0.9 * r);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.92);
        cairo_fill(cr);
      }
    }
    cairo_new_path(cr);
    cairo_append_path(cr, cone);
    cairo_pattern_t* shade = cairo_pattern_create_linear(leftPt.x, 0, rightPt.x, 0);
    cairo_pattern_add_color_stop_rgba(shade, 0, 1, 1, 1, 0.28);
    cairo_pattern_add_color_stop_rgba(shade, 0.35, 1, 1, 1, 0);
    addStop255(shade, 1, 80, 0, 40, 0.18);
    fillWith(cr, shade);
  }
  cairo_path_destroy(cone);
  // The trim goes on after the clip has ended, so its full width shows on both sides of the base
  // line.
  if (!front.empty()) {
    polyline(cr, front);
    hex(cr, "#FFD84D");
    stroke(cr, 0.07 * R, CAIRO_LINE_CAP_ROUND);
  }
  pompom(cr, apex.x, apex.y - 0.04 * R, 0.16 * R, greyHex("#FFE27A"), greyHex("#F2B705"));
}

void drawPumpkinFront(cairo_t* cr, const TuffetH& H, const std::vector<Pt>& bodyPath, bool simplified) {
  const double R = H.R;
  if (!simplified) {
    Saved ribs(cr);
    clipTo(cr, bodyPath);
    // Five ribs run from top to bottom at fixed angles around the head; as the head turns, the
    // ones that come to lie behind it lose their points and are skipped.
    for (double L : {-1.15, -0.55, 0.0, 0.55, 1.15}) {
      std::vector<P3> line;
      for (int i = 0; i <= 30; ++i) {
        const double y = -0.98 + i * 1.96 / 30;
        const P3 p = mProjRoll(ringPoint(headRing(y), y, L), H);
        if (p.z > 0) line.push_back(p);
      }
      if (line.size() < 2) continue;
      // The depth at the middle of the rib sets the strength of both strokes, so ribs near the
      // edge are fainter than those facing the viewer.
      const double d = line[line.size() / 2].z;
      polyline(cr, line);
      rgba255(cr, 150, 50, 0, 0.22 * d);
      stroke(cr, 0.12 * R, CAIRO_LINE_CAP_ROUND);
      // Moves the same points sideways in place, so the light line runs beside the dark groove as
      // its raised edge.
      for (P3& p : line) p.x += 0.07 * R;
      polyline(cr, line);
      rgba255(cr, 255, 220, 170, 0.18 * d);
      stroke(cr, 0.04 * R, CAIRO_LINE_CAP_ROUND);
    }
  }
  // Stem, leaf and tendril grow from this point near the top of the head and are drawn outside the
  // body clip, because they rise above the outline.
  const P3 h = mProjRoll({0.02, 1, 0}, H);
  cairo_new_path(cr);
  cairo_move_to(cr, h.x - 0.09 * R, h.y + 0.04 * R);
  quadTo(cr, h.x - 0.08 * R, h.y - 0.22 * R, h.x + 0.08 * R, h.y - 0.3 * R);
  cairo_line_to(cr, h.x + 0.13 * R, h.y - 0.22 * R);
  quadTo(cr, h.x + 0.04 * R, h.y - 0.15 * R, h.x + 0.08 * R, h.y + 0.04 * R);
  cairo_close_path(cr);
  fillLinear(cr, h.x - 0.1 * R, 0, h.x + 0.1 * R, 0, {{0, "#65A30D"}, {1, "#3F6212"}});
  {
    Saved leaf(cr);
    cairo_translate(cr, h.x - 0.06 * R, h.y - 0.02 * R);
    cairo_rotate(cr, -0.5);
    cairo_new_path(cr);
    cairo_move_to(cr, 0, 0);
    quadTo(cr, -0.18 * R, -0.2 * R, -0.38 * R, -0.02 * R);
    quadTo(cr, -0.18 * R, 0.1 * R, 0, 0);
    cairo_close_path(cr);
    fillLinear(cr, 0, -0.15 * R, -0.3 * R, 0, {{0, "#84CC16"}, {1, "#4D7C0F"}});
    cairo_new_path(cr);
    cairo_move_to(cr, -0.02 * R, -0.01 * R);
    quadTo(cr, -0.18 * R, -0.08 * R, -0.32 * R, -0.03 * R);
    rgba255(cr, 30, 60, 0, 0.4);
    stroke(cr, 0.02 * R, CAIRO_LINE_CAP_ROUND);
  }
  // The tendril's stroke is the finest part, so like the ribs it is left out at small sizes.
  if (simplified) return;
  cairo_new_path(cr);
  cairo_move_to(cr, h.x + 0.1 * R, h.y - 0.12 * R);
  cairo_curve_to(cr, h.x + 0.22 * R, h.y - 0.06 * R, h.x + 0.3 * R, h.y - 0.25 * R, h.x + 0.35 * R, h.y - 0.02 * R);
  hex(cr, "#4D7C0F");
  stroke(cr, 0.03 * R, CAIRO_LINE_CAP_ROUND);
}

// ---- Glasses, scarf, bow and ears -------------------------------------------

void drawGlassesFront(cairo_t* cr, const TuffetH& H, const std::vector<Pt>& bodyPath, bool round) {
  const double R = H.R, rx = H.rx;
  // Works on a copy in which the roll is added to the pitch and then cleared, so `mEyeFrames` gets
  // the whole tumble as pitch. The caller's pose stays unchanged.
  TuffetH eyes = H;
  eyes.pitch += H.roll;
  eyes.roll = 0;
  // The list must hold at least two frames, since the bridge below reads the first two directly.
  const std::vector<EyeFrame> E = mEyeFrames(eyes);
  const double W = round ? 0.56 * R : 0.62 * R, Hl = round ? 0.56 * R : 0.46 * R;
  const double a = round ? 0.28 * R : 0.31 * R, factor = round ? 1 : 0.9;
  const double c = round ? 0.08 * W : 0.18 * Hl, k = round ? 0.3 * W : 0.42 * Hl;
  const std::string_view frame = round ? "#8A4B12" : "#111317";
  const double bridgeW = round ? 0.055 * R : 0.07 * R;
  const double t1 = round ? 0.1 * W : 0.2 * Hl, t2 = round ? 0.25 * W : 0.35 * Hl, templeW = round ? 0.05 * R : 0.06 * R;
  Saved clip(cr);
  // The temples are drawn out to 1.05 `rx`, past the side of the head, and this clip ends them at
  // its outline.
  clipTo(cr, bodyPath);
  // Bridge and temples come before the lenses so that the lens frames cover their ends; the bridge
  // needs both eyes to span between.
  if (E[0].visible && E[1].visible) {
    cairo_new_path(cr);
    cairo_move_to(cr, E[0].x + factor * a * E[0].fx, E[0].y - c);
    quadTo(cr, (E[0].x + E[1].x) / 2, (E[0].y + E[1].y) / 2 - k, E[1].x - factor * a * E[1].fx, E[1].y - c);
    hex(cr, frame);
    stroke(cr, bridgeW, CAIRO_LINE_CAP_ROUND);
  }
  for (const EyeFrame& e : E) {
    if (!e.visible) continue;
    cairo_new_path(cr);
    // `sd` selects the side: the arm starts at the lens edge away from the other eye and runs
    // outward and a little up.
    cairo_move_to(cr, e.x + 0.5 * W * e.fx * e.sd, e.y - t1);
    cairo_line_to(cr, e.sd * 1.05 * rx, e.y - t2);
    hex(cr, frame);
    stroke(cr, templeW, CAIRO_LINE_CAP_ROUND);
  }
  for (const EyeFrame& e : E) {
    if (!e.visible) continue;
    Saved lens(cr);
    cairo_translate(cr, e.x, e.y);
    // The scale narrows the lens as its eye turns away. It stays in force for the strokes, so
    // frame and glint get thinner with it.
    cairo_scale(cr, e.fx, e.fy);
    if (round) {
      circle(cr, 0, 0, 0.28 * R);
      rgba255(cr, 190, 225, 255, 0.18);
    } else {
      continuousRect(cr, -W / 2, -Hl / 2, W, Hl, 0.42 * Hl);
      rgba255(cr, 17, 19, 23, 0.82);
    }
    cairo_fill_preserve(cr);
    hex(cr, round ? "#9A5A1A" : "#0B0C0F");
    stroke(cr, round ? 0.065 * R : 0.05 * R, round ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
    cairo_new_path(cr);
    if (round) {
      // With y down these angles lie in the upper left quarter, which puts the glint there.
      cairo_arc(cr, 0, 0, 0.5 * W - 0.03 * R, 1.1 * PI, 1.45 * PI);
      cairo_set_source_rgba(cr, 1, 1, 1, 0.55);
      stroke(cr, 0.03 * R, CAIRO_LINE_CAP_ROUND);
    } else {
      cairo_move_to(cr, -0.28 * W, -0.05 * Hl);
      cairo_line_to(cr, -0.05 * W, -0.3 * Hl);
      cairo_set_source_rgba(cr, 1, 1, 1, 0.45);
      stroke(cr, 0.05 * R, CAIRO_LINE_CAP_ROUND);
    }
  }
}

void drawScarfFront(cairo_t* cr, const TuffetH& H) {
  const double R = H.R, rx = H.rx, ry = H.ry;
  // The scarf fills the space between two rings low on the head, at 0.34 and 0.66 below the
  // middle. Both front arcs are needed to close the band.
  const std::vector<P3> upper = mFrontArcRoll(H, -0.34, 1.05), lower = mFrontArcRoll(H, -0.66, 1.05);
  if (upper.empty() || lower.empty()) return;
  const auto band = [&] {
    cairo_new_path(cr);
    cairo_move_to(cr, upper.front().x, upper.front().y);
    for (const P3& p : upper) cairo_line_to(cr, p.x, p.y);
    for (auto it = lower.rbegin(); it != lower.rend(); ++it) cairo_line_to(cr, it->x, it->y);
    cairo_close_path(cr);
  };
  {
    Saved c1(cr);
    clipTo(cr, outline(H, 1.05));
    band();
    fillLinear(cr, 0, -0.2 * ry, 0, 0.7 * ry, {{0, "#F87171"}, {1, "#B91C1C"}});
    {
      Saved stripes(cr);
      // Uses up the band path that the gradient fill kept, so `band` is called again below for the
      // shading.
      cairo_clip(cr);
      const double upR = headRing(0.34) * 1.05, loR = headRing(0.66) * 1.05;
      for (double phi : {-1.0, -0.45, 0.1, 0.65, 1.2}) {
        const P3 up = mProj(ringPoint(upR, -0.34, phi), H), lo = mProj(ringPoint(loR, -0.66, phi), H);
        if (up.z < 0) continue;
        cairo_new_path(cr);
        // The stripes run 4 units past both edges and the band's clip cuts them, so their round
        // caps stay hidden. Their width shrinks towards the sides, down to 0.3 of the full value.
        cairo_move_to(cr, up.x, up.y - 4);
        cairo_line_to(cr, lo.x, lo.y + 4);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
        stroke(cr, 0.09 * R * std::max(up.z, 0.3), CAIRO_LINE_CAP_ROUND);
      }
    }
    band();
    cairo_pattern_t* shade = cairo_pattern_create_linear(0, -0.5 * ry, 0, 0.3 * ry);
    cairo_pattern_add_color_stop_rgba(shade, 0, 1, 1, 1, 0.18);
    cairo_pattern_add_color_stop_rgba(shade, 1, 0, 0, 0, 0.1);
    fillWith(cr, shade);
  }
  cairo_new_path(cr);
  // The knot sits halfway between the two rings, to the left of the front. Once it has turned out
  // of sight, tail, fringe and knot are all left out.
  const P3 K = mProj({-0.53136, -0.5, 0.86667}, H);
  if (K.z <= 0) return;
  // The tail's top stays at the knot, the control points of its sides move by `swing` and its end
  // by 1.4 times that, so it hangs and sways from the knot.
  const double swing = 0.12 * rx * H.physDx;
  const auto tail = [&] {
    cairo_new_path(cr);
    cairo_move_to(cr, K.x - 0.16 * R, K.y);
    quadTo(cr, K.x - 0.24 * R + swing, K.y + 0.35 * ry, K.x - 0.2 * R + 1.4 * swing, K.y + 0.62 * ry);
    cairo_line_to(cr, K.x + 0.06 * R + 1.4 * swing, K.y + 0.6 * ry);
    quadTo(cr, K.x + 0.02 * R + swing, K.y + 0.3 * ry, K.x + 0.12 * R, K.y);
    cairo_close_path(cr);
  };
  tail();
  fillLinear(cr, 0, K.y, 0, K.y + 0.6 * ry, {{0, "#EF4444"}, {1, "#B91C1C"}});
  {
    Saved bars(cr);
    cairo_clip(cr);
    for (double top : {0.217, 0.434}) cairo_rectangle(cr, K.x - 0.4 * R + swing, K.y + top * ry, 0.8 * R, 0.07 * R);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
    cairo_fill(cr);
  }
  for (int j = 0; j <= 3; ++j) {
    // Four threads, 0.075 R apart, follow the same 1.4 `swing` as the tail's end and so stay
    // attached to it.
    const double x = K.x - 0.17 * R + 1.4 * swing + j * 0.075 * R;
    cairo_new_path(cr);
    cairo_move_to(cr, x, K.y + 0.6 * ry);
    cairo_line_to(cr, x, K.y + 0.72 * ry);
    hex(cr, "#DC2626");
    stroke(cr, 0.035 * R, CAIRO_LINE_CAP_ROUND);
  }
  // Drawn last, so the knot covers the top of the tail where it meets the band.
  Saved knot(cr);
  cairo_translate(cr, K.x, K.y);
  cairo_rotate(cr, 0.2);
  ellipse(cr, 0, 0, 0.17 * R, 0.14 * R);
  cairo_pattern_t* kg = cairo_pattern_create_radial(-0.05 * R, -0.05 * R, 0, -0.05 * R, -0.05 * R, 0.2 * R);
  addStop(kg, 0, "#F87171", 1);
  addStop(kg, 1, "#B91C1C", 1);
  fillWith(cr, kg);
  cairo_new_path(cr);
}

void drawBowFront(cairo_t* cr, const TuffetH& H) {
  const P3 A = mProjRoll({0.35538, 0.86, 0.57964}, H);
  if (A.z < -0.2) return;
  const double bw = 0.26 * H.R;
  Saved s(cr);
  cairo_translate(cr, A.x, A.y);
  cairo_rotate(cr, 0.3 * H.yaw + 0.35);
  // The bow sits 0.55 radians to the side of the front, as x 0.35538 and z 0.57964 show, so yaw
  // plus 0.55 is its angle to the viewer. The cosine narrows it: 0.85 at yaw 0 and 0.45 at the
  // least.
  cairo_scale(cr, std::max(std::cos(H.yaw + 0.55), 0.45), 1);
  for (double side : {-1.0, 1.0}) {
    // The sign of `f` mirrors the horizontal offsets, so one set of curves makes both loops.
    const double f = side * bw;
    cairo_new_path(cr);
    cairo_move_to(cr, 0, 0);
    cairo_curve_to(cr, 0.6 * f, -0.85 * bw, 1.35 * f, -0.55 * bw, 1.15 * f, 0);
    cairo_curve_to(cr, 1.35 * f, 0.55 * bw, 0.6 * f, 0.85 * bw, 0, 0);
    cairo_close_path(cr);
    fillLinear(cr, 0, -bw, 0, bw, {{0, "#FF8CC6"}, {1, "#DB2777"}});
    cairo_new_path(cr);
    cairo_move_to(cr, 0.25 * f, -0.05 * bw);
    quadTo(cr, 0.7 * f, -0.15 * bw, 0.95 * f, -0.05 * bw);
    rgba255(cr, 140, 10, 70, 0.35);
    stroke(cr, 0.08 * bw, CAIRO_LINE_CAP_ROUND);
  }
  ellipse(cr, 0, 0, 0.24 * bw, 0.3 * bw);
  cairo_pattern_t* g = cairo_pattern_create_radial(-0.06 * bw, -0.1 * bw, 0, -0.06 * bw, -0.1 * bw, 0.35 * bw);
  addStop(g, 0, "#FFB3D9", 1);
  addStop(g, 1, "#C2185B", 1);
  fillWith(cr, g);
  cairo_new_path(cr);
}

void drawBunnyEarsBack(cairo_t* cr, const TuffetH& H, double rollProgress) {
  const double R = H.R;
  const double s = std::sin(PI * rollProgress);
  // Halfway through a roll s is 1: the ears shrink to a fifth of their length and fold out by 0.6
  // radians. At progress 0 and 1 they stand at full height, so the roll starts and ends without a
  // jump.
  const double L = (1 - 0.8 * s) * 0.85 * R;
  for (double g : {-1.0, 1.0}) {
    const P3 E = mProj({0.45 * g, 0.92, 0}, H);
    // Half the projected distance between two points 0.22 either side of the ear's middle, so ears
    // narrow as the head turns, but never below 0.04 R.
    const double hw = std::max(0.04 * R, std::abs(mProj({0.45 * g + 0.22, 0.92, 0}, H).x - mProj({0.45 * g - 0.22, 0.92, 0}, H).x) / 2);
    Saved ear(cr);
    // The ear reaches 0.35 L below its anchor point; the head is painted afterwards and hides that
    // foot.
    cairo_translate(cr, E.x, E.y - 0.15 * L);
    cairo_rotate(cr, 0.6 * g * s);
    ellipse(cr, 0, 0, hw, 0.5 * L);
    hex(cr, "#F9F0F0");
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.06);
    cairo_set_line_width(cr, 0.8);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_stroke(cr);
    // The offset puts the top of the pink part 0.1 R below the top of the ear, whatever its
    // length.
    ellipse(cr, 0, 0.1 * R - 0.5 * L + 0.325 * L, 0.5 * hw, 0.325 * L);
    hex(cr, "#FCA5A5", 0.7);
    cairo_fill(cr);
  }
}

// ---- Entry points -----------------------------------------------------------

bool isHat(Outfit o) {
  // The front pass lets these hop and drop in. Bunny ears are in neither group, and each entry
  // point deals with them by name.
  return o == Outfit::partyHat || o == Outfit::beanie || o == Outfit::crown || o == Outfit::witchHat || o == Outfit::santaHat;
}

// These are drawn in exactly one of the two passes, chosen by `facingAway`, so a face turned to
// the back takes its outfit behind the head.
bool isFaceOutfit(Outfit o) {
  return o == Outfit::sunglasses || o == Outfit::roundGlasses || o == Outfit::bow || o == Outfit::scarf || o == Outfit::pumpkin;
}

/// The layer both entry points draw into: the outfit's opacity applied to
/// the finished outfit, in a copy of the context placed on the head.
class OutfitLayer {
 public:
  OutfitLayer(cairo_t* cr, const OutfitPose& pose, double opacity) : cr_(cr), opacity_(opacity) {
    cairo_save(cr);
    cairo_translate(cr, pose.cx, pose.cy);
    if (pose.tilt != 0) cairo_rotate(cr, pose.tilt);
    cairo_scale(cr, pose.sx, pose.sy);
    // Overlapping parts are painted opaque into the group and faded once; fading each part alone
    // would let the lower ones show through. The inner save holds the clips and moves the drawers
    // make.
    cairo_push_group(cr);
    cairo_save(cr);
  }
  ~OutfitLayer() {
    // Undoes the constructor in reverse. The inner state must go first, so that the saves inside
    // the group are balanced before it is popped; the last restore then removes the head's
    // placement.
    cairo_restore(cr_);
    cairo_pop_group_to_source(cr_);
    cairo_paint_with_alpha(cr_, opacity_);
    cairo_restore(cr_);
  }
  OutfitLayer(const OutfitLayer&) = delete;
  OutfitLayer& operator=(const OutfitLayer&) = delete;

 private:
  cairo_t* cr_;
  double opacity_;
};

// The height follows half a sine wave and peaks at 0.45 `ry` when J is 0.5, while the tilt follows
// a full wave, leaning one way and then the other. Both are 0 when J is 0 or 1, so the hat leaves
// and lands in place.
void rollHop(cairo_t* cr, const OutfitPose& pose) {
  const double J = rollHopProgress(pose.roll, pose.rollTurns);
  cairo_translate(cr, pose.H.rx * pose.H.physDx * 0.2 * std::sin(PI * J), -0.45 * pose.H.ry * std::sin(PI * J));
  cairo_rotate(cr, 0.35 * std::sin(2 * PI * J));
}

// When `back` is 0 the outfit is one `ry` higher and at 85 % size; when it is 1 this changes
// nothing.
void dropIn(cairo_t* cr, const OutfitPose& pose) {
  const double back = outfitBack(pose.presence);
  cairo_translate(cr, 0, -(1 - back) * pose.H.ry);
  const double k = 0.85 + 0.15 * back;
  cairo_scale(cr, k, k);
}

// Tests the middle of the face: once its z is negative, face outfits change to the pass behind the
// head.
bool facingAway(const TuffetH& H) { return mProjRoll({0, 0, 1}, H).z < 0; }

void drawFaceOutfit(cairo_t* cr, Outfit outfit, const TuffetH& H, const std::vector<Pt>& bodyPath, bool simplified) {
  switch (outfit) {
    case Outfit::sunglasses: drawGlassesFront(cr, H, bodyPath, false); break;
    case Outfit::roundGlasses: drawGlassesFront(cr, H, bodyPath, true); break;
    case Outfit::bow: drawBowFront(cr, H); break;
    case Outfit::scarf: drawScarfFront(cr, H); break;
    case Outfit::pumpkin: drawPumpkinFront(cr, H, bodyPath, simplified); break;
    default: break;
  }
}

}  // namespace

void drawOutfitFrontStatic(cairo_t* cr, Outfit outfit, const OutfitPose& pose) {
  // `automatic` draws nothing here, so the caller must first put a real outfit in its place, as
  // the icon does with the seasonal one. Bunny ears have only a part behind the head.
  if (outfit == Outfit::none || outfit == Outfit::automatic || pose.isMini || outfit == Outfit::bunnyEars) return;
  const double o = outfitOpacity(pose.presence, pose.morph);
  if (o <= 0) return;
  const TuffetH& H = pose.H;
  if (isFaceOutfit(outfit) && facingAway(H)) return;
  const std::vector<Pt> bodyPath = outline(H, 1);
  // Small heads lose the beanie's ribs, the party hat's dots, the crown's jewels and the pumpkin's
  // ribs and tendril. With R = 0.3 W this applies below a width of about 53.
  const bool simplified = H.R < 16;
  // Must stay alive until the drawing is done, because its destructor paints the outfit onto the
  // context.
  OutfitLayer layer(cr, pose, o);
  if (isHat(outfit)) {
    if (std::abs(pose.roll) > 0.01) rollHop(cr, pose);
    dropIn(cr, pose);
  }
  switch (outfit) {
    case Outfit::partyHat: drawPartyHatFront(cr, H, simplified); break;
    case Outfit::beanie: drawBeaniesFront(cr, H, bodyPath, simplified); break;
    case Outfit::crown:
      // The crown's shadow also has an upper limit, at ring 0.46. Its colour is given as a
      // fraction times 255 because `rgba255` divides by 255 again.
      shadowBand(cr, H, bodyPath, 0.36, 0.46, 0.314 * 255, 0.196 * 255, 0, 0.12);
      drawCrownPart(cr, H, 1, simplified);
      break;
    case Outfit::witchHat: drawWitchHatFront(cr, H, bodyPath); break;
    case Outfit::santaHat: drawSantaHatFront(cr, H, bodyPath); break;
    case Outfit::sunglasses:
    case Outfit::roundGlasses:
      cairo_translate(cr, 0, (1 - pose.presence) * 0.25 * H.ry);
      drawFaceOutfit(cr, outfit, H, bodyPath, simplified);
      break;
    case Outfit::bow: {
      // A scale of 0 cannot be inverted and would put the whole cairo context into an error state,
      // so the bow starts at a thousandth of its size.
      const double k = std::max(outfitBack(pose.presence), 0.001);
      cairo_scale(cr, k, k);
      drawFaceOutfit(cr, outfit, H, bodyPath, simplified);
      break;
    }
    case Outfit::scarf:
      cairo_translate(cr, 0, (1 - pose.presence) * 0.3 * H.ry);
      drawFaceOutfit(cr, outfit, H, bodyPath, simplified);
      break;
    case Outfit::pumpkin: drawFaceOutfit(cr, outfit, H, bodyPath, simplified); break;
    default: break;
  }
}

void drawOutfitBehindStatic(cairo_t* cr, Outfit outfit, const OutfitPose& pose) {
  if (outfit == Outfit::none || outfit == Outfit::automatic || pose.isMini) return;
  const bool face = isFaceOutfit(outfit);
  // Party hat, beanie and Santa hat have no part behind the head and stop here, before a layer is
  // opened.
  if (!face && outfit != Outfit::crown && outfit != Outfit::witchHat && outfit != Outfit::bunnyEars) return;
  const double o = outfitOpacity(pose.presence, pose.morph);
  if (o <= 0) return;
  const TuffetH& H = pose.H;
  // The exact opposite of the test in the front pass, so a face outfit is never drawn twice or
  // lost in between.
  if (face && !facingAway(H)) return;
  const std::vector<Pt> bodyPath = outline(H, 1);
  const bool simplified = H.R < 16;
  OutfitLayer layer(cr, pose, o);
  const bool rolling = std::abs(pose.roll) > 0.01;
  switch (outfit) {
    case Outfit::crown:
    case Outfit::witchHat:
      if (rolling)
        rollHop(cr, pose);
      else
        dropIn(cr, pose);
      if (outfit == Outfit::crown)
        drawCrownPart(cr, H, -1, true);
      else
        drawWitchHatBack(cr, H);
      break;
    case Outfit::bunnyEars:
      dropIn(cr, pose);
      drawBunnyEarsBack(cr, H, rolling ? rollHopProgress(pose.roll, pose.rollTurns) : 0);
      break;
    default: drawFaceOutfit(cr, outfit, H, bodyPath, simplified); break;
  }
}

OutfitPose outfitPoseOf(const BotEngine& e, double W, double H) {
  // All sizes follow the canvas width: W 100 gives R 30, rx 34.2 and ry 26.4.
  const double R = 0.3 * W;
  OutfitPose p;
  // The roll is passed as 0 once the outfit's presence exceeds 0.05, and `p.roll` below copies
  // that value.
  p.H = {R, 1.14 * R, 0.88 * R, e.yaw, e.pitch, -0.3, e.physDx, e.physDy, e.outfitPresence > 0.05 ? 0 : e.roll};
  p.cx = W / 2 + e.ox * R;
  // The head's centre lies 0.06 R below the middle and half the overhang further down: with H 100,
  // R 30 and no other offsets it is at 51.8.
  p.cy = H / 2 + e.particleOverhang / 2 + e.oy * R + 0.06 * R;
  p.tilt = e.tilt;
  p.sx = e.sx;
  p.sy = e.sy;
  p.roll = p.H.roll;
  p.morph = e.morph;
  // Both callers have already returned for a mini mascot.
  p.isMini = false;
  p.presence = e.outfitPresence;
  p.rollTurns = e.rollTurns;
  return p;
}

void drawOutfitBehind(cairo_t* cr, const BotEngine& e, double W, double H) {
  if (e.outfit == Outfit::none || e.isMini) return;
  drawOutfitBehindStatic(cr, e.outfit, outfitPoseOf(e, W, H));
}

void drawOutfitFront(cairo_t* cr, const BotEngine& e, double W, double H) {
  if (e.outfit == Outfit::none || e.isMini) return;
  drawOutfitFrontStatic(cr, e.outfit, outfitPoseOf(e, W, H));
}

void drawOutfitIcon(cairo_t* cr, double W, double H, Outfit outfit, Outfit seasonal) {
  if (outfit == Outfit::none) {
    Saved s(cr);
    cairo_translate(cr, W / 2, H / 2);
    cairo_new_path(cr);
    cairo_arc(cr, 0, 0, 5.33, 0, 2 * PI);
    // Starts a separate subpath, so no line joins circle and slash. The slash ends about 5.15 from
    // the centre, close enough for its round caps to meet the circle at 5.33.
    cairo_move_to(cr, -3.64, 3.64);
    cairo_line_to(cr, 3.64, -3.64);
    hex(cr, "#454850");
    cairo_set_line_width(cr, 1.4);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(cr);
    return;
  }
  const bool isAuto = outfit == Outfit::automatic;
  const Outfit worn = isAuto ? seasonal : outfit;
  OutfitPose pose;
  // The same 1.14 and 0.88 proportions as in `outfitPoseOf`, for a head of radius 10 facing
  // straight ahead. This is below 16, so outfits come out simplified.
  pose.H = {10, 11.4, 8.8, 0, 0, -0.3, 0, 0, 0};
  pose.cx = W / 2;
  // The head is set 6.2 below the middle, which leaves space above it for a hat.
  pose.cy = H / 2 + 6.2;
  drawOutfitBehindStatic(cr, worn, pose);
  {
    Saved head(cr);
    cairo_translate(cr, pose.cx, pose.cy);
    const std::vector<Pt> path = tuffetOutfitPath(11.4, 8.8);
    polygon(cr, path);
    cairo_pattern_t* g = cairo_pattern_create_linear(7.98, -7.48, -9.12, 7.92);
    // The head turns orange only for a pumpkin chosen directly; in the automatic icon it keeps its
    // normal colours even when the season picks the pumpkin.
    if (worn == Outfit::pumpkin && !isAuto) {
      addStop(g, 0, "#FFA94D", 1);
      addStop(g, 1, "#E8590C", 1);
    } else {
      cairo_pattern_add_color_stop_rgb(g, 0, TuffetConst::baseTop.r, TuffetConst::baseTop.g, TuffetConst::baseTop.b);
      cairo_pattern_add_color_stop_rgb(g, 1, TuffetConst::baseBottom.r, TuffetConst::baseBottom.g, TuffetConst::baseBottom.b);
    }
    // The path stays current after each fill, so base, darkened edge and highlight are laid over
    // the same outline before it becomes the clip for the eyes.
    fillWith(cr, g);
    cairo_pattern_t* edge = cairo_pattern_create_radial(0, 0, 1.5, 0, 0, 12.5);
    cairo_pattern_add_color_stop_rgba(edge, 0, 0, 0, 0, 0);
    cairo_pattern_add_color_stop_rgba(edge, 0.6, 0, 0, 0, 0);
    cairo_pattern_add_color_stop_rgba(edge, 1, 0, 0, 0, 0.2);
    fillWith(cr, edge);
    if (!isAuto) {
      cairo_pattern_t* hi = cairo_pattern_create_radial(3.876, -4.048, 0, 3.876, -4.048, 4.2);
      cairo_pattern_add_color_stop_rgba(hi, 0, 1, 1, 1, 0.55);
      cairo_pattern_add_color_stop_rgba(hi, 1, 1, 1, 1, 0);
      fillWith(cr, hi);
    }
    cairo_clip(cr);
    for (const EyeFrame& f : mEyeFrames(pose.H)) {
      if (!f.visible) continue;
      Saved eye(cr);
      cairo_translate(cr, f.x, f.y);
      cairo_scale(cr, f.fx, f.fy);
      const double h = std::max(f.h, 0.3 * f.w);
      continuousRect(cr, -f.w / 2, -h / 2, f.w, h, std::min(f.w, h) / 2);
      cairo_set_source_rgb(cr, TuffetConst::ink.r, TuffetConst::ink.g, TuffetConst::ink.b);
      cairo_fill(cr);
    }
  }
  // Comes after the head so that the outfit covers it. If the season gives `none`, both passes
  // return early and the automatic icon is a bare head with its label.
  drawOutfitFrontStatic(cr, worn, pose);
  if (!isAuto) return;
  Saved label(cr);
  continuousRect(cr, W / 2 - 7, H / 2 + 12.536 - 3.25, 14, 6.5, 3.25);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
  cairo_fill(cr);
  cairo_select_font_face(cr, "Inter", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 4.2);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, "AUTO", &ext);
  // Text is placed by its baseline origin, not by its box, so the bearings are taken off to centre
  // the visible letters in the pill, whose middle is at H / 2 + 12.536.
  cairo_move_to(cr, W / 2 - ext.width / 2 - ext.x_bearing, H / 2 + 12.536 - ext.height / 2 - ext.y_bearing);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_show_text(cr, "AUTO");
}

}  // namespace pemma
