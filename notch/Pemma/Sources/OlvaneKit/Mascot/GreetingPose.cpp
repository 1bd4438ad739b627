/*
 * Turns a time in seconds into one drawable pose by evaluating easing curves over fixed time
 * windows. greetPose computes the uninterrupted timeline; greetingPose either passes it through or
 * freezes it at the interruption and blends it towards the resting island. No pose is carried from
 * one call to the next, so poses can be asked for in any order; only the particle set is kept.
 */
#include "GreetingPose.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pemma {

namespace {

constexpr double PI = std::numbers::pi;

struct Curves {
  double t;
  // Progress through the window that starts at t0 and lasts d: 0 before it, 1 after it, so curves
  // hold their end values. d must not be 0.
  double u(double t0, double d) const { return std::clamp((t - t0) / d, 0.0, 1.0); }
  static double inCubic(double u) { return u * u * u; }
  static double outCubic(double u) { return 1 - (1 - u) * (1 - u) * (1 - u); }
  static double inOutCubic(double u) {
    if (u < 0.5) return 4 * u * u * u;
    const double v = 2 - 2 * u;
    return 1 - v * v * v / 2;
  }
  // Overshoots to about 1.1 before settling at 1, so the size aimed at 58 in greetPose briefly
  // reaches about 63.
  static double outBack(double u) {
    const double v = u - 1;
    return 1 + 2.70158 * v * v * v + 1.70158 * v * v;
  }
  double pulse(double t0, double d) const { return (t0 <= t && t < t0 + d) ? std::sin(PI * u(t0, d)) : 0; }
  double blink(double t0) const { return (t0 < t && t < t0 + 0.12) ? 1 - 0.94 * std::sin(PI * (t - t0) / 0.12) : 1; }
};

}  // namespace

const GreetParticles& greetParticles() {
  static const GreetParticles particles = [] {
    GreetParticles p;
    auto sequence = [](unsigned long long state) {
      return [state]() mutable {
        // The modulus 2^31 keeps the result within 0 to 1; seed 7 first gives 1282168116, about
        // 0.597. Each call advances the state, so reordering the draws below changes the
        // particles.
        state = (1103515245ULL * state + 12345ULL) % 2147483648ULL;
        return static_cast<double>(state) / 2147483647.0;
      };
    };
    auto z = sequence(7);
    for (int i = 0; i < 70; ++i) {
      GWarpStreak s;
      s.xNorm = z();
      s.speed = 400 + 300 * z();
      s.len = 6 + 16 * z();
      s.thick = 1 + 0.5 * z();
      s.alpha = 0.25 + 0.55 * z();
      s.t0 = 0.35 * z();
      p.warps.push_back(s);
    }
    auto r = sequence(1712082947);
    for (int i = 0; i < 90; ++i) {
      GRingDot d;
      d.a = 2 * PI * r();
      d.j = 0.22 * (r() - 0.5);
      d.s = 0.7 + 0.9 * r();
      d.al = 0.45 + 0.55 * r();
      p.ring.push_back(d);
    }
    return p;
  }();
  return particles;
}

