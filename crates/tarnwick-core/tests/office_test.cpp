// The office model: the stored world and looks (an odd value never costs the
// rest of the settings), each session's person, the desk grid of the worlds,
// the floor plan with its walks, the walkers, and the waiting labels.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "fixtures.hpp"
#include <tarnwick_core/json/json.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/office/office.hpp>
#include <tarnwick_core/office/office_plan.hpp>
#include <tarnwick_core/office/office_walk.hpp>
#include <tarnwick_core/settings/settings.hpp>
#include <tarnwick_core/supervision/attention.hpp>

using namespace tarnwick_core;
using office::Look;
using office::World;
using office_plan::Decor;
using office_plan::Tile;
using office_plan::TileRect;
using test::read_one;

namespace {

// Reads one world value through the whole settings reader, with zoom_percent behind it, so a
// reader that loses its place in a bad value shows up as a wrong zoom. Doubled braces are literal
// braces to fmt. A failed read also returns nullopt, the same as a null world, but by then the
// EXPECT has already marked the test as failed.
std::optional<World> world_of(std::string_view json) {
  auto s = read_one(fmt::format(R"({{"office_world": {}, "zoom_percent": 120}})", json), settings::read_settings);
  EXPECT_TRUE(s) << json << ": " << (s ? "" : s.error());
  if (!s) return std::nullopt;
  EXPECT_EQ(s->zoom_percent, 120) << "the value after office_world survives: " << json;
  return s->office_world;
}

}  // namespace

// Only null gives no world. An unknown name falls back to Office, and an object with a single key
// and a null value counts as that key's name, which is why the same object with the value 1 or
// with two keys is malformed.
TEST(OfficeWorld, NamesOtherStringsAndMalformedValues) {
  struct Case {
    std::string_view json;
    std::optional<World> world;
  } cases[] = {
      {"null", std::nullopt},          {R"("office")", World::Office}, {R"("city")", World::City},
      {R"("orbital")", World::Orbital}, {R"("battle")", World::Battle}, {R"("mars")", World::Office},
      {R"({"city": null})", World::City}, {R"({"mars": null})", World::Office},
      // Malformed: skipped with a warning, the rest of the file is kept.
      {"7", World::Office},            {R"(["city"])", World::Office},  {R"({"city": null, "battle": null})", World::Office},
      {R"({"city": 1})", World::Office}, {"{}", World::Office},
  };
  for (const auto& c : cases) EXPECT_EQ(world_of(c.json), c.world) << c.json;
}

// Numbers that fit a byte are reduced by remainder: 6 % 4, 7 % 5 and 5 % 3 are all 2. A value of
// 256 does not fit and drops the whole look to zeros; wrapping it would have given {1, 2, 0}. A
// missing, surplus or repeated entry drops the look too, while an unknown key is passed over.
TEST(OfficeLook, ObjectAndArrayFormsReduceIntoRange) {
  struct Case {
    std::string_view json;
    Look look;
  } cases[] = {
      {R"({"skin": 6, "hair": 7, "style": 5})", {2, 2, 2}},
      {"[6, 7, 5]", {2, 2, 2}},
      {R"({"skin": 1, "hair": 2, "style": 0, "extra": [1]})", {1, 2, 0}},
      // Malformed: the first figure, and the settings read on.
      {R"({"skin": 1, "hair": 2})", {0, 0, 0}},
      {"[1, 2]", {0, 0, 0}},
      {"[1, 2, 3, 4]", {0, 0, 0}},
      {"[1, 2, 256]", {0, 0, 0}},
      {R"({"skin": 1, "skin": 2, "hair": 2, "style": 0})", {0, 0, 0}},
      {R"("tall")", {0, 0, 0}},
  };
  for (const auto& c : cases) {
    // The look sits inside an agent and zoom_percent follows the list, so one read shows that a
    // bad look costs neither its agent nor the settings after it.
    auto s = read_one(fmt::format(R"({{"custom_agents": [{{"id": "a", "name": "n", "command": "c", "look": {}}}],)"
                                  R"( "zoom_percent": 90}})",
                                  c.json),
                      settings::read_settings);
    // Must stop the test here, since the lines below dereference the result.
    ASSERT_TRUE(s) << c.json << ": " << s.error();
    EXPECT_EQ(s->custom_agents.at(0).look, c.look) << c.json;
    EXPECT_EQ(s->zoom_percent, 90) << c.json;
  }
}

