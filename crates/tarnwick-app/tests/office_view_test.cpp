// The office's model over a store and status maps: rooms and desks in every
// session state, the room targets, the counts by status mark, the figures'
// poses and order, the desk layers and what is painted again over people,
// the room buttons, and the snapshot picture for the notch.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include <tarnwick_app/office/office_art.hpp>
#include <tarnwick_app/office/office_view/office_view.hpp>
#include <tarnwick_app/office/office_view/screen.hpp>
#include <tarnwick_app/office/office_view/snapshot.hpp>
#include <tarnwick_app/workspace/exchange.hpp>
#include <tarnwick_core/store/store.hpp>
#include <tarnwick_core/supervision/attention.hpp>

namespace tarnwick::office_view {
namespace {

using tarnwick_core::agent_state::AgentState;
using tarnwick_core::model::Agent;
using Status = app::Status;

/// A store with projects and sessions, and the status maps the view borrows.
struct Office {
  // The objects handed to the view live here, and view() lends them out, so an Office has to
  // outlive any OfficeView made from it.
  tarnwick_core::store::Store store;
  // A missing key is a case of its own: without an entry here a session counts as not measured,
  // and without one in states it has no known state.
  std::map<std::string, Status> liveness;
  std::map<std::string, AgentState> states;
  std::map<std::string, bool> changes;
  std::map<std::string, std::string> details;
  titles::Titles titles;
  tarnwick_core::attention::WaitClock clocks;
  std::set<std::string> stuck;
  std::map<std::string, std::optional<std::filesystem::path>> icons;
  std::set<std::string> debating;

