/*
 * Keeps a walker per actor id between frames and moves it by the time passed since the last step.
 * Each step drops walkers whose actor is gone, rebuilds the claims from the remaining goals, then
 * lets each actor's walker choose a goal, walk or rest. Choosing goes through pick, which claims
 * the place, and head_to, which lays the path; move follows it and on arrival starts the next
 * rest. Goals hold indexes into the plan, so a changed layout resets them all.
 */
#include <tarnwick_core/office/office_walk.hpp>

#include <algorithm>
#include <cmath>

#include <tarnwick_core/office/office.hpp>

namespace tarnwick_core::office_walk {
namespace {

using office_plan::Spot;

Tile approach(const FloorPlan& plan, const Goal& g) {
  if (g.kind == Goal::Kind::Spot && g.spot < plan.spots.size()) return plan.spots[g.spot].tile;
  return g.tile;
}

bool at_desk(const Goal& g) { return g.kind == Goal::Kind::Desk; }

}  // namespace

void Claims::set(const Goal& goal, bool on) {
  switch (goal.kind) {
    case Goal::Kind::Desk: return;
    case Goal::Kind::Spot:
      if (goal.spot < spots.size()) spots[goal.spot] = on;
      return;
    case Goal::Kind::Tile:
      if (on) tiles.insert(goal.tile);
      else tiles.erase(goal.tile);
      return;
  }
}

// A state of zero would stay zero forever, so the seed must not be zero.
std::uint64_t Walker::draw() {
  rng ^= rng << 13;
  rng ^= rng >> 7;
  rng ^= rng << 17;
  return rng;
}

// Tries unclaimed spots first, then unclaimed free tiles, then any free tile even if shared, and
// finally the desk. The caller releases the walker's old claim beforehand; passing it as previous
// keeps it from being chosen again straight away.
Goal Walker::pick(const FloorPlan& plan, Tile seat, Claims& claims, const std::optional<Goal>& previous) {
  const Goal desk{Goal::Kind::Desk, 0, seat};
  if (!idle) return desk;
  std::vector<Goal> candidates;
  for (std::size_t i = 0; i < plan.spots.size(); ++i) {
    Goal g{Goal::Kind::Spot, i, {}};
    if (previous == g || (i < claims.spots.size() && claims.spots[i])) continue;
    candidates.push_back(g);
  }
  if (candidates.empty()) {
    for (Tile t : plan.free) {
      Goal g{Goal::Kind::Tile, 0, t};
      if (previous == g || claims.tiles.contains(t)) continue;
      candidates.push_back(g);
    }
    if (candidates.empty())
      for (Tile t : plan.free) candidates.push_back({Goal::Kind::Tile, 0, t});
    if (candidates.empty()) return desk;
  }
  const Goal chosen = candidates[draw() % candidates.size()];
  claims.set(chosen, true);
  return chosen;
}

void Walker::stand_at_goal(const FloorPlan& plan) {
  switch (goal.kind) {
    case Goal::Kind::Desk:
      x = goal.tile.x, y = goal.tile.y, facing = 1, pose = WORKING;
      return;
    case Goal::Kind::Spot: {
      const Spot& s = plan.spots[goal.spot];
      x = s.x, y = s.y, facing = s.facing, pose = s.sit ? SEATED : STANDING;
      return;
    }
    case Goal::Kind::Tile:
      x = goal.tile.x, y = goal.tile.y, facing = 0, pose = STANDING;
      return;
  }
}

void Walker::start_rest(double now) {
  // The remainder runs from 0 to 8000 milliseconds, so 2500 gives a rest of 6.5 s. An idle walker
  // that found only its desk gets no timer.
  if (idle && !at_desk(goal)) until = now + 4.0 + double(draw() % 8001) / 1000.0;
  else until.reset();
}

void Walker::reset(const FloorPlan& plan, bool idle_now, Tile seat, Claims& claims, double now) {
  idle = idle_now;
  goal = pick(plan, seat, claims, std::nullopt);
  stand_at_goal(plan);
  path.clear();
  start_rest(now);
}

void Walker::head_to(const FloorPlan& plan, const Goal& to, double now) {
  // A walker already under way first finishes the step to its next waypoint, so it doesn't cut
  // across tiles. Otherwise it starts at the tile of its old goal, which is why goal is replaced
  // only afterwards.
  const Tile start = path.empty() ? approach(plan, goal) : path.back();
  goal = to;
  until.reset();
  auto walk = plan.path(start, approach(plan, to));
  if (!walk) {
    stand_at_goal(plan);
    path.clear();
    start_rest(now);
    return;
  }
  path.clear();
  path.reserve(walk->size() + 1);
  // Stored backwards so that move can take the next waypoint off the end; start goes on last and
  // is visited first, bringing someone seated back to the walkable tile.
  path.assign(walk->rbegin(), walk->rend());
  path.push_back(start);
  pose = WALKING;
}

namespace {

/// Walks up to `budget` tiles along the path (then to a spot's drawn place)
/// and arrives when no point is left.
void move(Walker& w, const FloorPlan& plan, float budget, double now) {
  // Budget left after a waypoint carries over to the next: 1.5 tiles cover one full step and half
  // of another.
  for (;;) {
    float tx = 0, ty = 0;
    if (!w.path.empty()) {
      tx = w.path.back().x, ty = w.path.back().y;
    } else if (w.goal.kind == Goal::Kind::Spot && (w.x != plan.spots[w.goal.spot].x || w.y != plan.spots[w.goal.spot].y)) {
      tx = plan.spots[w.goal.spot].x, ty = plan.spots[w.goal.spot].y;
    } else {
      w.stand_at_goal(plan);
      w.start_rest(now);
      return;
    }
    const float dx = tx - w.x, dy = ty - w.y;
    const float len = std::sqrt(dx * dx + dy * dy);
    // A waypoint at the current position has no direction, so the facing stays as it was.
    if (len > 0) w.facing = std::fabs(dx) > std::fabs(dy) ? (dx > 0 ? 3 : 2) : (dy > 0 ? 0 : 1);
    if (len > budget) {
      w.x += dx / len * budget;
      w.y += dy / len * budget;
      return;
    }
    w.x = tx, w.y = ty;
    if (!w.path.empty()) w.path.pop_back();
    budget -= len;
  }
}

}  // namespace

std::optional<double> Walkers::step(const FloorPlan& plan, const std::vector<Actor>& actors, double now) {
  Layout next{plan.width, plan.height, {}};
  for (const auto& room : plan.rooms) next.desks.push_back(room.desks.size());
  const double dt = last ? now - *last : 0.0;
  const bool relayout = !layout || *layout != next;
  // A gap of more than a second, or a clock that ran backwards, is not animated: walkers are put
  // at their goals.
  const bool jump = relayout || !(dt >= 0.0 && dt <= 1.0);
  layout = std::move(next);
  last = now;

  std::set<std::string> ids;
  for (const Actor& a : actors) ids.insert(a.id);
  std::erase_if(walkers, [&](const auto& entry) { return !ids.contains(entry.first); });

  Claims claims;
  claims.spots.assign(plan.spots.size(), false);
  // After a relayout the old spot indexes mean nothing, so claims start empty and fill as each
  // walker is reset.
  if (!relayout)
    for (const auto& [id, w] : walkers) claims.set(w.goal, true);

  for (const Actor& a : actors) {
    if (a.room >= plan.rooms.size() || a.desk >= plan.rooms[a.room].desks.size()) {
      walkers.erase(a.id);
      continue;
    }
    const Tile seat = plan.rooms[a.room].desks[a.desk].seat;
    auto found = walkers.find(a.id);
    if (found == walkers.end()) {
      Walker w;
      w.x = seat.x, w.y = seat.y, w.facing = 1, w.pose = WORKING;
      w.goal = {Goal::Kind::Desk, 0, seat};
      const std::uint64_t h = office::fnv1a64(a.id);
      // The same id always starts the same sequence of choices; a zero hash is replaced because
      // draw could not leave it.
      w.rng = h == 0 ? 0x9e3779b97f4a7c15ull : h;
      w.reset(plan, a.idle, seat, claims, now);
      walkers.emplace(a.id, std::move(w));
      continue;
    }
    Walker& w = found->second;
    if (relayout) {
      w.reset(plan, a.idle, seat, claims, now);
      continue;
    }
    double walk_dt = dt;
    const Goal desk{Goal::Kind::Desk, 0, seat};
    if (w.idle != a.idle) {
      claims.set(w.goal, false);
      w.idle = a.idle;
      w.head_to(plan, w.pick(plan, seat, claims, std::nullopt), now);
    } else if (!a.idle && w.goal != desk) {
      claims.set(w.goal, false);
      w.head_to(plan, desk, now);
    } else if (w.until && *w.until <= now && !jump) {
      const double ended = *w.until;
      claims.set(w.goal, false);
      const Goal previous = w.goal;
      w.head_to(plan, w.pick(plan, seat, claims, previous), now);
      // Only the time since the rest ended is walked. If it ended at 10.0 and now is 10.2, that is
      // 0.2 s or 0.6 tiles, even when the frame took longer.
      walk_dt = std::min(now - ended, dt);
    }
    if (jump) {
      if (w.pose == WALKING || (w.until && *w.until <= now)) {
        w.path.clear();
        w.stand_at_goal(plan);
        w.start_rest(now);
      }
    } else if (w.pose == WALKING) {
      move(w, plan, WALK_SPEED * float(walk_dt), now);
    }
  }

  std::optional<double> delay;
  for (const auto& [id, w] : walkers) {
    if (w.pose == WALKING) return WALK_FRAME;
    if (w.until) delay = std::min(delay.value_or(INFINITY), std::max(*w.until - now, 0.0));
  }
  return delay;
}

}  // namespace tarnwick_core::office_walk
