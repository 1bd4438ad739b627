/*
 * Finds where speech starts and ends by comparing each frame's power with a noise estimate that it
 * keeps adjusting. A frame passes through calibration first, then through either the active or the
 * idle branch, and each branch moves the noise at its own weight. Limits are counted in frames, so
 * setFrameRate must follow the real buffer rate.
 */
#include "EnergyVAD.hpp"

#include <algorithm>
#include <cmath>

namespace pemma {

namespace {

constexpr double kBaseRate = 43;
constexpr double kStartFactor = 8;  // a segment starts above 8× the noise
constexpr double kQuietFactor = 2;  // inside one, a frame below 2× is quiet

int scaledLimit(double base, double scale) {
  return std::max(1, static_cast<int>(std::lround(base * scale)));
}

void follow(double& noise, double power, double weight) { noise = weight * power + (1 - weight) * noise; }

}  // namespace

void EnergyVAD::setFrameRate(double framesPerSecond) {
  // Written as a negation so that NaN is refused too.
  if (!(framesPerSecond > 1)) return;
  frameRate = framesPerSecond;
  const double s = framesPerSecond / kBaseRate;
  calibLimit = scaledLimit(22, s);
  silenceLimit = scaledLimit(35, s);
  activeLimit = scaledLimit(1300, s);
  // Keeps the decay per second: at 86 frames a second s is 2, the weight about 0.078, and two
  // frames together again keep 0.85 of the old noise.
  kCalib = 1 - std::pow(0.85, 1 / s);
  kIdle = 1 - std::pow(0.995, 1 / s);
  kSilent = 1 - std::pow(0.999, 1 / s);
}

EnergyVAD::Event EnergyVAD::feed(double power) {
  if (calibCount < calibLimit) {
    ++calibCount;
    follow(noisePower, power, kCalib);
    return Event::none;
  }
  if (isActive) {
    ++activeCount;
    segmentPowerSum += power;
    ++segmentPowerCount;
    if (activeCount >= activeLimit) {
      // A segment this long is taken as the new background: its mean becomes the noise, so a
      // steady sound does not start another segment at once.
      if (segmentPowerCount > 0) noisePower = segmentPowerSum / segmentPowerCount;
      abandonSegment();
      return Event::voiceEnd;
    }
    if (power < kQuietFactor * noisePower) {
      ++silentCount;
      follow(noisePower, power, kSilent);
      if (silentCount >= silenceLimit) {
        isActive = false;
        silentCount = 0;
        activeCount = 0;
        return Event::voiceEnd;
      }
      return Event::none;
    }
    silentCount = 0;
    return Event::none;
  }
  // The noise moves before the test, so with kIdle at 0.005 a frame really needs about 8.3 times
  // the previous noise to start a segment.
  follow(noisePower, power, kIdle);
  if (power > kStartFactor * noisePower) {
    isActive = true;
    silentCount = 0;
    activeCount = 0;
    segmentPowerSum = power;
    segmentPowerCount = 1;
    return Event::voiceStart;
  }
  return Event::none;
}

void EnergyVAD::abandonSegment() {
  isActive = false;
  silentCount = 0;
  activeCount = 0;
  segmentPowerSum = 0;
  segmentPowerCount = 0;
}

}  // namespace pemma