// Field order is part of what is checked: skin, hair, style, in the stored form and in the debug
// text alike.
TEST(OfficeLook, WrittenAsAnObjectInOrder) {
  json::Writer w;
  office::write_look(w, Look{1, 4, 2});
  EXPECT_EQ(test::compact(w.take()), R"({"skin": 1, "hair": 4, "style": 2})");
  EXPECT_EQ(office::debug_text(Look{1, 4, 2}), "Look { skin: 1, hair: 4, style: 2 }");
}

TEST(OfficeLook, SessionLookComesFromItsCustomAgentElseItsIdHash) {
  model::Session s;
  s.id = "session-1";
  // The look takes three separate parts of the hash: the low bits modulo 4, the bits from 8 up
  // modulo 5 and the bits from 24 up modulo 3. These are the same limits that stored looks are
  // reduced to. Changing a shift or a modulus would give existing sessions another figure.
  const std::uint64_t h = office::fnv1a64("session-1");
  const Look hashed{std::uint8_t(h % 4), std::uint8_t((h >> 8) % 5), std::uint8_t((h >> 24) % 3)};
  EXPECT_EQ(office::session_look(s, {}), hashed);
  // Fixed values pin the hash itself, because the expected look above is computed with the same
  // function and would move along with it.
  EXPECT_EQ(office::fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(office::fnv1a64("a"), 0xaf63dc4c8601ec8cull);

  // Both agents share an id and differ in look, so a lookup that let the last one win would return
  // zeros here.
  std::vector<settings::CustomAgent> agents(2);
  agents[0].id = "mine", agents[0].look = {3, 1, 2};
  agents[1].id = "mine", agents[1].look = {0, 0, 0};
  s.agent = model::Agent::Custom;
  s.custom_agent = "mine";
  EXPECT_EQ(office::session_look(s, agents), (Look{3, 1, 2})) << "the first agent of that id wins";
  // An id that matches no agent falls back to the session's hash, not to the zero look.
  s.custom_agent = "deleted";
  EXPECT_EQ(office::session_look(s, agents), hashed);
}

// Cells are {column, row}, filled row by row. Five people need ceil(sqrt(5)) = 3 columns, so the
// fourth opens row 1. Ten need 4 columns, and the last, index 9, lands at column 9 % 4 = 1, row 9
// / 4 = 2.
TEST(OfficeGrid, ColumnsAreTheCeilingOfTheSquareRoot) {
  using Cells = std::vector<office::Cell>;
  EXPECT_TRUE(office::iso_grid(0).empty());
  EXPECT_EQ(office::iso_grid(1), (Cells{{0, 0}}));
  EXPECT_EQ(office::iso_grid(4), (Cells{{0, 0}, {1, 0}, {0, 1}, {1, 1}}));
  EXPECT_EQ(office::iso_grid(5), (Cells{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}}));
  EXPECT_EQ(office::iso_grid(10).back(), (office::Cell{1, 2}));
}

namespace {

// One count per room, giving its desks; width is the budget in tiles that rooms are packed into.
// Taking a vector lets the tests write the counts in braces.
office_plan::FloorPlan plan_of(std::vector<std::uint64_t> counts, std::uint16_t width) {
  return office_plan::plan(counts, width);
}

}  // namespace

