/*
 * Computes outlines and projected points as plain numbers, leaving the painting to the caller. The
 * head is a solid whose ring radius comes from headRing; project turns a point of it by yaw and
 * nod and scales it to the drawing plane, where y grows downwards. The rim arcs, cap clip, crown
 * and brim are built from rings sent through that projection, and their depth decides what faces
 * the viewer. The functions keep no state, so they can be called in any order.
 */
#include "TuffetOutfitDrawing.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pemma {

namespace {

constexpr double PI = std::numbers::pi;

// Zero counts as positive, so the result is never 0 and boxExit always has a corner to aim at.
double sign(double v) { return v < 0 ? -1 : 1; }

// Where the ray from the origin in direction (c, s) leaves the box of
// half-width R, half-height 0.94 R and corner radius 0.42 R.
Pt boxExit(double c, double s, double R) {
  const double e = 1e-6;
  const double sc = sign(c), ss = sign(s);
  // The centre of the corner circle in the first quadrant: R - 0.42 R = 0.58 R across and 0.94 R -
  // 0.42 R = 0.52 R down.
  const double kx = 0.58 * R, ky = 0.52 * R, rr = 0.42 * R;
  const double p = c * kx * sc + s * ky * ss;
  // Discriminant of the ray against the corner circle; below zero the ray misses it. For R = 1 on
  // the diagonal, p is 0.778 and D 0.175, so the ray leaves at t = 1.196.
  const double D = rr * rr - (kx * kx + ky * ky) + p * p;
  if (D >= 0) {
    const double t = p + std::sqrt(D);
    // The hit counts only on the rounded quarter itself, beyond both centre lines; elsewhere a
    // flat side is the real edge.
    if (t > e && std::abs(c * t) >= kx - e && std::abs(s * t) >= ky - e) return {c * t, s * t};
  }
  if (std::abs(s) > e) {
    const double t = 0.94 * R * ss / s;
    if (t > e && std::abs(t * c) <= kx + e) return {t * c, 0.94 * R * ss};
  }
  if (std::abs(c) > e) {
    const double t = R * sc / c;
    if (t > e && std::abs(t * s) <= ky + e) return {R * sc, t * s};
  }
  return {R * sc, 0.94 * R * ss};
}

P3 project(const P3& p, const TuffetH& H, bool withRoll) {
  // The head nods by only 0.4 of the pitch, on top of its fixed tilt. With the default tilt of
  // -0.3 and no pitch, the crown (0, 1, 0) gets depth 0.3, so it leans towards the viewer.
  const double th = 0.4 * H.pitch + H.pitchBase + (withRoll ? H.roll : 0);
  const double x1 = p.x * std::cos(H.yaw) + p.z * std::sin(H.yaw);
  const double z1 = p.z * std::cos(H.yaw) - p.x * std::sin(H.yaw);
  const double y2 = p.y * std::cos(th) + z1 * std::sin(th);
  const double depth = z1 * std::cos(th) - p.y * std::sin(th);
  return {x1 * H.rx, -y2 * H.ry, depth};
}

std::vector<P3> frontArc(const TuffetH& H, double y, double s, bool withRoll) {
  const double g = headRing(y) * s;
  std::vector<P3> ring;
  ring.reserve(120);
  // Stops short of repeating the first point, because frontSilhouetteArc wraps around by itself.
  for (int j = 0; j < 120; ++j) {
    const double phi = j / 120.0 * 2 * PI - PI;
    ring.push_back(project({g * std::sin(phi), y, g * std::cos(phi)}, H, withRoll));
  }
  return frontSilhouetteArc(ring);
}

}  // namespace

std::vector<Pt> tuffetPath(double morph, double R) {
  std::vector<Pt> points;
  points.reserve(73);
  for (int i = 0; i <= 72; ++i) {
    const double th = i / 72.0 * 2 * PI;
    const double c = std::cos(th), s = std::sin(th);
    Pt p{0.8 * R * c, 0.8 * R * s};
    if (morph >= 0.005) {
      // Circle and box are sampled along the same ray, so a point only slides outwards. At angle 0
      // it goes from 0.8 R to R, and morph 0.5 gives 0.9 R.
      const Pt T = boxExit(c, s, R);
      p = {p.x + (T.x - p.x) * morph, p.y + (T.y - p.y) * morph};
    }
    points.push_back(p);
  }
  return points;
}

