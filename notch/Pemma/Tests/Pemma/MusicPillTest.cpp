// The music pill in headless frames: its buttons come only with a hovered,
// known track and reach only a running player; the rest of the capsule
// focuses the pill; hover is held while the grid swaps its pills.

#include <Pemma/Pills/MusicPill.hpp>

#include <Pemma/Music/MusicController.hpp>
#include <Pemma/Music/SpotifyController.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <platform/window/motion.hpp>

#include <gtest/gtest.h>

#include <platform/window/png_io.hpp>

#include <filesystem>

#include "ScreenFrames.hpp"
#include "gl_window.hpp"
#include "private_x.hpp"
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

/// The central state and a music controller that watches no bus.
struct MusicRig {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  Bus bus;
  MusicController music{state, bus, queue, false};
};

struct MusicPillTest : ::testing::Test, MusicRig {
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

// Both looks drawn by the real renderer: at rest, and hovered with a known
// track while music plays; saved as build/screenshots/pemma-music-pill.png.
// The Spotify pill is the same pill over Spotify's controller: its buttons
// come with a known item and flip the playing state at once.
TEST_F(MusicPillTest, TheSpotifyPillDrivesSpotifysController) {
  SpotifyController spotify(state, defaults, bus, queue, false);
  state.setActiveIntegrations({"integration_spotify"});
  const AgentTask spotifyTask{.id = "integration_spotify", .name = "Spotify", .color = "#1DB954"};
  auto drawSpotify = [&] {
    return frames.frame([&] {
      return drawMusicPill(ImGui::GetWindowDrawList(), spotifyTask, spotifyPillPlayer(&spotify), AT, WIDTH, false);
    });
  };
  auto clickSpotify = [&](ImVec2 at) {
    ImGui::GetIO().MousePos = at;
    for (int i = 0; i < 90; ++i) drawSpotify();
    ImGui::GetIO().MouseDown[0] = true;
    MusicPillFrame out = drawSpotify();
    ImGui::GetIO().MouseDown[0] = false;
    MusicPillFrame up = drawSpotify();
    out.tapped = out.tapped || up.tapped;
    if (up.command != MusicCommand::none) out.command = up.command;
    return out;
  };
  EXPECT_TRUE(clickSpotify(PLAY).tapped) << "no item: the whole capsule focuses";
  spotify.setRunningForTests(true);
  spotify.handleNotification("Paused", "spotify:track:abc", "Song", "Band", "", 200000.0, 0.0);
  ImGui::GetIO().MousePos = AWAY;
  for (int i = 0; i < 90; ++i) drawSpotify();
  const MusicPillFrame play = clickSpotify(PLAY);
  EXPECT_FALSE(play.tapped);
  EXPECT_EQ(play.command, MusicCommand::playPause);
  EXPECT_TRUE(spotify.isPlaying()) << "flipped before the client answers";
  EXPECT_EQ(clickSpotify(NEXT).command, MusicCommand::nextTrack);
  EXPECT_TRUE(clickSpotify(BODY).tapped);
}

class MusicPillShot : public tw_test::GlWindow {
 protected:
  MusicPillShot() : GlWindow(400, 80) {}
  tw_test::PrivateX x{"500x200x24"};
};

TEST_F(MusicPillShot, RestingAndHoveredWithItsButtons) {
  MusicRig rig;
  AppState& state = rig.state;
  MusicController& music = rig.music;
  AgentTask resting{.id = "integration_music#rest", .name = "Apple Music", .color = "#FA2D48"};
  AgentTask hovered{.id = std::string(MUSIC_PILL_ID), .name = "Apple Music", .color = "#FA2D48"};
  state.tasks.push_back(hovered);
  music.handlePlayerInfo(PlayerInfo{.busName = "org.mpris.MediaPlayer2.test", .playerState = "Playing",
                                    .name = "Midnight City - Remastered", .artist = "M83"});
  hovered.name = state.tasks.back().name;
  platform::window::motion::reset_all();
  for (int i = 0; i < 60; ++i) {
    ImGui::GetIO().MousePos = i == 0 ? ImVec2{-100, -100} : ImVec2{250, 40};
    frame([&](ImDrawList*) {
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize({400, 80});
      ImGui::Begin("##pills", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
      ImDrawList* dl = ImGui::GetWindowDrawList();
      dl->AddRectFilled({0, 0}, {400, 80}, IM_COL32(0, 0, 0, 255));
      drawMusicPill(dl, resting, state, &music, {20, 26}, 150, false);
      drawMusicPill(dl, hovered, state, &music, {210, 26}, 150, false);
      ImGui::End();
    });
  }
  const std::filesystem::path dir = std::filesystem::path(TW_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(platform::window::png_io::write_file(dir / "pemma-music-pill.png", picture()).has_value());
  // The resting capsule is near black (beyond its mascot's halo); the
  // hovered one glows in its colour.
  const auto rest = at(35 + 36, 40);
  EXPECT_LT(rest.r, 40);
  const auto lit = at(210 + 45, 40);
  EXPECT_GT(lit.r, lit.g + 15);
  // The next-track button's outline stands at the right end of the hovered pill.
  bool outline = false;
  for (int x = 340; x < 362; ++x) outline = outline || at(x, 40).r > 120;
  EXPECT_TRUE(outline);
}

}  // namespace
}  // namespace pemma