TEST(OfficePlan, TheEmptyOfficeIsTheLoungeAlone) {
  auto p = plan_of({}, 40);
  EXPECT_EQ(p.width, 18);
  EXPECT_EQ(p.height, 11);
  // Checks the floor as bands across columns 1 to 16: two rows of wall, five of corridor, two of
  // kitchen, then nothing.
  for (std::uint16_t x = 1; x < 17; ++x) {
    for (std::uint16_t y : {1, 2}) EXPECT_EQ(p.kind({x, y}), office_plan::BACK_WALL);
    for (std::uint16_t y = 3; y <= 7; ++y) EXPECT_EQ(p.kind({x, y}), office_plan::CORRIDOR);
    for (std::uint16_t y : {8, 9}) EXPECT_EQ(p.kind({x, y}), office_plan::KITCHEN);
    EXPECT_EQ(p.kind({x, 10}), office_plan::NOTHING);
  }
  EXPECT_EQ(p.spots.size(), 10u);
  // One sofa group at x0 = 4: cabinet, the four sofas; then kitchen and trees.
  ASSERT_GE(p.decor.size(), 5u);
  EXPECT_EQ(p.decor[0], (Decor{7, 5, office_plan::CABINET}));
  EXPECT_EQ(p.decor[1], (Decor{7, 3, office_plan::SOFA_FRONT}));
  // A place has two positions: the tile a walker's path ends on and the point where the figure is
  // drawn. The fourth seat shows the difference, approached on column 6 but drawn at x 7.5.
  EXPECT_EQ(p.spots[0].tile, (Tile{7, 4}));
  EXPECT_EQ(p.spots[3].tile, (Tile{6, 7})) << "the last seat is reached from the left of the back sofa";
  EXPECT_FLOAT_EQ(p.spots[3].x, 7.5f);
  EXPECT_EQ(p.lounge, (TileRect{1, 3, 16, 7}));
  // Free tiles are the overflow for people who find no lounge place, so they may be neither solid
  // nor the approach tile of a place.
  for (Tile t : p.free) {
    EXPECT_FALSE(p.is_solid(t));
    for (const auto& s : p.spots) EXPECT_NE(s.tile, t);
  }
}

TEST(OfficePlan, OneRoomWithOneDesk) {
  auto p = plan_of({1}, 40);
  ASSERT_EQ(p.rooms.size(), 1u);
  const auto& r = p.rooms[0];
  EXPECT_EQ(r.rect, (TileRect{0, 0, 7, 9}));
  ASSERT_EQ(r.desks.size(), 1u);
  EXPECT_EQ(r.desks[0].area, (TileRect{2, 4, 4, 4}));
  // The seat lies inside the desk's own area, yet must stay walkable, as checked further down;
  // otherwise nobody could reach the desk.
  EXPECT_EQ(r.desks[0].seat, (Tile{3, 6}));
  EXPECT_EQ(r.door, (Tile{2, 8}));
  EXPECT_EQ(r.badge, (TileRect{4, 1, 2, 2}));
  EXPECT_EQ(r.decor, (std::vector<Decor>{{1, 1, office_plan::BOOKSHELF}}));
  EXPECT_EQ(p.width, 18);
  // The room takes 9 rows and the passage below it 2, which puts the lounge at row 11; 8 more rows
  // make 19.
  EXPECT_EQ(p.height, 19);
  EXPECT_EQ(p.lounge.y, 11);
  EXPECT_EQ(p.decor[0], (Decor{7, 3, office_plan::TREE})) << "the side lounge's tree";
  EXPECT_EQ(p.kind({7, 1}), office_plan::BACK_WALL);
  EXPECT_EQ(p.kind({16, 5}), office_plan::CORRIDOR);
  EXPECT_EQ(p.kind({17, 5}), office_plan::NOTHING);
  EXPECT_TRUE(p.is_solid({2, 4}) && p.is_solid({4, 5}));
  EXPECT_FALSE(p.is_solid({3, 6}));
  EXPECT_TRUE(p.is_solid({7, 2})) << "the tile above a tree";
}

