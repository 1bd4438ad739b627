#pragma once
// The thin white line at the open island's bottom edge that shows the time
// left before the island closes by itself: drawn only in the last part of
// that time, 160 points long when that part begins and nothing when the time
// runs out; none while the island is pinned open or not open. A 10 Hz timer
// of its owner ticks it while the island is open.

#include <OlvaneKit/Island/IslandModel.hpp>

namespace pemma {

/// The bar's length when the last part of the time begins.
inline constexpr float COUNTDOWN_LENGTH = 160;
inline constexpr float COUNTDOWN_THICKNESS = 2;
/// The timer's period and tolerance, in seconds.
inline constexpr double COUNTDOWN_TICK = 0.1;
inline constexpr double COUNTDOWN_TOLERANCE = 0.02;
/// A normal tick's shrink animates over one tick; a drop this large jumps.
inline constexpr float COUNTDOWN_JUMP = 40;

/// The last part of an auto-close `interval` in which the bar shows: six
/// tenths of it, at most 10 s.
double countdownWindow(double interval);

/// The bar's length `now` for an island opened at `lastActivity` that closes
/// after `interval` seconds: 0 before the last part, then shrinking from 160
/// to 0.
float countdownTarget(double interval, double lastActivity, double now);

struct CountdownBar {
  float barWidth = 0;   ///< the length the last tick set
  float from = 0;       ///< where the running shrink started
  double since = 0;     ///< when it started
  bool shrinking = false;
  bool operator==(const CountdownBar&) const = default;
};

/// One tick at `now`: 0 while not open or pinned; else the length the time
/// left gives, shrinking smoothly over the tick, or set at once after new
/// activity or a drop of 40 points or more. True when the length changed.
bool countdownTick(CountdownBar& bar, IslandMode mode, bool pinned, double interval, double lastActivity, double now);

/// The timer stopped: the bar is cleared at once.
void countdownClear(CountdownBar& bar);

/// The length drawn at `now`, with a running shrink.
float countdownWidthAt(const CountdownBar& bar, double now);

/// True while a shrink runs at `now`.
bool countdownMoving(const CountdownBar& bar, double now);

}  // namespace pemma