std::vector<Pt> starShape(double outer, double inner) {
  std::vector<Pt> v;
  v.reserve(10);
  for (int k = 0; k < 10; ++k) {
    // Starts at -90 degrees, which is up with y downwards; even steps are tips, odd ones notches.
    const double a = (-90.0 + 36.0 * k) * PI / 180;
    const double r = k % 2 == 0 ? outer : inner;
    v.push_back({r * std::cos(a), r * std::sin(a)});
  }
  return v;
}

// Solves |y|^2.7 + r^2.7 = 1 for r: 1 at the middle, about 0.94 at y = 0.5 and 0 at the crown.
// Without the clamp, a height beyond 1 would give a negative base and NaN.
double headRing(double y) { return std::pow(1 - std::pow(std::min(std::abs(y), 1.0), 2.7), 1 / 2.7); }

P3 mProj(const P3& p, const TuffetH& H) { return project(p, H, false); }
P3 mProjRoll(const P3& p, const TuffetH& H) { return project(p, H, true); }

std::vector<Pt> tuffetOutfitPath(double rx, double ry) {
  std::vector<Pt> v;
  v.reserve(97);
  v.push_back({rx, 0});
  for (int i = 1; i <= 96; ++i) {
    const double t = i / 96.0 * 2 * PI;
    const double c = std::cos(t), s = std::sin(t);
    // The exponent is 2 / 2.7, which puts the points on the same curve as headRing, stretched by
    // rx and ry.
    v.push_back({sign(c) * std::pow(std::abs(c), 20.0 / 27) * rx, sign(s) * std::pow(std::abs(s), 20.0 / 27) * ry});
  }
  return v;
}

std::vector<P3> frontSilhouetteArc(const std::vector<P3>& ring) {
  const std::size_t n = ring.size();
  if (n < 2) return ring;
  std::size_t a = 0, e = 0;
  for (std::size_t i = 1; i < n; ++i) {
    if (ring[i].x < ring[a].x) a = i;
    if (ring[i].x > ring[e].x) e = i;
  }
  // With no width there is no left or right end to walk between.
  if (a == e) return {ring[a]};
  std::vector<P3> forward, backward;
  // Both walks go from the leftmost to the rightmost point and include both, one in each direction
  // round the ring. The one with the greater mean depth is nearer the viewer; a tie goes to the
  // forward walk.
  for (std::size_t i = a;; i = (i + 1) % n) {
    forward.push_back(ring[i]);
    if (i == e) break;
  }
  for (std::size_t i = a;; i = (i + n - 1) % n) {
    backward.push_back(ring[i]);
    if (i == e) break;
  }
  auto meanDepth = [](const std::vector<P3>& v) {
    double sum = 0;
    for (const P3& p : v) sum += p.z;
    return sum / static_cast<double>(v.size());
  };
  return meanDepth(backward) > meanDepth(forward) ? backward : forward;
}

std::vector<P3> mFrontArc(const TuffetH& H, double y, double s) { return frontArc(H, y, s, false); }
std::vector<P3> mFrontArcRoll(const TuffetH& H, double y, double s) { return frontArc(H, y, s, true); }

std::vector<EyeFrame> mEyeFrames(const TuffetH& H) {
  // Unlike project, the eyes follow the full pitch.
  const double P = H.pitch - 0.12;
  std::vector<EyeFrame> frames;
  for (double sd : {-1.0, 1.0}) {
    const double a = H.yaw + 0.37 * sd;
    EyeFrame f;
    f.sd = sd;
    f.x = std::sin(a) * std::cos(P) * H.rx;
    f.y = -std::sin(P) * H.ry;
    // The floor keeps a turned eye from shrinking to nothing; hiding it is left to `visible`. At
    // yaw 1.2 and level pitch the right eye sits near 1.57 rad and is hidden, the left one stays.
    f.fx = std::max(std::cos(a), 0.18);
    f.fy = std::max(std::cos(P), 0.18);
    f.visible = std::cos(a) * std::cos(P) > 0.04;
    f.w = 0.25 * H.R;
    f.h = 0.27 * H.R;
    frames.push_back(f);
  }
  return frames;
}

