// Demo mode's chat answer on a fake clock: typed a word every 60 ms into
// one assistant message, stopped by the demo's stop or an emptied chat, and
// the island chat's answer while the demo runs, with no provider asked.

#include <Pemma/Chat/ChatService.hpp>
#include <Pemma/Demo/DemoEngine.hpp>

#include <gtest/gtest.h>

#include "ControllerRig.hpp"

namespace pemma {
namespace {

class DemoChat : public ::testing::Test, public ControllerRig {
 protected:
  DemoEngine demo{state, queue, bus};
  int ended = 0;

  void SetUp() override {
    demo.realApprovalWaiting = [] { return false; };
    demo.realQuestionWaiting = [] { return false; };
    state.tasks = {{.id = "integration_claude", .name = "Claude Code"}};
    island.greet();
    advance(GREETING_SECONDS + 0.7);
    demo.start();
    // The cycle's own steps stay away from the chat for many seconds.
    state.chatHistory.clear();
  }
  // The typing's pauses are finer than the rig's steps.
  void type(double seconds) {
    for (double left = seconds; left > 1e-9; left -= 0.005) {
      now += std::min(0.005, left);
      queue.runReady();
    }
  }
  void stream() { demo.streamChatResponse("anything", demo.generation(), [this] { ++ended; }); }
  const std::string& text() const { return state.chatHistory.back().content; }
};

TEST_F(DemoChat, TheAnswerIsTypedAWordAtATimeUntilItIsWhole) {
  EXPECT_EQ(DEMO_ANSWER.size(), 445u);
  stream();
  ASSERT_EQ(state.chatHistory.size(), 1u);
  EXPECT_EQ(state.chatHistory[0].role, ChatRole::assistant);
  EXPECT_EQ(text(), "");
  type(0.03);
  EXPECT_EQ(text(), "I");
  type(DEMO_WORD_PAUSE);
  EXPECT_EQ(text(), "I refactored");
  type(DEMO_WORD_PAUSE * 3);
  EXPECT_EQ(text(), "I refactored LoginForm.tsx to be");
  type(DEMO_WORD_PAUSE * 80);
  EXPECT_EQ(text(), DEMO_ANSWER);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(state.chatHistory.size(), 1u);
}

TEST_F(DemoChat, StoppingTheDemoOrEmptyingTheChatEndsTheTyping) {
  stream();
  type(0.03 + DEMO_WORD_PAUSE * 4);
  EXPECT_EQ(text(), "I refactored LoginForm.tsx to be");
  const auto kept = state.chatHistory;
  demo.stop();  // the stop puts the chat from before the demo back
  state.chatHistory = kept;
  advance(2);
  EXPECT_EQ(text(), "I refactored LoginForm.tsx to be");
  EXPECT_EQ(ended, 1);

  demo.start();
  state.chatHistory.clear();
  stream();
  type(0.03 + DEMO_WORD_PAUSE * 2);
  state.chatHistory.clear();
  advance(2);
  EXPECT_TRUE(state.chatHistory.empty()) << "no message comes back";
  EXPECT_EQ(ended, 2);
}

TEST_F(DemoChat, AStreamOfAnEarlierRunTypesNothing) {
  const int old = demo.generation();
  demo.stop();
  demo.start();
  state.chatHistory.clear();
  demo.streamChatResponse("", old, [this] { ++ended; });
  advance(1);
  ASSERT_EQ(state.chatHistory.size(), 1u);
  EXPECT_EQ(text(), "");
  EXPECT_EQ(ended, 1);
}

TEST_F(DemoChat, TheIslandChatAnswersWithTheDemoAndAsksNoProvider) {
  auto models = std::make_shared<ChatModels>(defaults, ModelServices{});
  int secretsAsked = 0;
  LiveClaudeService chat(queue, models, [&](const std::string&) {
    ++secretsAsked;
    return std::optional<std::string>("key");
  });
  int relayed = 0;
  chat.ask = [&](SubscriptionCLI, CLIRequest, CLICancel) -> std::expected<std::string, CLIFailure> {
    ++relayed;
    return "real";
  };
  chat.demoActive = [this] { return demo.isActive(); };
  chat.demoStream = [this](AppState&, std::function<void()> done) {
    demo.streamChatResponse("", demo.generation(), std::move(done));
  };
  bool done = false;
  state.chatHistory.push_back(chatMessage(ChatRole::user, "What is the weather?"));
  chat.chat("What is the weather?", std::nullopt, state, [&] { done = true; });
  EXPECT_EQ(state.stateOverride, BotState::thinking);
  type(DEMO_WORD_PAUSE * 10);
  EXPECT_EQ(state.stateOverride, BotState::thinking) << "thinking until the answer is typed out";
  EXPECT_FALSE(done);
  type(DEMO_WORD_PAUSE * 80);
  EXPECT_TRUE(done);
  EXPECT_EQ(state.stateOverride, std::nullopt);
  ASSERT_EQ(state.chatHistory.size(), 2u);
  EXPECT_EQ(text(), DEMO_ANSWER);
  EXPECT_EQ(secretsAsked, 0);
  EXPECT_EQ(relayed, 0);
  chat.waitForTurns();
}

TEST_F(DemoChat, TheCyclesChatSceneTypesTheAnswer) {
  // The cycle reaches its chat scene once its cards have timed out.
  bool partial = false;
  auto answered = [&] { return state.chatHistory.size() == 2 && text() == DEMO_ANSWER; };
  for (int i = 0; i < 1600 && !answered(); ++i) {
    advance(0.05);
    if (state.chatHistory.size() == 2 && !text().empty() && text() != DEMO_ANSWER) partial = true;
  }
  ASSERT_EQ(state.chatHistory.size(), 2u);
  EXPECT_EQ(state.chatHistory[0].content, "What did you change in LoginForm?");
  EXPECT_EQ(text(), DEMO_ANSWER);
  EXPECT_TRUE(partial) << "the answer grew word by word";
}

}  // namespace
}  // namespace pemma
