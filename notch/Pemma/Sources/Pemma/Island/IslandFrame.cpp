/*
 * Works out the island's drawn size and radii at a given time while they move toward the frame
 * asked for. followFrame picks the kind of motion, moveFrame records it in the container, and
 * drawnFrame computes the frame from that record. drawnFrame also advances the springs that
 * frameMoving inspects, so it has to be called first, and all calls must take their times from one
 * clock.
 */
#include "IslandFrame.hpp"

#include <algorithm>

#include "IslandContent.hpp"

namespace pemma {

namespace motion = platform::window::motion;

namespace {

// A spring settles within a tenth of a point.
constexpr float SETTLE = 0.1f;

int modeOrder(IslandMode mode) {
  switch (mode) {
    case IslandMode::hidden: return 0;
    case IslandMode::compact: return 1;
    case IslandMode::expanded: return 2;
  }
  return 0;
}

// The order width, height, corner radius, top radius is shared with frameOf and the container's
// springs; all three must change together.
std::array<double, 4> values(const IslandFrame& f) { return {f.width, f.height, f.cornerRadius, f.topRadius}; }

IslandFrame frameOf(const std::array<double, 4>& v) { return {v[0], v[1], v[2], v[3]}; }

double easedAt(const IslandContainer& c, double now) {
  // With a length of 0.34 s, a reading 0.17 s after the start gives t = 0.5.
  const double t = now <= c.since ? 0 : (now - c.since) / CLOSE_EASE_SECONDS;
  return motion::timing_curve(t, 0.45, 0, 0.2, 1);
}

}  // namespace

double islandCornerRadius(IslandMode mode, IslandPlacement placement) {
  if (mode == IslandMode::expanded) return 22;
  return placement == IslandPlacement::notch ? 14 : 18;
}

double islandTopRadius(IslandMode mode, IslandPlacement placement) {
  return placement == IslandPlacement::notch ? 0 : islandCornerRadius(mode, placement);
}

IslandMotion modeMotion(IslandMode from, IslandMode to) {
  return modeOrder(to) < modeOrder(from) ? IslandMotion::closeEase : IslandMotion::openSpring;
}

void followFrame(IslandContainer& c, const IslandFrame& target, IslandMode mode, bool jump, double now) {
  // A repeated request must leave the motion alone: going on would replace a closing ease under
  // way with a spring.
  if (c.target && *c.target == target && c.mode == mode && !jump) return;
  IslandMotion next = IslandMotion::openSpring;
  if (!c.target || jump) next = IslandMotion::jump;
  else if (mode != c.mode) next = modeMotion(c.mode, mode);
  moveFrame(c, target, mode, next, now);
}

void moveFrame(IslandContainer& c, const IslandFrame& target, IslandMode mode, IslandMotion next, double now) {
  if (!c.target || motion::REDUCED.load()) next = IslandMotion::jump;
  // Read before the container is overwritten, because it depends on the old target, motion and
  // start time.
  const IslandFrame drawn = drawnFrame(c, now);
  if (next == IslandMotion::openSpring) {
    // A spring already on its way keeps its speed; one that starts after
    // the ease starts at rest from where the ease had got to.
    const auto at = values(drawn);
    // Only drawing in spring motion advances the springs, so after an ease or a jump they hold old
    // values and are set to the drawn frame here.
    for (std::size_t i = 0; i < 4; ++i) {
      if (c.motion != IslandMotion::openSpring) c.springs[i].velocity = 0;
      c.springs[i].value = float(at[i]);
      c.springs[i].time = now;
    }
  }
  c.from = drawn;
  c.since = now;
  c.motion = next;
  c.target = target;
  c.mode = mode;
}

IslandFrame drawnFrame(IslandContainer& c, double now) {
  if (!c.target) return {};
  switch (c.motion) {
    case IslandMotion::jump: return *c.target;
    case IslandMotion::closeEase: {
      const double p = easedAt(c, now);
      const auto a = values(c.from), b = values(*c.target);
      std::array<double, 4> v{};
      // A width going from 640 to 200 is 530 at p = 0.25.
      for (std::size_t i = 0; i < 4; ++i) v[i] = a[i] + (b[i] - a[i]) * p;
      return frameOf(v);
    }
    case IslandMotion::openSpring: {
      const auto b = values(*c.target);
      std::array<double, 4> v{};
      for (std::size_t i = 0; i < 4; ++i)
        v[i] = springTo(c.springs[i], float(b[i]), OPEN_SPRING_RESPONSE, SETTLE, OPEN_SPRING_DAMPING, now);
      return frameOf(v);
    }
  }
  return *c.target;
}

bool frameMoving(const IslandContainer& c, double now) {
  if (!c.target) return false;
  switch (c.motion) {
    case IslandMotion::jump: return false;
    case IslandMotion::closeEase: return now < c.since + CLOSE_EASE_SECONDS;
    case IslandMotion::openSpring: {
      const auto b = values(*c.target);
      // One unsettled value is enough to keep the whole frame moving.
      for (std::size_t i = 0; i < 4; ++i)
        if (springMoving(c.springs[i], b[i])) return true;
      return false;
    }
  }
  return false;
}

}  // namespace pemma
