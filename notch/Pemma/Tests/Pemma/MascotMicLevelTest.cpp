// The island's mascot while it listens: its drawn level moves 0.12 of the
// way to the microphone's level each frame, and stays put elsewhere.

#include <Pemma/Mascot/BotCanvasView.hpp>
#include <Pemma/Island/IslandController.hpp>
#include <Pemma/Island/IslandDrawing.hpp>
#include <Pemma/Music/MusicController.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include <gtest/gtest.h>

#include "ControllerRig.hpp"
#include "ScreenFrames.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

// The island's mascot over its own state, fed a microphone level.
struct MascotMicLevel : ::testing::Test {
  tw_test::TempHome home;
  double clock = 100;
  MainQueue queue{[this] { return clock; }};
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  Bus bus;
  IslandBotCanvas mascot{queue, bus};
  double mic = 1.0;
  void SetUp() override { mascot.micLevel = [this] { return mic; }; }
};

TEST_F(MascotMicLevel, TheListeningLevelEasesTowardsTheMicrophone) {
  state.mode = IslandMode::expanded;
  state.view = IslandView::overview;
  mascot.frame(state, 60, {800, 40});
  EXPECT_EQ(mascot.canvas.engine.listeningLevel, 0);  // not listening: untouched
  state.view = IslandView::listening;
  mascot.frame(state, 60, {800, 40});
  ASSERT_TRUE(mascot.canvas.engine.isInListeningMode);
  EXPECT_NEAR(mascot.canvas.engine.listeningLevel, 0.12, 1e-9);
  mascot.frame(state, 60, {800, 40});
  EXPECT_NEAR(mascot.canvas.engine.listeningLevel, 0.12 + 0.12 * 0.88, 1e-9);
  mic = 0;
  mascot.frame(state, 60, {800, 40});
  EXPECT_NEAR(mascot.canvas.engine.listeningLevel, (0.12 + 0.12 * 0.88) * 0.88, 1e-9);
}

TEST_F(MascotMicLevel, AVoiceTurnOnTheCompactIslandShowsItsPhase) {
  BotEngine& e = mascot.canvas.engine;
  state.mode = IslandMode::compact;
  mascot.frame(state, 60, {800, 40});
  EXPECT_FALSE(e.isInVoiceCompact);
  state.voiceActive = true;
  state.voiceSubState = BotVoiceSubState::thinking;
  mascot.frame(state, 60, {800, 40});
  EXPECT_TRUE(e.isInVoiceCompact);
  EXPECT_EQ(e.voiceSubState, BotVoiceSubState::thinking);
  EXPECT_NEAR(e.listeningLevel, 0.12, 1e-9);  // the compact island hears too
  state.voiceSubState = BotVoiceSubState::speaking;
  mascot.frame(state, 60, {800, 40});
  EXPECT_EQ(e.voiceSubState, BotVoiceSubState::speaking);
  // The turn over: the phase goes whatever the state last said.
  state.voiceActive = false;
  mascot.frame(state, 60, {800, 40});
  EXPECT_FALSE(e.isInVoiceCompact);
  EXPECT_EQ(e.voiceSubState, BotVoiceSubState::none);
}

TEST_F(MascotMicLevel, TheMascotIsSeenOnTheIslandOrOnTheDesktop) {
  struct Case {
    IslandMode mode;
    bool onDesktop, seen;
  } cases[] = {{IslandMode::hidden, false, false}, {IslandMode::hidden, true, true},
               {IslandMode::compact, false, true}, {IslandMode::expanded, false, true}};
  for (const Case& c : cases) {
    state.mode = c.mode;
    state.tuffetOnDesktop = c.onDesktop;
    EXPECT_EQ(mascotSeen(state), c.seen) << int(c.mode) << " " << c.onDesktop;
  }
}

// The island as the program draws it, headless, small and at rest after its greeting.
struct IslandMascotInputs : ::testing::Test, ControllerRig {
  pemma_test::ScreenFrames frames;
  void draw() {
    frames.frame([&] { return drawIsland(island, state, bus, island.islandRect()); });
  }
  /// Greets, rests small and draws a first frame; the island's canvases.
  MascotCanvases& small() {
    island.greet();
    advance(GREETING_SECONDS + 0.7);
    EXPECT_EQ(state.mode, IslandMode::compact);
    draw();
    EXPECT_TRUE(island.mascots);
    return *island.mascots;
  }
};

