/*
 * Computes the length of the auto-close line from the time left; countdownTick() stores each new
 * length, and countdownWidthAt() interpolates between ticks for drawing.
 */
#include "CountdownBar.hpp"

#include <algorithm>

namespace pemma {

double countdownWindow(double interval) { return std::min(0.6 * interval, 10.0); }

float countdownTarget(double interval, double lastActivity, double now) {
  const double window = countdownWindow(interval);
  const double remaining = interval - (now - lastActivity);
  if (!(remaining < window) || window <= 0) return 0;
  // With a 10 s interval the window is 6 s; 7 s after the last activity 3 s remain, so the length
  // is 3 / 6 * 160 = 80.
  return float(std::max(remaining / window * COUNTDOWN_LENGTH, 0.0));
}

bool countdownTick(CountdownBar& bar, IslandMode mode, bool pinned, double interval, double lastActivity, double now) {
  if (mode != IslandMode::expanded || pinned) {
    if (bar.barWidth == 0 && !bar.shrinking) return false;
    countdownClear(bar);
    return true;
  }
  const float target = countdownTarget(interval, lastActivity, now);
  if (bar.barWidth > target && bar.barWidth - target < COUNTDOWN_JUMP) {
    // The new shrink starts from the length drawn now, not the old target, so a tick that comes
    // early causes no jump.
    bar = CountdownBar{target, countdownWidthAt(bar, now), now, true};
    return true;
  }
  if (bar.barWidth == target) return false;
  bar = CountdownBar{target, target, now, false};
  return true;
}

void countdownClear(CountdownBar& bar) { bar = CountdownBar{}; }

float countdownWidthAt(const CountdownBar& bar, double now) {
  if (!countdownMoving(bar, now)) return bar.barWidth;
  const double t = std::max(now - bar.since, 0.0) / COUNTDOWN_TICK;
  return bar.from + (bar.barWidth - bar.from) * float(t);
}

bool countdownMoving(const CountdownBar& bar, double now) { return bar.shrinking && now - bar.since < COUNTDOWN_TICK; }

}  // namespace pemma
