#pragma once
// How the machine feels to the mascot, and the small records of the mood's
// own motion: the sweat drops in flight and the nervous side-step.

namespace pemma {

/// How the mascot looks: four levels from 0 to 1 and the doze.
struct TuffetMood {
  double busy = 0;
  double hot = 0;
  double full = 0;
  double tired = 0;
  bool asleep = false;
  bool operator==(const TuffetMood&) const = default;
};

/// One sweat drop in flight; lengths in body radii from the body's rest
/// centre, y downwards.
struct MoodDrop {
  double x = 0, y = 0;
  double vx = 0, vy = 0;
  double born = 0;  ///< engine clock seconds
  double size = 0;
  double stretch = 0;
  double tint = 0;
  double alpha = 0;
  double wobble = 0;
};

/// The current nervous side-step.
struct MoodHop {
  double from = 0, to = 0;
  double start = 0;
  double duration = 0.2;
  double height = 0;
  double rest = 0;
  bool landed = true;
};

}  // namespace pemma