GreetPose greetPose(double t, IslandRestingLayout L) {
  const Curves c{t};
  using C = Curves;
  GreetPose p;
  p.size = t < 0.2 ? 0 : 8.7 + 49.3 * C::outBack(c.u(0.2, 0.4));

  // Each branch starts where the one before ended (320 - 9.28 = 310.72, then 310.72 - 16.82 =
  // 293.9). Changing one amplitude means changing the next base too, or x jumps.
  if (t < 0.85) p.x = 320;
  else if (t < 1.2) p.x = 320 - 9.28 * C::inOutCubic(c.u(0.85, 0.35));
  else if (t < 1.3) p.x = 310.72 - 16.82 * C::inCubic(c.u(1.2, 0.1));
  else if (t < 1.45) p.x = 293.9 - 6.96 * C::inOutCubic(c.u(1.3, 0.15));
  else if (t < 2.4) p.x = 286.94 - 16.24 * C::inOutCubic(c.u(1.45, 0.95));
  else if (t < 2.85) p.x = 270.7;
  else p.x = 270.7 + 49.3 * C::inOutCubic(c.u(2.85, 0.6));

  const double h = L.h;
  if (t < 0.2) p.y = h / 2;
  else if (t < 0.6) p.y = h / 2 + (96.96 - h / 2) * C::inCubic(c.u(0.2, 0.4));
  else if (t < 0.73) p.y = 96.96 - 15.66 * C::outCubic(c.u(0.6, 0.13));
  else if (t < 0.9) p.y = 81.3 + 8.7 * C::inOutCubic(c.u(0.73, 0.17));
  else if (t < 1.2) p.y = 90;
  else if (t < 1.3) p.y = 90 + 20.88 * C::inCubic(c.u(1.2, 0.1));
  else if (t < 1.45) p.y = 110.88 - 26.68 * C::outCubic(c.u(1.3, 0.15));
  else if (t < 1.6) p.y = 84.2 + 5.8 * C::inOutCubic(c.u(1.45, 0.15));
  else if (t < 2.4) p.y = 90;
  else if (t < 2.7) p.y = 90 + 17.4 * C::inOutCubic(c.u(2.4, 0.3));
  else if (t < 2.85) p.y = 107.4;
  else p.y = 107.4 - 17.4 * C::inOutCubic(c.u(2.85, 0.6));
  // Five full swings in one second, so the offset is back at 0 when the window closes; the 0.08 s
  // ramp softens the start.
  if (t >= 1.45 && t < 2.45) p.y += 1.16 * std::sin(10 * PI * (t - 1.45)) * c.u(1.45, 0.08);

  const double p1 = c.pulse(0.52, 0.16), p2 = c.pulse(0.62, 0.22), p3 = c.pulse(1.18, 0.24), p4 = c.pulse(1.3, 0.16),
               p5 = c.pulse(3.7, 0.12);
  double q = 0;
  if (t >= 2.38 && t < 2.7) q = C::inOutCubic(c.u(2.38, 0.32));
  else if (t >= 2.7 && t < 2.85) q = 1 - C::inOutCubic(c.u(2.7, 0.15));
  p.sx = 1 + 0.14 * p1 - 0.1 * p2 + 0.12 * p3 - 0.18 * p4 + 0.18 * q + 0.08 * p5;
  p.sy = 1 - 0.14 * p1 + 0.18 * p2 - 0.12 * p3 + 0.25 * p4 - 0.14 * q - 0.07 * p5;

  p.eyeMode = (t >= 0.55 && t < 0.8) ? 1 : (t >= 2.4 && t < 2.7) ? 2 : 0;
  p.eyeOpen = std::min({c.blink(1.95), c.blink(3.05), c.blink(3.7)});

  if (t < 1.45) p.lookX = p.lookY = 0;
  else if (t < 2.4) p.lookX = 0.55, p.lookY = -0.45;
  else if (t < 2.85) p.lookX = -0.3, p.lookY = 0.6;
  else if (t < 3.45) p.lookX = 0.3, p.lookY = 0.6;
  else {
    const double k = 1 - C::inOutCubic(c.u(3.45, 0.35));
    p.lookX = 0.3 * k;
    p.lookY = 0.6 * k;
  }
  p.waveT = (t >= 1.45 && t < 2.45) ? t - 1.45 : -1;
  p.rays = t < 1.3 ? 0.35 * c.u(0.2, 0.4) : 0.35 + 0.65 * C::outBack(c.u(1.3, 0.18));
  p.rayAngle = PI / 2 * C::inOutCubic(c.u(1.45, 1.25));
  p.bubble = C::outBack(c.u(2.72, 0.28));
  p.glow = C::outCubic(c.u(0.3, 0.4));
  p.minis = 0;
  p.warp = 1;
  p.card = c.u(0.18, 0.27);
  const double a = c.u(0, 0.5);
  const double g = std::sin(PI * a / 2) + 0.04 * a * std::sin(PI * a);
  p.width = (L.w - 160) + (640 - (L.w - 160)) * g;
  return p;
}

GreetPose greetingPose(double t, double tc, IslandRestingLayout L) {
  // An infinite tc takes this branch for any finite t. The timeline's last movement ends at 3.82
  // s, so the 14.6 cap cuts nothing off.
  if (t < tc) return greetPose(std::min(t, 14.6), L);
  // The frozen pose is rebuilt on each call, so the blends below start from the same values and
  // cannot accumulate.
  GreetPose p = greetPose(std::min(tc, 14.6), L);
  const Curves c{t};
  const double e = Curves::inOutCubic(c.u(tc, 0.34)), d = t - tc;
  auto blend = [e](double& v, double to) { v += (to - v) * e; };
  blend(p.size, 0.85 * std::clamp(L.h - 6, 0.0, 20.0));
  blend(p.x, 360 - L.w / 2);
  blend(p.y, L.h / 2);
  blend(p.sx, 1);
  blend(p.sy, 1);
  p.eyeMode = 0;
  p.eyeOpen = (0.14 < d && d < 0.26) ? 1 - 0.94 * std::sin(PI * (d - 0.14) / 0.12) : 1;
  p.lookX *= 1 - e;
  p.lookY *= 1 - e;
  blend(p.rays, 1);
  blend(p.glow, 0.6);
  blend(p.bubble, 1);
  // Runs from 0.24 to 0.42 s after the interruption, so it ends later than the 0.34 s blend.
  p.minis = Curves::outBack(c.u(tc + 0.24, 0.18));
  p.warp = 1 - std::clamp(d / 0.2, 0.0, 1.0);
  p.card *= 1 - std::clamp(d / 0.18, 0.0, 1.0);
  blend(p.width, L.w);
  return p;
}

}  // namespace pemma
