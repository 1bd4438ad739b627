// The listening engine's errors on the island: the engine the program makes
// (its PulseAudio microphone, here with no sound server to reach), followed
// by the voice turn as main wires them. The failed microphone is shown once
// as the island's voice result and goes after its time; a stalled
// recogniser's notice is shown the same way.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <Pemma/Voice/ProgramVoice.hpp>
#include <Pemma/Voice/VoiceTurn.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Voice/VoiceBrain.hpp>
#include <OlvaneKit/Voice/VoiceActionRunner.hpp>
#include <OlvaneKit/Voice/VoiceRecovery.hpp>

#include "scoped_env.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

struct EngineErrors : ::testing::Test {
  tw_test::TempHome home;
  tw_test::ScopedEnv env;
  MainQueue queue;
  Bus bus;
  std::unique_ptr<Defaults> defaults;
  std::unique_ptr<AppState> state;
  std::vector<IslandView> views;
  std::unique_ptr<VoiceTurn> turn;
  std::unique_ptr<VoiceEngine> engine;

  EngineErrors() {
    env.set("PULSE_SERVER", "unix:" + (home.path() / "no-sound-server").string());
    env.set("PEMMA_TEST_VOICE_ENABLED", "1");
    env.set("HOME", home.path().string());
    defaults = std::make_unique<Defaults>(home.path() / "defaults.json", queue);
    state = std::make_unique<AppState>(*defaults);
    turn = std::make_unique<VoiceTurn>(VoiceTurn::Parts{.state = state.get(), .bus = &bus, .queue = &queue,
                                                        .defaults = defaults.get(),
                                                        .runner = &VoiceActionRunner::shared(),
                                                        .expand = [this](IslandView v) {
                                                          views.push_back(v);
                                                          state->view = v;
                                                        }});
    engine = makeProgramVoiceEngine(queue, bus, *state, *defaults, VoiceBrain::shared());
    followVoiceEngine(*engine, nullptr, *turn);
  }
  ~EngineErrors() override {
    engine.reset();
    turn.reset();
  }
  bool until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      queue.runReady();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
};

TEST_F(EngineErrors, AMicrophoneThatDoesNotOpenIsSaidOnTheIslandOnce) {
  engine->setEnabled(true);  // on from the start already, as the switch is held on
  ASSERT_TRUE(until([&] { return engine->audioError().has_value(); })) << "no sound server: the pipeline fails";
  ASSERT_TRUE(state->voiceResult.has_value());
  EXPECT_EQ(state->voiceResult->outcome, VoiceActionResult::Outcome::failure);
  EXPECT_EQ(state->voiceResult->message, *engine->audioError());
  EXPECT_EQ(views, std::vector<IslandView>{IslandView::voiceResult});
  // The engine changes again (its switch, its words): the same error is not shown again.
  engine->onChange();
  EXPECT_EQ(views.size(), 1u);
  // It goes after its time.
  EXPECT_TRUE(until([&] { return !state->voiceResult.has_value(); }));
}

TEST_F(EngineErrors, AStalledRecogniserTellsHowToReset) {
  turn->engineError(std::nullopt);  // listening (the microphone's own failure at the start aside)
  views.clear();
  turn->engineError(std::string(STALLED_NOTICE));
  ASSERT_TRUE(state->voiceResult.has_value());
  EXPECT_EQ(state->voiceResult->message, "Voice recognition stalled — toggle Voice off/on to reset.");
  EXPECT_EQ(state->view, IslandView::voiceResult);
  turn->engineError(std::nullopt);  // listening again: a later stall is new
  turn->engineError(std::string(STALLED_NOTICE));
  EXPECT_EQ(views.size(), 2u);
}

}  // namespace
}  // namespace pemma
