// Demo mode on a fake clock with the real island controller: the script's
// cycle, its approval and question answered or timed out, yielding to real
// cards, and the stop that restores the saved state merged with what came
// meanwhile.

#include <Pemma/DemoEngine.hpp>

#include <OlvaneKit/PillCatalog.hpp>
#include <OlvaneKit/SoundEngine.hpp>

#include <gtest/gtest.h>

#include "ControllerRig.hpp"

namespace pemma {
namespace {

class DemoMode : public ::testing::Test, public ControllerRig {
 protected:
  DemoEngine demo{state, queue, bus};
  bool realApproval = false;
  std::optional<AskQuestion> questionShown;

  void SetUp() override {
    demo.realApprovalWaiting = [this] { return realApproval; };
    demo.realQuestionWaiting = [] { return false; };
    demo.showQuestion = [this](std::optional<AskQuestion> q) { questionShown = std::move(q); };
    state.tasks = {{.id = "integration_claude", .name = "Claude Code"}, {.id = "session_a", .name = "api"}};
    state.focusId = "session_a";
    state.chatHistory.push_back(chatMessage(ChatRole::user, "real question"));
    island.greet();
    advance(GREETING_SECONDS + 0.7);
    SoundEngine::shared().clear();
  }

  /// Runs the clock until `done` holds, 60 s at most.
  bool until(const std::function<bool()>& done) {
    for (int i = 0; i < 1200 && !done(); ++i) advance(0.05);
    return done();
  }
};

TEST_F(DemoMode, ACycleWorksAsksFinishesAndStartsAgain) {
  demo.start();
  EXPECT_TRUE(demo.isActive());
  ASSERT_EQ(state.tasks.size(), 1u) << "only the main pill stays for the show";
  EXPECT_EQ(state.mode, IslandMode::expanded);
  ASSERT_TRUE(until([&] { return state.pendingApproval.has_value(); }));
  EXPECT_EQ(state.pendingApproval->sessionId, DEMO_SESSION);
  EXPECT_EQ(state.view, IslandView::approval);
  EXPECT_EQ(state.tasks.front().steps.size(), 3u);
  EXPECT_EQ(state.tasks.back().id, DEMO_SECOND_PILL);
  EXPECT_TRUE(demo.handleApprovalDecision("deny"));
  EXPECT_FALSE(state.pendingApproval.has_value());
  ASSERT_TRUE(until([&] { return state.pendingQuestion.has_value(); }));
  ASSERT_TRUE(questionShown.has_value());
  EXPECT_EQ(state.view, IslandView::question);
  EXPECT_TRUE(demo.handleQuestionAnswered("Dot"));
  ASSERT_TRUE(until([&] { return state.tasks.front().state == BotState::finished; }));
  EXPECT_EQ(state.tasks.front().finalLine, demoFinalLine("deny", "Dot"));
  ASSERT_TRUE(until([&] { return demo.cycles() == 1; }));
  EXPECT_EQ(state.tasks.size(), 1u) << "the second pill leaves with the cycle";
  ASSERT_TRUE(until([&] { return state.tasks.front().state == BotState::working; })) << "and the show goes on";
  const auto& plays = SoundEngine::shared().plays();
  for (auto name : {"approval", "question", "finish"})
    EXPECT_NE(std::find(plays.begin(), plays.end(), name), plays.end()) << name;
}

TEST_F(DemoMode, TheCardsAndThePlanPillShowSampleDataUntilTheStopPutsTheRealOnesBack) {
  state.stripeLoaded = true;
  state.stripeBalance = 500;
  state.stripeCurrency = "usd";
  state.stripePayments = {{"py_real", 500, "usd", std::nullopt, std::chrono::system_clock::now(), "succeeded"}};
  state.githubStats.reset();
  state.calcomError = "Cal.com: 401";
  const auto before = std::chrono::system_clock::now();
  demo.start();
  EXPECT_TRUE(DemoEngine::isPollerPaused);
  ASSERT_TRUE(state.demoPlanUsageOverride);
  EXPECT_EQ(state.demoPlanUsageOverride->fiveHour->usedPct, 42.0);
  EXPECT_EQ(state.demoPlanUsageOverride->sevenDay->usedPct, 37.0);
  EXPECT_GE(state.demoPlanUsageOverride->fiveHour->resetsAt - before, std::chrono::hours(4));
  EXPECT_EQ(state.githubStats, (GitHubStats{34, 127}));
  EXPECT_EQ(state.stripeCurrency, "eur");
  EXPECT_EQ(state.stripeBalance, 124750);
  ASSERT_EQ(state.stripePayments.size(), 3u);
  EXPECT_EQ(state.stripePayments[0].description, "Pro plan \u2014 monthly");
  EXPECT_EQ(state.stripePayments[2].timeAgo(), "4h");
  ASSERT_EQ(state.vercelDeployments.size(), 2u);
  EXPECT_EQ(state.vercelDeployments[1].timeAgo(), "1d");
  EXPECT_EQ(state.resendTotal, 1284);
  EXPECT_EQ(state.resendEmails[0].recipientShort(), "ada");
  ASSERT_EQ(state.calcomBookings.size(), 2u);
  EXPECT_EQ(state.calcomBookings[1].endTime - state.calcomBookings[1].startTime, std::chrono::minutes(30));
  EXPECT_GT(state.calcomBookings[0].startTime, before) << "tomorrow";
  EXPECT_EQ(state.calcomError, "Cal.com: 401") << "errors are not the demo's to clear";
  ASSERT_EQ(state.n8nRuns.size(), 1u);
  EXPECT_EQ(state.n8nRuns[0].workflow, "Notify on new Stripe payment");
  ASSERT_EQ(state.notionPages.size(), 2u);
  EXPECT_EQ(state.notionPages[0].emoji, "\U0001F5FA\uFE0F");
  EXPECT_TRUE(state.notionLoaded);
  // The catalogue offers neither the GitHub pill nor the cycle's integration pills.
  ASSERT_FALSE(PillCatalog::isAvailable("integration_github"));
  EXPECT_EQ(state.tasks.size(), 1u);
  ASSERT_TRUE(until([&] { return state.pendingApproval.has_value(); }));
  EXPECT_EQ(state.tasks.size(), 2u) << "the main pill and the demo's second one only";

  demo.stop();
  EXPECT_FALSE(DemoEngine::isPollerPaused);
  EXPECT_FALSE(state.demoPlanUsageOverride);
  EXPECT_EQ(state.stripeBalance, 500);
  EXPECT_EQ(state.stripeCurrency, "usd");
  ASSERT_EQ(state.stripePayments.size(), 1u);
  EXPECT_EQ(state.stripePayments[0].id, "py_real");
  EXPECT_FALSE(state.githubStats);
  EXPECT_TRUE(state.vercelDeployments.empty());
  EXPECT_FALSE(state.resendTotal);
  EXPECT_TRUE(state.calcomBookings.empty());
  EXPECT_FALSE(state.calcomLoaded);
  EXPECT_TRUE(state.n8nRuns.empty());
  EXPECT_TRUE(state.notionPages.empty());
}

TEST_F(DemoMode, UnansweredCardsTimeOutWithTheDefaults) {
  demo.start();
  ASSERT_TRUE(until([&] { return state.pendingApproval.has_value(); }));
  ASSERT_TRUE(until([&] { return state.pendingQuestion.has_value(); })) << "the approval timed out as allowed";
  ASSERT_TRUE(until([&] { return state.tasks.front().state == BotState::finished; }));
  EXPECT_EQ(state.tasks.front().finalLine, demoFinalLine("allow", "Verbose"));
}

TEST_F(DemoMode, ARealApprovalComesFirstAndIsNeverAnsweredByTheDemo) {
  realApproval = true;
  state.pendingApproval = ApprovalInfo{.sessionId = "real", .tool = "Bash"};
  demo.start();
  ASSERT_TRUE(until([&] { return state.pendingQuestion.has_value() || state.tasks.front().state == BotState::finished; }));
  EXPECT_EQ(state.pendingApproval->sessionId, "real") << "the demo shows no approval of its own";
  EXPECT_FALSE(demo.showsDemoApproval());
  EXPECT_FALSE(demo.handleApprovalDecision("allow")) << "the real card's answer goes to its relay";
  demo.stop();
  EXPECT_EQ(state.pendingApproval->sessionId, "real");
}

TEST_F(DemoMode, StoppingRestoresTheStateAndKeepsPillsThatCame) {
  demo.start();
  ASSERT_TRUE(until([&] { return state.tasks.size() == 2; }));  // the demo's second pill
  state.tasks.push_back({.id = "session_new", .name = "web"});  // a real session started meanwhile
  demo.stop();
  EXPECT_FALSE(demo.isActive());
  std::vector<std::string> ids;
  for (const auto& t : state.tasks) ids.push_back(t.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"integration_claude", "session_a", "session_new"}));
  EXPECT_EQ(state.tasks.front().state, BotState::idle) << "the main pill comes back as it was saved";
  EXPECT_EQ(state.focusId, "session_a");
  ASSERT_EQ(state.chatHistory.size(), 1u);
  EXPECT_EQ(state.chatHistory.front().content, "real question");
  EXPECT_FALSE(state.pendingApproval.has_value());
  const auto steps = state.tasks.front().steps;
  advance(30);
  EXPECT_EQ(state.tasks.front().steps, steps) << "the script ends with the stop";
  demo.stop();  // a second stop does nothing
  EXPECT_EQ(state.tasks.size(), 3u);
}

}  // namespace
}  // namespace pemma
