#pragma once
// The office's walking people: a walker per session sits at its desk while
// its agent works, walks to a free lounge place when the turn is over, rests
// there 4 to 12 seconds and moves on, and walks back when the agent works
// again. Stepped by the caller's clock once per drawn frame; no clock or
// thread of its own.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <tarnwick_core/office/office_plan.hpp>

namespace tarnwick_core::office_walk {

using office_plan::FloorPlan;
using office_plan::Tile;

/// One person of the office, rebuilt each frame.
struct Actor {
  std::string id;         ///< the session id
  std::size_t room = 0;   ///< index into the plan's rooms
  std::size_t desk = 0;   ///< index into that room's desks
  bool idle = false;      ///< the agent has finished its turn
  bool operator==(const Actor&) const = default;
};

/// Where a walker is heading or staying.
struct Goal {
  enum class Kind : std::uint8_t { Desk, Spot, Tile };
  Kind kind = Kind::Desk;
  std::size_t spot = 0;  ///< Spot: index into the plan's spots
  Tile tile;             ///< Desk: the seat; Tile: the free tile
  bool operator==(const Goal&) const = default;
};

/// The lounge places taken, rebuilt in every step.
struct Claims {
  std::vector<bool> spots;
  std::set<Tile> tiles;
  /// Takes (`on`) or frees a goal; a desk, or a spot index out of range, is ignored.
  void set(const Goal& goal, bool on);
};

/// Poses.
enum Pose : std::uint8_t { STANDING = 0, SEATED = 1, WALKING = 2, WORKING = 3 };

struct Walker {
  std::optional<double> until;  ///< end of the current rest, on the caller's clock
  std::vector<Tile> path;       ///< remaining waypoints, the next one last
  Goal goal;
  float x = 0, y = 0;           ///< position in tiles
  std::uint64_t rng = 0;        ///< xorshift state
  bool idle = false;
  std::uint8_t facing = 1;      ///< 0 down, 1 up, 2 left, 3 right
  std::uint8_t pose = WORKING;
  bool operator==(const Walker&) const = default;

  /// The next 64-bit xorshift number.
  std::uint64_t draw();
  /// The next goal (the desk when not idle), claimed; `previous` is avoided
  /// while another place is free.
  Goal pick(const FloorPlan& plan, Tile seat, Claims& claims, const std::optional<Goal>& previous);
  /// Sets the idle flag, picks a goal and stands there at once.
  void reset(const FloorPlan& plan, bool idle_now, Tile seat, Claims& claims, double now);
  /// Starts walking to `to` (placed there at once when no walk exists).
  void head_to(const FloorPlan& plan, const Goal& to, double now);
  /// Takes the goal's standing position, facing and pose.
  void stand_at_goal(const FloorPlan& plan);
  /// A rest of 4 to 12 s from `now` when idle away from the desk.
  void start_rest(double now);
};

/// The plan the walkers were laid out for.
struct Layout {
  std::uint16_t width = 0, height = 0;
  std::vector<std::uint64_t> desks;
  bool operator==(const Layout&) const = default;
};

struct Walkers {
  std::optional<double> last;
  std::optional<Layout> layout;
  std::map<std::string, Walker> walkers;

  /// Moves everyone to `now` (seconds); the delay after which the scene
  /// moves again: 0.033 s while anyone walks, else the shortest rest left;
  /// none when nobody walks or rests.
  std::optional<double> step(const FloorPlan& plan, const std::vector<Actor>& actors, double now);
};

/// Seconds between frames while someone walks.
inline constexpr double WALK_FRAME = 0.033;
/// Tiles a person covers per second.
inline constexpr float WALK_SPEED = 3.0f;

}  // namespace tarnwick_core::office_walk