std::vector<Pt> mCapClip(const TuffetH& H, double y, double s, double extraTop) {
  const std::vector<P3> arc = mFrontArc(H, y, s);
  if (arc.empty()) return {};
  std::vector<Pt> v;
  v.reserve(arc.size() + 4);
  v.push_back({arc.front().x - H.rx, arc.front().y});
  for (const P3& p : arc) v.push_back({p.x, p.y});
  v.push_back({arc.back().x + H.rx, arc.back().y});
  v.push_back({2 * H.rx, -extraTop * H.ry});
  v.push_back({-2 * H.rx, -extraTop * H.ry});
  return v;
}

double outfitOpacity(double presence, double morph) {
  const double f = (morph - 0.3) / 0.2;
  double g = 1;
  if (f >= 1) return 0;
  if (f >= 0) g = 1 - f;
  if (g <= 0.01 + 1e-9) return 0;  // 0.498 lands a hair above 0.01
  // Fades in until presence 0.4 and out between morph 0.3 and 0.5. Presence 0.2 at morph 0.4 gives
  // 0.5 * 0.5 = 0.25.
  const double o = 2.5 * presence < 1 ? g * 2.5 * presence : g;
  return o <= 0.005 ? 0 : o;
}

double outfitBack(double presence) {
  const double q = presence - 1;
  // Presence 0 gives 1 - 2.7 + 1.7 = 0. The peak is about 1.10 near presence 0.58.
  return 1 + 2.7 * q * q * q + 1.7 * q * q;
}

double rollHopProgress(double roll, double rollTurns) {
  // At least one turn is assumed, which also avoids dividing by zero. A roll of PI out of 2 turns
  // gives 0.25.
  return std::min(1.0, std::abs(roll) / (std::max(rollTurns, 1.0) * 2 * PI));
}

std::vector<CrownSample> crownSamples(const TuffetH& H, double side) {
  std::vector<CrownSample> kept;
  const double rb = headRing(0.46) * 1.06, rt = headRing(0.66) * 1.06;
  for (int i = 0; i <= 120; ++i) {
    const double phi = i / 120.0 * 2 * PI - PI;
    double whole = 0;
    // Splits the circle into eight spikes; w is 0 at a spike's middle and 1 at its edges. A
    // quarter of the way in, w is 0.5 and o about 0.33.
    const double w = std::abs(std::modf((phi + PI) / (2 * PI) * 8, &whole) - 0.5) * 2;
    const double o = std::pow(std::max(1 - w, 0.0), 1.6);
    const P3 b = mProj({rb * std::sin(phi), 0.46, rb * std::cos(phi)}, H);
    // Tips lean inwards by 8 % as they rise from 0.66 to 1.08.
    const double r = rt * (1 - 0.08 * o);
    const P3 tt = mProj({r * std::sin(phi), 0.66 + 0.42 * o, r * std::cos(phi)}, H);
    if (side > 0 ? b.z >= 0 : b.z < 0.02) kept.push_back({b, tt});
  }
  if (kept.size() < 2) return {};
  std::stable_sort(kept.begin(), kept.end(), [](const CrownSample& l, const CrownSample& r) { return l.b.x < r.b.x; });
  return kept;
}

std::vector<P3> witchBrimPts(const TuffetH& H) {
  std::vector<P3> v;
  v.reserve(121);
  for (int i = 0; i <= 120; ++i) {
    const double phi = i / 120.0 * 2 * PI - PI;
    // Three waves of 3.5 % run round the brim, and the height below drops from 0.7 at front and
    // back to 0.6 at the sides.
    const double r = (1 + 0.035 * std::sin(3 * phi + 0.6)) * 1.42;
    const double sn = std::sin(phi);
    v.push_back(mProj({r * sn, 0.7 - 0.1 * sn * sn, r * std::cos(phi)}, H));
  }
  return v;
}

}  // namespace pemma
