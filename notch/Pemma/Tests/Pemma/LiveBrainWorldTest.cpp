// The voice brain's tools over the program's live world, called as a model
// calls them: from a thread of their own while the main thread turns its
// queue. The status, service and pill tools read the central state, the
// settings and the voice runner's live answers.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <Pemma/Voice/LiveBrainWorld.hpp>
#include <Pemma/Voice/LiveVoiceInfo.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Voice/VoiceBrain.hpp>

#include "temp_home.hpp"

namespace pemma {
namespace {

struct BrainWorldRig : ::testing::Test {
  tw_test::TempHome home;
  MainQueue queue;
  Bus bus;
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  std::shared_ptr<LiveBrainWorld> world = std::make_shared<LiveBrainWorld>(
      state, defaults, queue, std::make_shared<LiveVoiceInfo>(programVoiceInfoServices(state, defaults, bus, queue)));
  std::map<std::string, ModelTool> tools;

  BrainWorldRig() {
    for (ModelTool& t : BrainTools::all(std::make_shared<IntentCollector>(), world)) tools[t.name] = std::move(t);
  }
  /// The tool `name` called on a model's thread with `args`, the main queue
  /// turned meanwhile.
  std::string call(const std::string& name, std::map<std::string, std::string> args = {}) {
    auto answer = std::async(std::launch::async, [&] { return tools.at(name).call(args); });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < limit)
      queue.runReady();
    return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? answer.get() : "(no answer)";
  }
};

TEST_F(BrainWorldRig, TheToolsReadTheRunningProgram) {
  state.setMainPill("agent_cursor");
  for (const std::string& id : std::set<std::string>(state.activeIntegrations())) state.toggleIntegration(id);
  state.toggleIntegration("integration_stripe");
  AgentTask session;
  session.id = "agent_codex";
  session.name = "Codex — 日本語 ✓";
  session.state = BotState::working;
  state.tasks.push_back(session);

  const std::string status = call("status");
  EXPECT_NE(status.find("Main pill: Cursor"), std::string::npos) << status;
  EXPECT_NE(status.find("Stripe"), std::string::npos) << status;
  EXPECT_NE(status.find("Codex — 日本語 ✓ (working)"), std::string::npos) << status;

  const std::string pills = call("pill", {{"action", "list"}, {"pillName", ""}});
  EXPECT_NE(pills.find("Cursor"), std::string::npos) << pills;
  EXPECT_NE(pills.find("Stripe"), std::string::npos) << pills;

  // The service tool answers in the stored language, from the voice runner's live data.
  defaults.setBool("voiceWeatherEnabled", false);
  EXPECT_EQ(call("service", {{"topic", "weatherToday"}}), "Turn on weather in tarnwick's settings, Voice section.");
  defaults.setString("voiceLanguage", "fr");
  EXPECT_EQ(call("service", {{"topic", "weatherToday"}}), "Active la météo dans les réglages de tarnwick, section Voix.");
}

TEST_F(BrainWorldRig, ReadsOnTheMainThreadDoNotWaitOnItsQueue) {
  // On the main thread a read does not wait on the queue it would have to turn.
  defaults.setString("voiceLanguage", "fr");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(world->voiceLanguage(), "fr");
  EXPECT_EQ(world->answer(VoiceTopic::weatherToday, "fr-FR"), "") << "an answer would wait for the queue";
  EXPECT_LT(std::chrono::steady_clock::now() - start, LiveBrainWorld::READ_LIMIT);
}

}  // namespace
}  // namespace pemma
