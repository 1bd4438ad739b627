// The island's mascot while it listens: its drawn level moves 0.12 of the
// way to the microphone's level each frame, and stays put elsewhere.

#include <Pemma/Mascot/BotCanvasView.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace pemma