// A room is 3 + 4 tiles wide per desk column, with at most three columns, and 5 + 4 tiles high per
// desk row. Six desks give 3 + 12 = 15 by 5 + 8 = 13. A room without desks is sized as if it had
// one.
TEST(OfficePlan, RoomSizesAndRows) {
  using Size = std::pair<std::uint16_t, std::uint16_t>;
  EXPECT_EQ(office_plan::room_size(0), (Size{7, 9}));
  EXPECT_EQ(office_plan::room_size(1), (Size{7, 9}));
  EXPECT_EQ(office_plan::room_size(2), (Size{11, 9}));
  EXPECT_EQ(office_plan::room_size(3), (Size{15, 9}));
  EXPECT_EQ(office_plan::room_size(6), (Size{15, 13}));
  EXPECT_EQ(office_plan::room_size(9), (Size{15, 17}));

  // Two rooms of 15 fit the budget of 40 and a third would need 45, so the rooms wrap two by two.
  // Each row takes 9 + 2 = 11 tiles, hence the second starts at 11.
  auto four = plan_of({3, 3, 3, 3}, 40);
  EXPECT_EQ(four.width, 33);
  EXPECT_EQ(four.rooms[1].rect, (TileRect{15, 0, 15, 9}));
  EXPECT_EQ(four.rooms[2].rect, (TileRect{0, 11, 15, 9}));
  EXPECT_EQ(four.kind({30, 12}), office_plan::CORRIDOR) << "the right passage of the second row";
  EXPECT_EQ(four.kind({31, 19}), office_plan::CORRIDOR);
  EXPECT_EQ(four.height, 22 + 8);

  auto narrow = plan_of({3}, 5);
  EXPECT_EQ(narrow.rooms[0].rect, (TileRect{0, 0, 15, 9})) << "a room wider than the budget still gets a row";
  // Neither room fits a budget of 10, so each gets its own row instead of sharing one.
  auto two = plan_of({3, 3}, 10);
  EXPECT_EQ(two.rooms[1].rect.y, 11);
}

// An empty path means already there, and no value means no way exists; callers must keep the two
// apart. A path leaves out its start tile and includes its end.
TEST(OfficePlan, PathsPreferUpThenDownLeftRight) {
  auto p = plan_of({}, 40);
  EXPECT_EQ(p.path({2, 4}, {2, 4}), std::vector<Tile>{});
  EXPECT_FALSE(p.path({2, 4}, {0, 0})) << "to a solid tile";
  EXPECT_FALSE(p.path({2, 4}, {40, 4})) << "outside the grid";
  EXPECT_FALSE(p.path({40, 4}, {2, 4}));
  // From (2, 5) to (3, 4): up then right is as short as right then up.
  EXPECT_EQ(p.path({2, 5}, {3, 4}), (std::vector<Tile>{{2, 4}, {3, 4}}));
  auto walk = p.path({2, 4}, {15, 7});
  ASSERT_TRUE(walk);
  EXPECT_EQ(walk->back(), (Tile{15, 7}));
  for (Tile t : *walk) EXPECT_FALSE(p.is_solid(t));
  // A seat tile that is solid can still be left.
  EXPECT_TRUE(p.path({7, 5}, {2, 4}));
}

namespace {

using office_walk::Actor;
using office_walk::Walkers;

}  // namespace

