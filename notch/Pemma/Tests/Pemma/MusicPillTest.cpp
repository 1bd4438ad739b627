// The music pill in headless frames: its buttons come only with a hovered,
// known track and reach only a running player; the rest of the capsule
// focuses the pill; hover is held while the grid swaps its pills.

#include <Pemma/MusicPill.hpp>

#include <Pemma/MusicController.hpp>

#include <OlvaneKit/AppState.hpp>
#include <OlvaneKit/Bus.hpp>
#include <OlvaneKit/Defaults.hpp>
#include <OlvaneKit/MainQueue.hpp>
#include <platform/window/motion.hpp>

#include <gtest/gtest.h>

#include "ScreenFrames.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

// The pill at (20, 20), 150 wide: its buttons' centres sit near the right end.
const ImVec2 AT{20, 20};
constexpr float WIDTH = 150;
const ImVec2 PLAY{137, 34};
const ImVec2 NEXT{159, 34};
const ImVec2 BODY{50, 34};
const ImVec2 AWAY{600, 400};

struct MusicPillTest : ::testing::Test {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  Bus bus;
  MusicController music{state, bus, queue, false};
  AgentTask task{.id = std::string(MUSIC_PILL_ID), .name = "Apple Music", .color = "#FA2D48"};
  pemma_test::ScreenFrames frames;
  bool swapping = false;

  MusicPillTest() {
    platform::window::motion::reset_all();
    state.tasks.push_back(task);  // the pill is on
  }

  MusicPillFrame draw() {
    return frames.frame([&] { return drawMusicPill(ImGui::GetWindowDrawList(), task, state, &music, AT, WIDTH, swapping); });
  }
  /// The pointer rests at `at` long enough for every spring to settle.
  MusicPillFrame rest(ImVec2 at) {
    ImGui::GetIO().MousePos = at;
    MusicPillFrame last;
    for (int i = 0; i < 90; ++i) last = draw();
    return last;
  }
  /// Press and release at `at`; what the two frames did.
  MusicPillFrame click(ImVec2 at) {
    rest(at);
    ImGui::GetIO().MouseDown[0] = true;
    MusicPillFrame out = draw();
    ImGui::GetIO().MouseDown[0] = false;
    MusicPillFrame up = draw();
    out.tapped = out.tapped || up.tapped;
    if (up.command != MusicCommand::none) out.command = up.command;
    return out;
  }
  void knowTrack() {
    music.handlePlayerInfo(PlayerInfo{.busName = "org.mpris.MediaPlayer2.test", .playerState = "Paused", .name = "Song"});
  }
};

TEST_F(MusicPillTest, WithoutATrackTheWholeCapsuleFocuses) {
  rest(AWAY);
  for (ImVec2 at : {PLAY, NEXT, BODY}) {
    MusicPillFrame f = click(at);
    EXPECT_TRUE(f.tapped) << at.x;
    EXPECT_EQ(f.command, MusicCommand::none) << at.x;
  }
}

TEST_F(MusicPillTest, AKnownTrackBringsTheButtonsToARunningPlayer) {
  knowTrack();
  rest(AWAY);
  struct Case {
    ImVec2 at;
    bool tapped;
    MusicCommand command;
  };
  const Case cases[] = {
      {PLAY, false, MusicCommand::playPause},
      {NEXT, false, MusicCommand::nextTrack},
      {BODY, true, MusicCommand::none},
  };
  for (const Case& c : cases) {
    MusicPillFrame f = click(c.at);
    EXPECT_EQ(f.tapped, c.tapped) << c.at.x;
    EXPECT_EQ(f.command, c.command) << c.at.x;
  }
}

TEST_F(MusicPillTest, ButtonsDoNothingWhileNoPlayerRuns) {
  music.trackTitle = "Song";  // a title known, but its player is gone
  rest(AWAY);
  MusicPillFrame f = click(PLAY);
  EXPECT_FALSE(f.tapped) << "the button, not the capsule, takes the click";
  EXPECT_EQ(f.command, MusicCommand::none);
}

TEST_F(MusicPillTest, HoverChangesAreDroppedWhileSwapping) {
  knowTrack();
  rest(AWAY);
  swapping = true;
  EXPECT_TRUE(click(PLAY).tapped) << "entering while swapping shows no buttons";
  swapping = false;
  EXPECT_EQ(click(PLAY).command, MusicCommand::playPause);
  swapping = true;
  rest(AWAY);
  EXPECT_EQ(click(NEXT).command, MusicCommand::nextTrack) << "leaving while swapping keeps the buttons";
}

TEST_F(MusicPillTest, SpringsAskForFramesUntilTheySettle) {
  knowTrack();
  rest(AWAY);
  ImGui::GetIO().MousePos = BODY;
  draw();
  EXPECT_TRUE(draw().moving);
  EXPECT_FALSE(rest(BODY).moving);
  // While music plays the mascot dances, hovered or not.
  state.musicPlaying = true;
  EXPECT_TRUE(rest(AWAY).moving);
}

}  // namespace
}  // namespace pemma