  void project(const std::string& id, bool hidden = false) {
    tarnwick_core::model::Project p;
    p.id = id;
    p.name = id;
    p.hidden = hidden;
    store.state.projects.push_back(p);
  }
  // The returned reference points into store.state.sessions. Use it before adding the next
  // session, because a growing container may move its elements.
  tarnwick_core::model::Session& session(const std::string& id, const std::string& project, Agent agent = Agent::ClaudeCode) {
    tarnwick_core::model::Session s;
    s.id = id;
    s.project_id = project;
    s.name = id;
    s.agent = agent;
    // Each session gets the same times, so tests that rely on an order rely on the order of
    // insertion, not on age.
    s.created_at = s.updated_at = "2026-12-17T12:00:00.000000000Z";
    store.state.sessions.push_back(s);
    return store.state.sessions.back();
  }
  // The braces fill OfficeView by position, so this list must follow its declared order. Build a
  // new view, and new rooms from it, after a change to the maps.
  OfficeView view() const {
    OfficeView v{std::nullopt, debating, store, liveness, states, changes, details, titles, clocks, stuck, icons};
    return v;
  }
};

// Eleven sessions share one project, so a single rooms() call makes every desk. The second loop
// looks each desk up by its session id and therefore does not depend on the order of the desks.
TEST(OfficeDesks, EveryStateGivesItsDesk) {
  Office o;
  o.project("p");
  struct Case {
    const char* id;
    Agent agent;
    // No value means no entry in the map. Liveness outranks the agent's state: "stopped" and
    // "unmeasured" both carry Busy, yet neither expects an activity or a bubble.
    std::optional<Status> live;
    // What a state means also depends on the agent: Error gives a ClaudeCode desk PRESENT and a
    // bubble but a shell neither, and Busy gives WORKING for ClaudeCode but PRESENT for a custom
    // agent.
    std::optional<AgentState> state;
    std::uint8_t alive, needs_you, stopped;
    std::optional<std::uint8_t> activity;
    std::optional<Bubble> bubble;
    // The one expectation that tells "resumable" from "unmeasured"; their other expected values
    // are the same.
    std::uint8_t screen;
  } cases[] = {
      {"stopped", Agent::ClaudeCode, Status::Stopped, AgentState::Busy, 0, 0, 1, std::nullopt, std::nullopt, OFF},
      {"resumable", Agent::ClaudeCode, Status::Resumable, std::nullopt, 0, 0, 0, std::nullopt, std::nullopt, SCREEN_RESUMABLE},
      {"unmeasured", Agent::ClaudeCode, std::nullopt, AgentState::Busy, 0, 0, 0, std::nullopt, std::nullopt, NOT_MEASURED},
      {"shell", Agent::Shell, Status::Active, AgentState::Error, 1, 0, 0, std::nullopt, std::nullopt, ON},
      {"custom", Agent::Custom, Status::Active, AgentState::Busy, 1, 0, 0, PRESENT, std::nullopt, ON},
      {"busy", Agent::ClaudeCode, Status::Active, AgentState::Busy, 1, 0, 0, WORKING, std::nullopt, CODE},
      {"idle", Agent::Codex, Status::Active, AgentState::Idle, 1, 0, 0, FINISHED, std::nullopt, DONE},
      {"permission", Agent::ClaudeCode, Status::Active, AgentState::Permission, 1, 1, 0, NEEDS_YOU, Bubble::Permission, ON},
      {"question", Agent::ClaudeCode, Status::Active, AgentState::Question, 1, 1, 0, NEEDS_YOU, Bubble::Question, ON},
      {"error", Agent::ClaudeCode, Status::Active, AgentState::Error, 1, 0, 0, PRESENT, Bubble::Error, FAILED},
      {"nostate", Agent::ClaudeCode, Status::Active, std::nullopt, 1, 0, 0, PRESENT, std::nullopt, ON},
  };
  for (const auto& c : cases) {
    o.session(c.id, "p", c.agent);
    // The check keeps the key out of the map when the case has no value. Writing some default
    // instead would turn "not measured" into a measured status.
    if (c.live) o.liveness[c.id] = *c.live;
    if (c.state) o.states[c.id] = *c.state;
  }
  // The qualifier is needed: inside its own initialiser the new variable already hides the
  // function of the same name.
  const auto rooms = office_view::rooms(o.view());
  ASSERT_EQ(rooms.size(), 1u);
  for (const auto& c : cases) {
    const auto& desks = rooms[0].desks;
    auto d = std::find_if(desks.begin(), desks.end(), [&](const Desk& x) { return x.session->id == c.id; });
    // Stops the test before the end iterator would be dereferenced below.
    ASSERT_NE(d, desks.end()) << c.id;
    EXPECT_EQ(d->alive, c.alive) << c.id;
    EXPECT_EQ(d->needs_you, c.needs_you) << c.id;
    EXPECT_EQ(d->stopped, c.stopped) << c.id;
    EXPECT_EQ(d->activity, c.activity) << c.id;
    EXPECT_EQ(d->bubble, c.bubble) << c.id;
    EXPECT_EQ(d->screen, c.screen) << c.id;
  }
}

TEST(OfficeDesks, HiddenAndEmptyProjectsHaveNoRoomAndDebatesShowTheirBubble) {
  Office o;
  o.project("hidden", true);
  o.project("empty");
  o.project("p");
  // The hidden project gets a session so that its flag alone, not a lack of desks, can keep it
  // out. The project "empty" tests the other reason.
  o.session("h", "hidden");
  o.session("idle", "p");
  o.session("asks", "p");
  for (const char* id : {"idle", "asks"}) o.liveness[id] = Status::Active;
  o.states["idle"] = AgentState::Idle;
  o.states["asks"] = AgentState::Permission;
  // Both sessions debate, but the debate bubble fills just the empty place: an idle desk has no
  // bubble of its own, while the one asking permission keeps its own.
  o.debating = {"idle", "asks"};
  const auto rooms = office_view::rooms(o.view());
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_EQ(rooms[0].project->id, "p");
  // Desks are read by index here, so they must come in the order in which the sessions were added.
  EXPECT_EQ(rooms[0].desks[0].bubble, Bubble::Debate);
  EXPECT_EQ(rooms[0].desks[1].bubble, Bubble::Permission) << "a permission bubble stays";
}

// Eight sessions in one room: three resumable, two busy, one busy on a host, one live shell and
// one without a liveness entry. The same desks then feed the targets, the counts and the buttons.
TEST(OfficeRooms, TargetsAndCounts) {
  Office o;
  o.project("p");
  for (const char* id : {"r1", "r2", "r3"}) {
    o.session(id, "p");
    o.liveness[id] = Status::Resumable;
  }
  for (const char* id : {"w1", "w2"}) {
    o.session(id, "p");
    o.liveness[id] = Status::Active;
    o.states[id] = AgentState::Busy;
  }
  auto& remote = o.session("ssh", "p");
  // The remote part is what keeps this session out of interrupt_targets(). It still counts as
  // working, which makes n[0] three while there are two targets.
  remote.remote = tarnwick_core::model::Remote{"host", "/w", "t"};
  o.liveness["ssh"] = Status::Active;
  o.states["ssh"] = AgentState::Busy;
  o.session("sh", "p", Agent::Shell);
  o.liveness["sh"] = Status::Active;
  o.states["sh"] = AgentState::Error;
  o.session("unmeasured", "p");
  const auto rooms = office_view::rooms(o.view());
  const auto& desks = rooms.at(0).desks;
  EXPECT_EQ(resume_targets(desks), (std::vector<std::string>{"r1", "r2", "r3"}));
  EXPECT_EQ(interrupt_targets(desks), (std::vector<std::string>{"w1", "w2"})) << "not the busy session on a host";
  // The slots checked here add up to the whole room: 3 working + 1 active + 3 resumable + 1 not
  // measured = 8 sessions.
  const auto n = counts(rooms);
  EXPECT_EQ(n[0], 3u) << "working";
  EXPECT_EQ(n[4], 1u) << "a live shell in error counts as active";
  EXPECT_EQ(n[5], 3u);
  EXPECT_EQ(n[7], 1u) << "not measured";
  EXPECT_EQ(n[3], 0u);

  // Buttons are laid out leftwards from the given point: each is 14 wide, with 4 between them and
  // 4 left free at the right. From x = 100 the resume button spans 82 to 96 and the interrupt
  // button 64 to 78. Their top is 7 above the given y, 50 - 7 = 43.
  const auto buttons = room_buttons(desks, ImVec2(100, 50));
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_FALSE(buttons[0].resume);
  EXPECT_EQ(buttons[0].count, 2u);
  EXPECT_EQ(buttons[0].min.x, 64);
  EXPECT_EQ(buttons[0].max.x, 78);
  EXPECT_TRUE(buttons[1].resume);
  EXPECT_EQ(buttons[1].count, 3u);
  EXPECT_EQ(buttons[1].min.x, 82);
  EXPECT_EQ(buttons[1].max.x, 96);
  EXPECT_EQ(buttons[1].min.y, 43);
  std::vector<Desk> none;
  // With nobody to resume or interrupt there is no button at all, rather than one with a count of
  // zero.
  EXPECT_TRUE(room_buttons(none, ImVec2(0, 0)).empty());
}

TEST(OfficeFigures, PosesOffsetsAndDepthOrder) {
  Office o;
  o.project("p");
  for (const char* id : {"a", "b"}) {
    o.session(id, "p");
    o.liveness[id] = Status::Active;
    o.states[id] = AgentState::Busy;
  }
  const auto rooms = office_view::rooms(o.view());
  const auto people = actors(rooms);
  tarnwick_core::office_walk::Walkers walkers;
  // Moves a walker by overwriting its entry, creating it on the first call. The rooms and actors
  // stay as they are, so each figures() call below differs just by walkers and time.
  auto put = [&](const char* id, float x, float y, std::uint8_t pose, std::uint8_t facing) {
    auto& w = walkers.walkers[id];
    w.x = x, w.y = y, w.pose = pose, w.facing = facing;
  };
  put("a", 3, 6, tarnwick_core::office_walk::WORKING, 1);
  put("b", 3, 6, tarnwick_core::office_walk::STANDING, 0);
  // Keyed by the project's id, not by the session's.
  const std::unordered_map<std::string, Colour> colours = {{"p", office_pixels::hex(0x60a5fa)}};
  auto figs = figures(rooms, colours, people, walkers, 0.3);
  ASSERT_EQ(figs.size(), 2u);
  EXPECT_EQ(figs[0].desk, 0u) << "equal depths keep the actors' order";
  // A tile is 16 pixels, so row 6 starts at 96, and a standing figure would begin at 96 - 10 = 86.
  // The one at work begins at 83.
  EXPECT_EQ(figs[0].y, 6 * 16 - 13);
  EXPECT_EQ(figs[1].y, 6 * 16 - 13 + 3) << "seated at a desk is drawn 3 pixels higher";
  EXPECT_EQ(figs[0].frame, 21u + 1u) << "working, k = floor(4 x 0.3) = 1";
  EXPECT_EQ(figs[1].frame, 16u);
  // The greater y keeps "b" second in the depth order. Its fractional place drops to whole tiles
  // for the sofa, (2.5, 7.25) to (2, 7), while the drawn x keeps the fraction: 2.5 x 16 = 40.
  put("b", 2.5f, 7.25f, tarnwick_core::office_walk::SEATED, 2);
  figs = figures(rooms, colours, people, walkers, 0.3);
  EXPECT_EQ(figs[1].frame, 29u);
  EXPECT_EQ(figs[1].sofa, (Tile{2, 7}));
  EXPECT_EQ(figs[1].x, 40);
  // Walking has four frames for a direction, each lasting 0.12 s, and those facing right start at
  // 8. At 0.25 s the quotient is about 2.08, so the third of them is drawn, frame 10.
  put("b", 2, 7, tarnwick_core::office_walk::WALKING, 3);
  figs = figures(rooms, colours, people, walkers, 0.25);
  EXPECT_EQ(figs[1].frame, 8u + 2u) << "walking right, floor(0.25 / 0.12) mod 4 = 2";
}

TEST(OfficeLayers, DeskLayersAndScreenFrames) {
  DeskPlace place{{2, 4, 4, 4}, {3, 6}};
  Desk live;
  live.alive = 1;
  live.screen = CODE;
  // Layers are compared by the address of their sprite, so they must point into this very art
  // object; an equal copy of a sprite would not match.
  const auto& art = *office_art::ART_SPRITES;
  auto two = desk_layers(place, live, 0.0);
  ASSERT_EQ(two.size(), 2u);
  // Tile (2, 4) starts at pixel (32, 64). The monitor stands at (44, 56) and its screen 4 right
  // and 3 down from there, at (48, 59); the lamp is at (33, 60).
  EXPECT_EQ(two[0], (Layer{&art.screens[CODE][0], 48, 59, false}));
  EXPECT_EQ(two[1], (Layer{&art.lamp[1], 33, 60, false}));
  Desk stopped;
  stopped.stopped = 1;
  stopped.screen = OFF;
  auto five = desk_layers(place, stopped, 0.0);
  // A live desk yields just its screen and lamp. A stopped one also yields desk, monitor and
  // chair, since those have to be drawn dimmed too, and they come first so that screen and lamp
  // land on top.
  ASSERT_EQ(five.size(), 5u);
  EXPECT_EQ(five[0].sprite, &art.desk);
  EXPECT_EQ(five[1].sprite, &art.monitor);
  EXPECT_EQ(five[2].sprite, &art.chair);
  EXPECT_EQ(five[3].sprite, &art.screens[OFF][0]);
  EXPECT_EQ(five[4].sprite, &art.lamp[0]);
  for (const Layer& l : five) EXPECT_TRUE(l.dim);
  // Layer 0 is the monitor and layer 1 its screen. The two screen frames swap every quarter
  // second: 0.24 s is still in frame 0, 0.25 s begins frame 1, and 0.5 s is back at frame 0.
  EXPECT_EQ(monitor_layers(2, 4, false, CODE, 0.24)[1].sprite, &art.screens[CODE][0]);
  EXPECT_EQ(monitor_layers(2, 4, false, CODE, 0.25)[1].sprite, &art.screens[CODE][1]);
  EXPECT_EQ(monitor_layers(2, 4, false, CODE, 0.5)[1].sprite, &art.screens[CODE][0]);
  // Times that no integer can hold must still pick a valid frame. NAN gives frame 0; 1e300 gives
  // frame 1, which is what a count clamped to the largest unsigned value, an odd number, leaves
  // modulo 2.
  EXPECT_EQ(monitor_layers(2, 4, false, CODE, NAN)[1].sprite, &art.screens[CODE][0]);
  EXPECT_EQ(monitor_layers(2, 4, false, CODE, 1e300)[1].sprite, &art.screens[CODE][1]);
}

TEST(OfficeLayers, WhatIsPaintedAgainOverThePeople) {
  using tarnwick_core::office_plan::Decor;
  // A plant at tile (5, 5): its 16 x 20 sprite stands on y = 96, from x 80 to 96.
  const Decor plant{5, 5, tarnwick_core::office_plan::PLANT};
  // A figure is 24 pixels tall, so this one has its feet at y = 96, exactly on the plant's base.
  // One pixel higher counts as behind, and the plant is painted again over it.
  Figure level;
  level.x = 80, level.y = 96 - 24;
  EXPECT_FALSE(repaints_decor(plant, {level}, {level})) << "the base level with the feet";
  Figure behind = level;
  behind.y = 96 - 25;
  EXPECT_TRUE(repaints_decor(plant, {behind}, {behind}));
  // The first list holds the people who can be covered. With none in it there is nothing to paint
  // over, whatever the second list says.
  EXPECT_FALSE(repaints_decor(plant, {}, {behind})) << "nobody visible";
  const Decor sofa{3, 3, tarnwick_core::office_plan::SOFA_FRONT};
  Figure sitting;
  // The sofa starts at tile 3 and this seat is tile 4, so a sofa covers more than its first tile.
  // One sitter found in the second list is enough to stop the repaint, which would otherwise cover
  // that person.
  sitting.sofa = Tile{4, 3};
  Figure back;
  back.x = 50, back.y = 64 - 25;
  EXPECT_TRUE(repaints_decor(sofa, {back}, {back}));
  EXPECT_FALSE(repaints_decor(sofa, {back}, {back, sitting})) << "someone sits on it";

  const auto monitor = monitor_layers(2, 4, false, ON, 0)[0];  // at (44, 56), 24 x 20
  Figure adjacent;
  // Starts exactly where the monitor ends, 44 + 24 = 68. Touching edges do not overlap; one pixel
  // further left they do.
  adjacent.x = monitor.x + 24, adjacent.y = 50;
  EXPECT_FALSE(monitor_in_front(monitor, {adjacent}));
  adjacent.x -= 1;
  EXPECT_TRUE(monitor_in_front(monitor, {adjacent}));
}

TEST(OfficeSnapshot, PicturesFollowTheSessionsAndReuseTheirPlan) {
  Office o;
  o.project("p");
  o.session("a", "p");
  o.session("b", "p");
  o.liveness["a"] = Status::Active;
  o.states["a"] = AgentState::Permission;
  o.liveness["b"] = Status::Stopped;
  const auto colours = project_colours(o.store, false);
  // Keeps its plan, baked floor, dimmed sprites and walkers from call to call, so the counts below
  // depend on the order of the render() calls.
  snapshot::OfficeSnapshot snap;
  auto first = snap.render(office_view::rooms(o.view()), colours, 10.2);
  EXPECT_EQ(snap.bakes, 1u);
  for (std::size_t i = 3; i < first.rgba.size(); i += 4) ASSERT_EQ(first.rgba[i], 255) << "opaque";
  const double ratio = double(first.width) / first.height;
  // The tolerance allows for width and height being whole pixels, which cannot always hit 22:7
  // exactly.
  EXPECT_NEAR(ratio, 22.0 / 7.0, 0.02);
  auto hidden = snap.render(office_view::rooms(o.view()), colours, 10.7);
  EXPECT_EQ(snap.bakes, 1u) << "the same rooms reuse the plan and the floor";
  EXPECT_NE(first.rgba, hidden.rgba) << "the blinking bubble shows at 10.2 s, not at 10.7 s";
  EXPECT_EQ(snap.dimmed.size(), 5u) << "the stopped desk's five sprites, dimmed once and reused";
  // Screen frames last 0.25 s: 10.2 and 10.7 fall in the even steps 40 and 42, so they share frame
  // 0, while 10.9 falls in step 43. That brings in one more sprite to dim.
  snap.render(office_view::rooms(o.view()), colours, 10.9);
  EXPECT_EQ(snap.dimmed.size(), 6u) << "and the dark screen's second frame";
  o.session("c", "p");
  snap.render(office_view::rooms(o.view()), colours, 11.0);
  EXPECT_EQ(snap.bakes, 2u) << "a new desk plans and bakes again";
}

// The notch asks for a picture about once a second, each a little more than
// a second after the last: a person whose agent finished its turn is seen
// walking to the lounge picture after picture, not only there at the end.
TEST(OfficeSnapshot, TheWalkToTheLoungeReachesPicturesASecondApart) {
  // One working session whose turn ends after a first picture at `start`;
  // then pictures every `period` until `end`: how many of them caught the
  // person walking, and how many differed from the one before.
  auto walk = [](double start, double period, double end) {
    // Each run has its own office and snapshot, so no walker or clock is carried over from the
    // period before.
    Office o;
    o.project("p");
    o.session("a", "p");
    o.liveness["a"] = Status::Active;
    o.states["a"] = AgentState::Busy;
    const auto colours = project_colours(o.store, false);
    snapshot::OfficeSnapshot snap;
    // This picture is taken while the agent is still busy, which puts the person at the desk.
    // Without it there would be no earlier place to walk from.
    auto previous = snap.render(office_view::rooms(o.view()), colours, start);
    o.states["a"] = AgentState::Idle;
    std::pair<int, int> seen{0, 0};
    // From 20 to 28 with a period of 1.0 this takes seven pictures, at 21 to 27. The long-gap call
    // at the end gets exactly one, since a second step would pass its end.
    for (double t = start + period; t < end; t += period) {
      auto picture = snap.render(office_view::rooms(o.view()), colours, t);
      // The size check comes first because begin() of an empty map must not be dereferenced.
      if (snap.walkers.walkers.size() == 1 && snap.walkers.walkers.begin()->second.pose == tarnwick_core::office_walk::WALKING)
        ++seen.first;
      if (picture.rgba != previous.rgba) ++seen.second;
      previous = std::move(picture);
    }
    return seen;
  };
  for (const double period : {1.0, 1.02, 1.05}) {
    SCOPED_TRACE(period);
    const auto [walking, changed] = walk(20, period, 28);
    EXPECT_GE(walking, 1) << "on the way in at least one picture";
    EXPECT_GE(changed, 2) << "the picture follows the walk";
  }
  // After a long gap the people are at their goals at once.
  EXPECT_EQ(walk(50, snapshot::CATCH_UP_LIMIT + 1, 50 + snapshot::CATCH_UP_LIMIT + 2).first, 0);
}

TEST(OfficeSnapshot, TheNotchPlanAndItsCrop) {
  // Even without rooms there is a plan, and the crop is centred on it: half the width in tiles
  // times 16 pixels is width x 8.
  const auto none = snapshot::notch_plan({});
  EXPECT_EQ(snapshot::crop_centre(none), (std::pair<double, double>{none.width * 8.0, none.height * 8.0}));
  // With one desk the centre is halfway between tiles 2 and 6 across and 4 and 8 down, which is
  // pixel (64, 96).
  const auto one = snapshot::notch_plan({1});
  EXPECT_EQ(snapshot::crop_centre(one), (std::pair<double, double>{(2 + 6) * 8.0, (4 + 8) * 8.0}));
  // Among plans equally close to 22:7 the narrowest width wins; the chosen one is no farther than width 14's.
  const std::vector<std::uint64_t> rooms = {3, 3, 3, 3, 2};
  const auto best = snapshot::notch_plan(rooms);
  // The logarithm makes the distance symmetric: a plan twice as wide as 22:7 is as far off as one
  // half as wide.
  auto distance = [](const FloorPlan& p) { return std::fabs(std::log(double(p.width) / p.height / 3.142857)); };
  // Tries each even width from 14 to 96. The small allowance in the comparison absorbs rounding
  // when both plans have the same shape.
  for (std::uint16_t w = 14; w <= 96; w = std::uint16_t(w + 2))
    EXPECT_LE(distance(best), distance(tarnwick_core::office_plan::plan(rooms, w)) + 1e-12) << w;
}

}  // namespace
}  // namespace tarnwick::office_view
