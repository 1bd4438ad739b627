#pragma once
// The greeting's picture as a pure function of time: the island widens into
// a dark card, streaks fall, the sun drops out of the notch, bounces, waves,
// looks around, shows a speech bubble and settles; an interruption collapses
// it into the resting island within a third of a second. The particles come
// from a fixed sequence, so every greeting looks the same.

#include <limits>
#include <vector>

namespace pemma {

/// The resting island the greeting collapses into: width and height.
struct IslandRestingLayout {
  double w = 0, h = 0;
};

struct GreetPose {
  double size = 0;
  double x = 0, y = 0;
  double sx = 1, sy = 1;
  int eyeMode = 0;  ///< 0 open, 1 arcs bowed upwards, 2 bowed downwards
  double eyeOpen = 1;
  double lookX = 0, lookY = 0;
  double waveT = -1;
  double rays = 0;
  double rayAngle = 0;
  double bubble = 0;
  double glow = 0;
  double minis = 0;
  double warp = 1;
  double card = 0;
  double width = 0;
};

struct GWarpStreak {
  double xNorm = 0, speed = 0, len = 0, thick = 0, alpha = 0, t0 = 0;
};
struct GRingDot {
  double a = 0, j = 0, s = 0, al = 0;
};
struct GreetParticles {
  std::vector<GWarpStreak> warps;  ///< 70
  std::vector<GRingDot> ring;      ///< 90
};

/// The fixed particles, made once.
const GreetParticles& greetParticles();

/// The greeting's pose `t` seconds in.
GreetPose greetPose(double t, IslandRestingLayout layout);
/// The pose with an interruption at `tc` (infinity: none).
GreetPose greetingPose(double t, double tc, IslandRestingLayout layout);

inline constexpr double GREET_NEVER_INTERRUPTED = std::numeric_limits<double>::infinity();

}  // namespace pemma
