// The mascot's hover reactions on the controller with a fake surface and
// clock: the blink, swell and sound on coming onto it, the love reaction
// after a rest, its 6-second pause, the wander that restarts the wait, and a
// drag carried back over the island that is no entry.

#include <Pemma/Island/IslandController.hpp>

#include <OlvaneKit/Sound/SoundEngine.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControllerRig.hpp"

namespace pemma {
namespace {

using State = IslandStateMachine::State;

// Moves a fake pointer over the island and polls the controller one frame at a time, then checks
// what it posted and played. Bus posts are logged as short words in the order they arrive, and
// sounds are read back from the shared sound engine. Reading either log also empties it, so each
// check covers only what happened since the last read.
class MascotHoverTest : public ::testing::Test, public ControllerRig {
 protected:
  std::vector<std::string> posts;

  void SetUp() override {
    // The engine is shared across tests, so plays left by an earlier one would show up in the
    // first sounds() call.
    SoundEngine::shared().clear();
    bus.observe(lumkin::botBlink, [this](const BusObject&) { posts.push_back("blink"); });
    bus.observe(lumkin::botSetTgEs, [this](const BusObject& o) {
      posts.push_back(std::get<double>(o) > 1 ? "swell" : "unswell");
    });
    bus.observe(lumkin::triggerEmote, [this](const BusObject& o) {
      posts.push_back(std::get<BotEmote>(o) == BotEmote::love ? "love" : "emote");
    });
  }

  /// The mascot's centre on screen for the island as it is now.
  std::pair<double, double> mascot() {
    // Worked out afresh on each call, because the island's rect and anchor change with its mode.
    const Rect r = island.islandRect();
    const BotTarget a = island.mascotAnchor();
    return {surface.panelFrame().x + r.x + a.x, r.y + a.y};
  }
  // Setting the position alone triggers nothing here; the poll makes the controller see it.
  void pointAt(std::pair<double, double> at) {
    surface.at = at;
    island.pollFrame();
  }
  void pointAway() { pointAt({10, 900}); }
  std::vector<std::string> takePosts() { return std::exchange(posts, {}); }
  std::vector<std::string> sounds() {
    std::vector<std::string> out;
    // Sounds other than these two are left out of the result but are still cleared below.
    for (const auto& s : SoundEngine::shared().plays())
      if (s == "hover" || s == "love") out.push_back(s);
    SoundEngine::shared().clear();
    return out;
  }
};

TEST_F(MascotHoverTest, RestingOnTheMascotBlinksSwellsThenLoves) {
  island.openIsland();
  pointAt(mascot());
  EXPECT_TRUE(island.botHovering());
  EXPECT_EQ(takePosts(), (std::vector<std::string>{"blink", "swell"}));
  EXPECT_EQ(sounds(), std::vector<std::string>{"hover"});
  advance(LOVE_DELAY - 0.1);
  EXPECT_TRUE(takePosts().empty());
  // Ends 0.05 s past the delay, so the two steps bracket the moment love fires.
  advance(0.15);
  EXPECT_EQ(takePosts(), std::vector<std::string>{"love"});
  EXPECT_EQ(sounds(), std::vector<std::string>{"love"});
  pointAway();
  EXPECT_EQ(takePosts(), std::vector<std::string>{"unswell"});
  pointAway();
  EXPECT_TRUE(takePosts().empty()) << "staying away posts nothing more";
}

TEST_F(MascotHoverTest, LeavingBeforeTheRestCancelsTheLove) {
  island.openIsland();
  pointAt(mascot());
  advance(1.0);
  pointAway();
  // With the 1 s before leaving this makes 4 s, enough for a wait left running to fire.
  advance(3);
  EXPECT_EQ(takePosts(), (std::vector<std::string>{"blink", "swell", "unswell"}));
}

TEST_F(MascotHoverTest, WithinSixSecondsOfALoveComingBackDoesNothing) {
  island.openIsland();
  pointAt(mascot());
  advance(2);
  pointAway();
  takePosts();
  sounds();
  pointAt(mascot());
  // Longer than the rest love needs, so only the pause can be holding it back.
  advance(2.5);
  EXPECT_EQ(takePosts(), std::vector<std::string>{}) << "no blink, no swell, no love";
  EXPECT_TRUE(sounds().empty());
  EXPECT_TRUE(island.botHovering()) << "still marked as hovered";
  pointAway();
  takePosts();
  // Love came before the first departure, so at least 2.5 + 4 = 6.5 s have passed.
  advance(4);  // past 6 s since the love
  pointAt(mascot());
  EXPECT_EQ(takePosts(), (std::vector<std::string>{"blink", "swell"}));
}

TEST_F(MascotHoverTest, WanderingOverTheMascotRestartsTheWait) {
  island.openIsland();
  auto [x, y] = mascot();
  pointAt({x - 20, y});
  advance(1.5);
  pointAt({x + 21.5, y});  // 41.5 points on: the wait starts again
  advance(1.5);
  // By now the pointer has been over the mascot for 3 s, yet there is no love and no second blink.
  EXPECT_EQ(takePosts(), (std::vector<std::string>{"blink", "swell"}));
  // Makes 2 s since the move, which completes the restarted wait.
  advance(0.5);
  EXPECT_EQ(takePosts(), std::vector<std::string>{"love"});
}

TEST_F(MascotHoverTest, OnlyTheOpenIslandWithoutAnOverrideReacts) {
  island.greet();
  advance(GREETING_SECONDS + 0.7);
  ASSERT_EQ(state.mode, IslandMode::compact);
  pointAt(mascot());
  EXPECT_FALSE(island.botHovering());
  pointAway();
  island.openIsland();
  state.stateOverride = BotState::thinking;
  pointAt(mascot());
  advance(3);
  EXPECT_FALSE(island.botHovering());
  // Nothing took the posts earlier, so this covers the compact island as well as the override.
  EXPECT_TRUE(takePosts().empty());
}

TEST_F(MascotHoverTest, ADragCarriedBackOverTheIslandIsNoEntry) {
  island.greet();
  advance(GREETING_SECONDS + 0.7);
  // Without this, staying compact during the drag would prove nothing.
  state.setOpenOnHover(true);
  auto start = mascot();
  const Rect frame = surface.panelFrame();
  ASSERT_TRUE(island.mascotPress(start.first - frame.x, start.second - frame.y, start));
  island.mascotMove({start.first, start.second + 300});
  ASSERT_TRUE(island.draggingMascot());
  // Polled outside first, so that the return would otherwise count as an entry.
  pointAt({start.first, start.second + 300});
  pointAt(start);
  EXPECT_EQ(state.mode, IslandMode::compact) << "entering while dragging opens nothing";
  EXPECT_EQ(island.fsm.state, State::petit);
  // Leaves again before the drop, so the last move is a fresh entry.
  pointAt({start.first, start.second + 300});
  island.mascotRelease({start.first, start.second + 300});
  pointAt(start);
  EXPECT_EQ(state.mode, IslandMode::expanded) << "after the drop, hovering opens again";
}

}  // namespace
}  // namespace pemma