TEST(OfficeWalk, NewPeopleAppearInPlaceAndIdleOnesRest) {
  auto p = plan_of({2}, 40);
  Walkers w;
  // An actor is an id, a room index, a desk index and whether it is idle. On its first step a
  // walker is put straight at its goal.
  auto delay = w.step(p, {{"busy", 0, 0, false}, {"idle", 0, 1, true}}, 100.0);
  const auto& busy = w.walkers.at("busy");
  EXPECT_EQ(busy.pose, office_walk::WORKING);
  EXPECT_EQ(busy.facing, 1);
  EXPECT_FLOAT_EQ(busy.x, p.rooms[0].desks[0].seat.x);
  EXPECT_FLOAT_EQ(busy.y, p.rooms[0].desks[0].seat.y);
  const auto& idle = w.walkers.at("idle");
  ASSERT_EQ(idle.goal.kind, office_walk::Goal::Kind::Spot) << "a lounge place while any is free";
  EXPECT_EQ(idle.pose, p.spots[idle.goal.spot].sit ? office_walk::SEATED : office_walk::STANDING);
  EXPECT_FLOAT_EQ(idle.x, p.spots[idle.goal.spot].x);
  ASSERT_TRUE(idle.until);
  // Rests last 4 to 12 seconds and are stored as absolute times; the returned delay is relative,
  // which starting at 100 instead of 0 makes visible.
  EXPECT_GE(*idle.until, 104.0);
  EXPECT_LE(*idle.until, 112.0);
  ASSERT_TRUE(delay);
  EXPECT_NEAR(*delay, *idle.until - 100.0, 1e-9);
}

TEST(OfficeWalk, IdleWalkersNeverShareAPlace) {
  // Fourteen idle people for ten lounge places.
  auto p = plan_of({14}, 40);
  std::vector<Actor> actors;
  for (std::size_t i = 0; i < 14; ++i) actors.push_back({fmt::format("s{}", i), 0, i, true});
  Walkers w;
  w.step(p, actors, 0.0);
  // A failed insert means two walkers share a goal. Walkers with another kind of goal are not
  // inserted, so the closing counts of 10 places and 4 tiles also prove that all 14 found one.
  std::set<std::size_t> spots;
  std::set<Tile> tiles;
  for (const auto& [id, walker] : w.walkers) {
    if (walker.goal.kind == office_walk::Goal::Kind::Spot) {
      EXPECT_TRUE(spots.insert(walker.goal.spot).second) << id;
    } else if (walker.goal.kind == office_walk::Goal::Kind::Tile) {
      EXPECT_TRUE(tiles.insert(walker.goal.tile).second) << id;
    }
  }
  EXPECT_EQ(spots.size(), p.spots.size()) << "every place is taken before free tiles are";
  EXPECT_EQ(tiles.size(), 14 - p.spots.size());
}

TEST(OfficeWalk, ATurnEndWalksToTheLoungeAndBackToTheDesk) {
  auto p = plan_of({1}, 40);
  Walkers w;
  w.step(p, {{"a", 0, 0, false}}, 0.0);
  auto delay = w.step(p, {{"a", 0, 0, true}}, 0.1);
  EXPECT_EQ(w.walkers.at("a").pose, office_walk::WALKING);
  // While someone walks, the caller is asked back after one frame, not at the end of a rest.
  EXPECT_EQ(delay, office_walk::WALK_FRAME);
  double t = 0.1;
  // Steps of 0.05 stay well below the one-second gap that would put the walker at its goal at
  // once. The cap of 400 steps, 20 simulated seconds, turns an endless walk into a failed check
  // instead of a hang.
  for (int i = 0; i < 400 && w.walkers.at("a").pose == office_walk::WALKING; ++i) w.step(p, {{"a", 0, 0, true}}, t += 0.05);
  // A copy, because later steps change the walker in the map.
  const auto rested = w.walkers.at("a");
  EXPECT_NE(rested.pose, office_walk::WALKING);
  EXPECT_GE(rested.y, float(p.lounge.y) - 0.01f) << "arrived in the lounge";
  ASSERT_TRUE(rested.until);
  // Working again: back from the place's approach tile to the desk.
  w.step(p, {{"a", 0, 0, false}}, t += 0.05);
  EXPECT_EQ(w.walkers.at("a").pose, office_walk::WALKING);
  for (int i = 0; i < 400 && w.walkers.at("a").pose == office_walk::WALKING; ++i) w.step(p, {{"a", 0, 0, false}}, t += 0.05);
  const auto& back = w.walkers.at("a");
  EXPECT_EQ(back.pose, office_walk::WORKING);
  EXPECT_EQ(back.facing, 1);
  EXPECT_FALSE(back.until);
  // No delay means there is nothing to wake up for, so the caller need not schedule another step.
  EXPECT_FALSE(w.step(p, {{"a", 0, 0, false}}, t += 0.05)) << "nobody walks or rests";
}

