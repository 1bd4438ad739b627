// The engine's side of the mood: the shown levels ease towards the machine's
// target, and turn into nervous hops and glances, sweat drops, a fuller
// body, droopy eyes, yawns and dozing. Minis have no mood.

#include <cmath>
#include <numbers>

#include "BotEngine.hpp"

namespace pemma {

namespace {

constexpr std::size_t MAX_DROPS = 28;

// Outside these states updateMood aims busy, hot and full at 0, so the levels fade out instead of
// jumping.
bool letsMoodThrough(BotState s) {
  return s == BotState::idle || s == BotState::working || s == BotState::thinking || s == BotState::searching ||
         s == BotState::finished;
}

bool letsTiredThrough(BotState s) { return s == BotState::idle || s == BotState::finished; }

}  // namespace

// updateStress adds its shift and lift straight into ox and oy, so they have to be taken off
// before it runs again. Otherwise the old amount would be overwritten and stay in the position.
// Zeroing the record makes a second call harmless.
void BotEngine::undoMoodOffsets() {
  if (moodShiftApplied != 0) {
    ox -= moodShiftApplied;
    moodShiftApplied = 0;
  }
  if (moodLiftApplied != 0) {
    oy -= moodLiftApplied;
    moodLiftApplied = 0;
  }
}

void BotEngine::updateMood(double dt, double t) {
  if (isMini) return;
  const bool through = letsMoodThrough(state);
  // The step depends on dt, so the pace is the same at any frame rate: half the gap closes in 0.5
  // s. One step of 0.5 gives k = 0.5, and two steps of 0.25 leave 0.707 * 0.707 = 0.5 of the gap.
  const double k = 1 - std::pow(2.0, -2 * dt);
  moodBusy += ((through ? moodTarget.busy : 0) - moodBusy) * k;
  moodHot += ((through ? moodTarget.hot : 0) - moodHot) * k;
  moodFull += ((through ? moodTarget.full : 0) - moodFull) * k;
  moodTired += ((letsTiredThrough(state) ? moodTarget.tired : 0) - moodTired) * k;

  // Runs after the easing because it reads moodBusy, and before the doze step, whose gaze target
  // must win over the nervous glances.
  updateStress(t);

  if (moodFull > 0.02) {
    tgSy *= 1 - 0.035 * moodFull;
    tgSx *= 1 + 0.07 * moodFull;
  }

  // Busy is tested before hot and drips faster. The last branch sets the timer too, so a rising
  // level is noticed within about 0.3 s.
  if (t > nextMoodDrop) {
    if (moodBusy > 0.4) {
      throwDrop(t);
      if (chance(0.35)) throwDrop(t);
      nextMoodDrop = t + uniform(0.18, 0.4);
    } else if (moodHot > 0.6) {
      throwDrop(t);
      nextMoodDrop = t + uniform(0.6, 1.1);
    } else {
      nextMoodDrop = t + 0.3;
    }
  }

  // A drop's height after a seconds is y + vy * a + 3 * a * a. Thrown from -0.4 at -2, it passes
  // 1.05 after about 1.1 s; the 1.6 s limit is the upper bound.
  std::erase_if(moodDrops, [t](const MoodDrop& d) {
    double a = t - d.born;
    return a > 1.6 || d.y + d.vy * a + 3 * a * a > 1.05;
  });

  // Dozing follows the target directly, without easing, and rules out the tired branch.
  const bool dozing = moodTarget.asleep && (state == BotState::idle || state == BotState::finished);
  const bool tired = !dozing && moodTired > 0.5;
  auto dozeStep = [&] {
    tgYaw = 0;
    tgPitch = -0.14;
    if (t > nextMoodYawn) {
      emit(Particle::ParticleType::z, 1);
      nextMoodYawn = t + 1.6;
    }
  };
  auto tiredStep = [&] {
    tgPitch -= 0.06 * moodTired;
    if (t > nextMoodYawn) {
      // A timer still at 0 is only set, so the mascot does not yawn the moment it first gets
      // tired. Dozing uses the same timer for its z particles.
      if (nextMoodYawn != 0) triggerEmote(BotEmote::yawn, 1.8);
      nextMoodYawn = t + 24 + uniform(0, 12);
    }
  };
  // Eye shapes other than tired and closed belong to something else and are left alone.
  const bool moodEyes = !eyeOverride || *eyeOverride == EyeShape::tired || *eyeOverride == EyeShape::closed;
  if (dozing) {
    if (moodEyes) {
      eyeOverride = EyeShape::closed;
      eyeOverrideUntil = t + 0.4;
    }
    dozeStep();
  } else if (tired) {
    if (moodEyes) {
      eyeOverride = EyeShape::tired;
      eyeOverrideUntil = t + 0.4;
    }
    tiredStep();
  }
}

void BotEngine::updateStress(double t) {
  const double b = moodBusy;
  // A calm mascot still goes on until its last hop has brought it back to the centre and landed.
  if (b <= 0.02 && std::abs(hop.to) <= 0.005 && hop.landed) {
    stressTremble = {0, 0};
    return;
  }
  if (hop.duration <= 0 || (t - hop.start) / hop.duration >= 1) {
    if (!hop.landed) {
      hop.landed = true;
      animate("sy", {{0.86, 60, easeOutCubic}, {1.0, 140, easeOutCubic}});
      animate("sx", {{1.1, 60, easeOutCubic}, {1.0, 140, easeOutCubic}});
    }
    if (t > hop.start + hop.duration + hop.rest) {
      const double old = hop.to;
      if (b > 0.3) {
        // Redrawn until it is at least 0.12 from the old spot, so that the step can be seen.
        double to = uniform(-0.28, 0.28);
        while (std::abs(to - old) < 0.12) to = uniform(-0.28, 0.28);
        hop.to = to;
        hop.duration = uniform(0.22, 0.4);
        hop.height = uniform(0.07, 0.18);
      } else {
        // Once calm, the next hop is a low one back to the centre.
        hop.to = 0;
        hop.duration = uniform(0.22, 0.4);
        hop.height = 0.05;
      }
      hop.from = old;
      hop.start = t;
      hop.rest = uniform(0.1, 0.55);
      hop.landed = false;
    }
  }
  // Computed again because a new hop may just have begun. Between hops p stays 1, which holds the
  // body at hop.to.
  double p = hop.duration > 0 ? (t - hop.start) / hop.duration : 1;
  if (hop.duration <= 0 || p >= 1) p = 1;
  // Eases in and out: p = 0.25 gives 0.125, 0.5 gives 0.5 and 0.75 gives 0.875.
  const double e = p < 0.5 ? 2 * p * p : 1 - (2 - 2 * p) * (2 - 2 * p) / 2;
  const double arc = std::sin(p * std::numbers::pi);
  const double lift = hop.landed ? 0 : hop.height * arc;
  const double s = std::min(1.4 * b, 1.0);
  const double lean = hop.to >= hop.from ? 0.12 : -0.12;
  if (!isLocked("ox")) {
    // The exact amount is kept for undoMoodOffsets to subtract.
    moodShiftApplied = (hop.from + e * (hop.to - hop.from)) * s;
    ox += moodShiftApplied;
  }
  if (!isLocked("oy")) {
    // Negative because y grows downwards.
    moodLiftApplied = -lift * s;
    oy += moodLiftApplied;
  }
  if (!hop.landed) tgTilt += arc * lean * s;

  if (b > 0.3) {
    if (t > nextStressLook) {
      // Three times in ten the glance flips to the other side at 80 % of its width: 0.5 becomes
      // -0.4.
      stressLook.x = chance(0.3) ? -0.8 * stressLook.x : uniform(-0.85, 0.85);
      stressLook.y = uniform(-0.3, 0.18);
      nextStressLook = t + uniform(0.16, 0.45);
    }
    tgYaw = stressLook.x;
    tgPitch = stressLook.y;
    if (!isLocked("yaw")) yaw += (tgYaw - yaw) * 0.2 * s;
    if (!isLocked("pitch")) pitch += (tgPitch - pitch) * 0.2 * s;
    if (t > nextNervousBlink) {
      if (nextNervousBlink != 0 && !isLocked("open")) {
        if (chance(0.3))
          animate("open", {{0.06, 60, easeInOutCubic}, {1.0, 90, easeOutCubic}, {0.06, 60, easeInOutCubic},
                           {1.0, 120, easeOutCubic}});
        else
          animate("open", {{0.06, 70, easeInOutCubic}, {1.0, 130, easeOutCubic}});
      }
      nextNervousBlink = t + uniform(1.0, 2.4);
    }
  }

  const double m = 1.3 * b;
  if (m <= 0.01) {
    stressTremble = {0, 0};
  } else {
    const double s2 = std::min(m, 1.0);
    // The two unequal frequencies keep the shaking from tracing one fixed loop.
    stressTremble = {s2 * 0.012 * std::sin(63 * t), s2 * 0.01 * std::cos(51 * t)};
  }
}

void BotEngine::throwDrop(double t) {
  const double side = chance(0.5) ? -1 : 1;
  const bool small = chance(0.3);
  MoodDrop d;
  d.x = ox + side * uniform(0.92, 1.05);
  d.y = oy + uniform(-0.5, -0.25);
  d.vx = side * uniform(0.5, 1.0);
  d.vy = -uniform(1.5, 2.4);
  d.born = t;
  d.size = small ? uniform(0.09, 0.13) : uniform(0.15, 0.26);
  d.stretch = small ? uniform(0.75, 0.95) : uniform(1.0, 1.55);
  d.tint = uniform(0, 1);
  d.alpha = uniform(0.7, 1.0);
  d.wobble = uniform(0, 2 * std::numbers::pi);
  // New drops go to the end, so the first is the oldest.
  if (moodDrops.size() >= MAX_DROPS) moodDrops.erase(moodDrops.begin());
  moodDrops.push_back(d);
}

}  // namespace pemma
