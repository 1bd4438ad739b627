#pragma once
// The office world's floor plan: one walled room per project with a desk per
// session, corridors between the rows of rooms and a shared lounge at the
// bottom, laid out as a grid of tiles; and the shortest walk between tiles.
// A pure function of the desk counts and a width budget.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarnwick_core::office_plan {

/// A tile position; x grows right, y towards the viewer.
struct Tile {
  std::uint16_t x = 0, y = 0;
  bool operator==(const Tile&) const = default;
  auto operator<=>(const Tile&) const = default;
};

/// A rectangle of tiles, enumerated row by row.
struct TileRect {
  std::uint16_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const TileRect&) const = default;
};

/// Furniture kinds; the numbers index the props of the art.
enum DecorKind : std::uint8_t {
  BOOKSHELF = 0, WALL_CLOCK, PAINTING, WINDOW, PLANT, TREE, SOFA_FRONT, SOFA_BACK, SOFA_LEFT, SOFA_RIGHT,
  CABINET, COUNTER, COOLER, BIN, DECOR_KINDS
};

/// One piece of furniture at its top-left tile.
struct Decor {
  std::uint16_t x = 0, y = 0;
  std::uint8_t kind = 0;
  bool operator==(const Decor&) const = default;
};

/// The tiles a kind stands on, (width, height).
struct Footprint {
  std::uint16_t w = 1, h = 1;
};
Footprint footprint(std::uint8_t kind);

/// A place in the lounge to sit or stand.
struct Spot {
  float x = 0, y = 0;     ///< where the person is drawn, in tiles
  Tile tile;              ///< the walkable tile it is reached from
  std::uint8_t facing = 0;  ///< 0 down, 1 up, 2 left, 3 right
  std::uint8_t tag = 0;     ///< 0 sofa seat, 1 kitchen, 2 beside a tree
  bool sit = false;
  bool operator==(const Spot&) const = default;
};

/// A desk's clickable 4 x 4 cell and the tile its person works on.
struct DeskPlace {
  TileRect area;
  Tile seat;
  bool operator==(const DeskPlace&) const = default;
};

struct RoomPlan {
  std::vector<DeskPlace> desks;  ///< one per session, in session order
  std::vector<Decor> decor;      ///< the room's own pieces
  TileRect rect;                 ///< the whole room with its walls
  TileRect badge;                ///< 2 x 2 on the back wall, at (x+4, y+1)
  Tile door;                     ///< the left tile of the 2-tile door
  bool operator==(const RoomPlan&) const = default;
};

/// Tile kinds.
enum TileKind : std::uint8_t { NOTHING = 0, BACK_WALL = 1, ROOM_FLOOR = 2, CORRIDOR = 3, KITCHEN = 4 };

struct FloorPlan {
  std::vector<RoomPlan> rooms;
  std::vector<Spot> spots;          ///< walkers name a spot by its index
  std::vector<Decor> decor;         ///< pieces outside the rooms
  std::vector<std::uint8_t> tiles;  ///< width x height kinds, row by row
  std::vector<bool> solid;          ///< same layout; true where nobody walks
  std::vector<Tile> free;           ///< lounge tiles to stroll to
  TileRect lounge;
  std::uint16_t width = 0, height = 0;
  bool operator==(const FloorPlan&) const = default;

  bool inside(Tile t) const { return t.x < width && t.y < height; }
  std::size_t index(Tile t) const { return std::size_t(t.y) * width + t.x; }
  bool is_solid(Tile t) const { return solid[index(t)]; }
  std::uint8_t kind(Tile t) const { return tiles[index(t)]; }
  /// The shortest 4-connected walk from `from` to `to` (neither included
  /// for `from`, `to` last); empty when they are equal; none when either
  /// lies outside, `to` is solid or no walk exists. Of equally short walks
  /// the one that tries up, down, left, right first from every tile wins.
  std::optional<std::vector<Tile>> path(Tile from, Tile to) const;
  /// The rectangle's tiles, row by row, inside the grid, not solid and not
  /// the tile of any spot.
  std::vector<Tile> walkable(TileRect rect) const;
};

/// The plan of rooms with these desk counts within `width` tiles. Never
/// fails: no rooms give the empty office, 18 x 11 with the lounge only.
FloorPlan plan(std::span<const std::uint64_t> desk_counts, std::uint16_t width);

/// A room's size for `desks` sessions: (width, depth) in tiles.
std::pair<std::uint16_t, std::uint16_t> room_size(std::uint64_t desks);

}  // namespace tarnwick_core::office_plan