TEST(OfficeWalk, AHiddenViewAndANewDeskPlaceEveryoneAtOnce) {
  auto p = plan_of({1}, 40);
  Walkers w;
  w.step(p, {{"a", 0, 0, false}}, 0.0);
  w.step(p, {{"a", 0, 0, true}}, 0.5);
  ASSERT_EQ(w.walkers.at("a").pose, office_walk::WALKING);
  // More than a second later: nobody walks, the walker stands at its goal.
  w.step(p, {{"a", 0, 0, true}}, 5.0);
  EXPECT_NE(w.walkers.at("a").pose, office_walk::WALKING);
  EXPECT_TRUE(w.walkers.at("a").path.empty());

  auto bigger = plan_of({2}, 40);
  // Only 0.1 seconds after the last step, so the jump to the desk comes from the changed plan and
  // not from a time gap.
  w.step(bigger, {{"a", 0, 0, false}, {"b", 0, 1, false}}, 5.1);
  EXPECT_EQ(w.walkers.at("a").pose, office_walk::WORKING) << "reset to its desk, not walking";
  // A walker lives only as long as its actor is passed in, so leaving "a" out removes it.
  w.step(bigger, {{"b", 0, 1, false}}, 5.2);
  EXPECT_FALSE(w.walkers.contains("a"));
  w.step(bigger, {{"b", 3, 0, false}}, 5.3);
  EXPECT_TRUE(w.walkers.empty()) << "an actor outside the plan has no walker";
}

TEST(OfficeWalk, ARestThatEndsMovesElsewhere) {
  auto p = plan_of({1}, 40);
  Walkers w;
  w.step(p, {{"a", 0, 0, true}}, 0.0);
  const auto first = w.walkers.at("a");
  ASSERT_TRUE(first.until);
  // Steps of 0.5 avoid the one-second jump, and the loop ends with the first step at or past the
  // rest's end, which is the step that must choose a new goal.
  double t = 0.0;
  while (t < *first.until) w.step(p, {{"a", 0, 0, true}}, t += 0.5);
  EXPECT_NE(w.walkers.at("a").goal, first.goal) << "it does not pick the place it leaves";
}

TEST(Attention, WaitedLabelsAndTheQueueOrder) {
  using namespace std::chrono;
  // Waits are cut down to whole minutes, never rounded up. From an hour on, the minutes have two
  // digits: 605 is 10 h and 05 min.
  EXPECT_EQ(attention::waited_label(seconds(59)), "<1 min");
  EXPECT_EQ(attention::waited_label(seconds(61)), "1 min");
  EXPECT_EQ(attention::waited_label(minutes(59)), "59 min");
  EXPECT_EQ(attention::waited_label(minutes(61)), "1 h 01 min");
  EXPECT_EQ(attention::waited_label(minutes(605)), "10 h 05 min");
  using K = attention::Waiting::Kind;
  // Reviews go last however long they waited: 50 minutes still stand behind an error of 1 minute.
  // Among reviews the longer wait leads, and perm and error, with equal waits, come out in the
  // order given.
  std::vector<attention::Waiting> in = {
      {minutes(50), "review-old", K::Review}, {minutes(1), "perm", K::Permission},
      {minutes(9), "question", K::Question},  {minutes(1), "error", K::Error},
      {minutes(2), "review-new", K::Review},
  };
  std::vector<std::string> ids;
  for (const auto& w : attention::queue(in)) ids.push_back(w.session_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"question", "perm", "error", "review-old", "review-new"}));
}