// The island as the program draws it: the microphone and the words heard,
// fed in as the program feeds them, reach the mascot the island shows; it
// leaves the listening screen pleased when words came; it dances to the
// music on the small island and on the playing pill's overview only.
TEST_F(IslandMascotInputs, TheDrawnMascotHearsTheMicrophoneAndDancesToTheMusic) {
  double mic = 1.0;
  std::string words;
  hearVoice(island, [&] { return mic; }, [&] { return words; });
  BotEngine& e = small().island.canvas.engine;

  island.expand(IslandView::listening);
  draw();
  ASSERT_TRUE(e.isInListeningMode);
  EXPECT_NEAR(e.listeningLevel, 0.12, 1e-9) << "the drawn mascot hears the microphone";
  EXPECT_FALSE(e.listeningHasWords);
  words = "open the door";
  draw();
  EXPECT_NEAR(e.listeningLevel, 0.12 + 0.12 * 0.88, 1e-9);
  EXPECT_TRUE(e.listeningHasWords) << "words were heard";
  island.expand(IslandView::overview);
  draw();
  EXPECT_FALSE(e.isInListeningMode);
  EXPECT_EQ(e.eyeOverride, EyeShape::happy) << "a command was heard: the mascot leaves pleased";

  // The music pill switched on and playing.
  state.setActiveIntegrations({std::string(MUSIC_PILL_ID)});
  state.musicPlaying = true;
  struct Case {
    const char* what;
    IslandMode mode;
    IslandView view;
    std::optional<std::string> focus;
    std::optional<BotState> shown;
    bool dances;
  };
  const Case cases[] = {
      {"the small island", IslandMode::compact, IslandView::overview, std::nullopt, std::nullopt, true},
      {"the music pill's overview", IslandMode::expanded, IslandView::overview, "integration_music", std::nullopt, true},
      {"another pill's overview", IslandMode::expanded, IslandView::overview, "integration_claude", std::nullopt, false},
      {"another screen", IslandMode::expanded, IslandView::prompt, "integration_music", std::nullopt, false},
      {"an error on the small island", IslandMode::compact, IslandView::overview, std::nullopt, BotState::error, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state.stateOverride = c.shown;
    state.focusId = c.focus;
    if (c.mode == IslandMode::compact) island.collapse(true);
    else island.expand(c.view);
    ASSERT_EQ(state.mode, c.mode);
    draw();
    EXPECT_EQ(e.isDancing, c.dances);
  }
  state.musicPlaying = false;
  island.collapse(true);
  state.stateOverride.reset();
  draw();
  EXPECT_FALSE(e.isDancing) << "no music, no dance";
}

/// Vertices drawn in the last frame in (r, g, b) with at least `minAlpha`.
int verticesIn(int r, int g, int b, int minAlpha) {
  int n = 0;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
      if (int(v.col & 0xFF) == r && int((v.col >> 8) & 0xFF) == g && int((v.col >> 16) & 0xFF) == b &&
          int(v.col >> 24) >= minAlpha)
        ++n;
  return n;
}

// The drawn island's mascot moves to a new place on a spring, not in one
// jump, and on the open island glows in its state's colour, faintly at rest.
TEST_F(IslandMascotInputs, TheMascotSpringsToItsPlaceAndGlowsInItsStatesColour) {
  state.tasks = {{.id = "s1", .name = "api", .color = "#3B82F6", .state = BotState::working}};
  state.focusId = "s1";
  const MascotCanvases& m = small();
  const BotTarget small = island.mascotAnchor();
  EXPECT_FLOAT_EQ(m.y.value, float(small.y)) << "the first place is taken at once";
  EXPECT_EQ(verticesIn(0x3B, 0x9E, 0xFF, 1), 0) << "no glow on the small island";

  island.expand(IslandView::overview);
  const BotTarget open = island.mascotAnchor();
  ASSERT_GT(std::abs(open.y - small.y), 10);
  now += 0.1;
  draw();
  const double share = (m.y.value - small.y) / (open.y - small.y);
  EXPECT_GT(share, 0.02) << "on its way";
  EXPECT_LT(share, 0.95) << "not there in one jump";
  for (int i = 0; i < 60; ++i) {
    now += 0.05;
    draw();
  }
  EXPECT_NEAR(m.y.value, open.y, 0.5);
  EXPECT_NEAR(m.diameter.value, open.diameter, 0.5);
  EXPECT_NEAR(m.glow[3].value, 0.65, 0.02) << "a working mascot glows strongly";
  EXPECT_GT(verticesIn(0x3B, 0x9E, 0xFF, 150), 0) << "the working glow is drawn at its centre";

  state.tasks[0].state = BotState::idle;
  for (int i = 0; i < 40; ++i) {
    now += 0.05;
    draw();
  }
  EXPECT_NEAR(m.glow[3].value, 0.15, 0.02) << "at rest the glow is faint";
  EXPECT_EQ(verticesIn(0x3B, 0x9E, 0xFF, 1), 0);
}

}  // namespace
}  // namespace pemma
