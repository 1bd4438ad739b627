// The island's cards answering real waiting connections: the hook server
// puts a request on the card, a click or a key on the drawn card (headless
// frames) goes through the island's routing to the hook server, and the
// relay's connection gets its one reply line.

#include <Pemma/Island/HookIsland.hpp>
#include <Pemma/Screens/IslandControls.hpp>
#include <Pemma/Screens/IslandScreens.hpp>

#include <OlvaneKit/Shared/Defaults.hpp>

#include <gtest/gtest.h>
#include <imgui.h>

#include "../OlvaneKit/HookTestSupport.hpp"
#include "ScreenFrames.hpp"

namespace pemma::test {
namespace {

using nlohmann::json;

const ImVec2 A{0, 0};
const ImVec2 B{624, 112};

struct IslandRig : StateRig {
  IslandScreens screens;
  std::unique_ptr<HookServer> hooks;
  pemma_test::ScreenFrames frames;

  IslandRig() {
    state.mode = IslandMode::expanded;
    hooks = std::make_unique<HookServer>(state, bus, timer, queue.poster(), HookServices{}, [] { return PermissionSettings{}; });
    hooks->publishQuestions = [this](std::optional<AskQuestion> pending, std::vector<QueuedQuestion> waiting) {
      screens.question = {std::move(pending), std::move(waiting)};
    };
    screens.onEvent = [this](const ScreenEvent& event) { answerAgent(*hooks, event); };
    auto started = hooks->start(home.path() / "Pemma");
    if (!started) throw std::runtime_error(started.error());
    frames.frame([] { return 0; });  // the fonts are there from the first frame on
  }

  /// Sends one request line as the relay does and runs its processing; the
  /// connection stays open for the reply.
  int send(const json& payload) {
    int fd = connectTo(home.path() / "Pemma" / "lk.sock");
    sendAll(fd, payload.dump() + "\n");
    EXPECT_TRUE(queue.runOne());
    return fd;
  }

  bool draw() {
    return drawIslandScreen(screens, state, bus, ImGui::GetWindowDrawList(), A, B);
  }
};

const json permission = {{"hook_event_name", "PermissionRequest"}, {"session_id", "s1"}, {"cwd", "/w/app"},
                         {"term_program", "tarnwick"}, {"tool_name", "Bash"}, {"tool_input", {{"command", "make"}}}};

TEST(HookIsland, EachButtonOfTheApprovalCardIsTheRelaysReply) {
  IslandRig rig;  // first: the widths need its frames' fonts
  const float y = B.y - 10 - 13;
  const float deny = capsuleWidth("Deny"), allow = capsuleWidth("Allow");
  struct Case {
    float x;
    std::string reply;
  } cases[] = {
      {116 + 5, "{\"permissionDecision\":\"deny\"}\n"},
      {116 + deny + 8 + 5, "{\"permissionDecision\":\"allow\"}\n"},
      {116 + deny + 8 + allow + 8 + 5, "{\"permissionDecision\":\"always\"}\n"},
  };
  for (const Case& c : cases) {
    int fd = rig.send(permission);
    ASSERT_EQ(rig.state.view, IslandView::approval);
    rig.frames.frame([&] { return rig.draw(); });
    rig.frames.click(c.x, y, [&] { return rig.draw(); });
    EXPECT_EQ(readAll(fd), c.reply);
    EXPECT_FALSE(rig.state.pendingApproval);
    ::close(fd);
  }
}

TEST(HookIsland, AClickOnACardThatMovedOnAnswersNothing) {
  IslandRig rig;
  int first = rig.send(permission);
  json second = permission;
  second["session_id"] = "s2";
  int next = rig.send(second);
  const float y = B.y - 10 - 13;
  const float allowX = 116 + capsuleWidth("Deny") + 8 + 5;
  // The frame shows the first card; the agent settles it before the click lands.
  rig.frames.frame([&] { return rig.draw(); });
  ImGui::GetIO().MousePos = {allowX, y};
  rig.frames.frame([&] { return rig.draw(); });
  ImGui::GetIO().MouseDown[0] = true;
  rig.frames.frame([&] { return rig.draw(); });
  rig.hooks->sendApprovalDecision("deny", std::nullopt);
  EXPECT_EQ(readAll(first), "{\"permissionDecision\":\"deny\"}\n");
  // The press made on the first card is released over the second; ImGui
  // reports the click in this frame, drawn with the second card's id.
  ImGui::GetIO().MouseDown[0] = false;
  rig.frames.frame([&] { return rig.draw(); });
  ImGui::GetIO().MousePos = {-1000, -1000};
  EXPECT_EQ(readAll(next, 300ms), "") << "no reply yet: the second card waits";
  EXPECT_TRUE(rig.state.pendingApproval);
  ::close(first);
  ::close(next);
}

TEST(HookIsland, ADigitOnTheQuestionCardAnswersTheWaitingRelay) {
  IslandRig rig;
  json ask = {{"olvane_kind", "ask_user_question"}, {"session_id", "s1"}, {"cwd", "/w/app"}, {"term_program", "tarnwick"},
              {"tool_input", {{"questions", json::array({{{"question", "Colour?"}, {"header", "Pick"},
                                                          {"options", json::array({{{"label", "Red"}}, {{"label", "Blue"}}})}}})}}}};
  int fd = rig.send(ask);
  ASSERT_EQ(rig.state.view, IslandView::question);
  rig.frames.frame([&] { return rig.draw(); });
  rig.frames.type("2", [&] { return rig.draw(); });
  EXPECT_EQ(json::parse(readAll(fd)), json({{"permissionDecision", "answer"}, {"answers", {{"Colour?", "Blue"}}}}));
  EXPECT_NE(rig.state.view, IslandView::question);
  ::close(fd);
}

TEST(HookIsland, TheTerminalInFrontIsTheSessionsHostByItsWindowClass) {
  const RunningApp kitty{.window = 7, .pid = 3, .appId = "kitty", .name = "kitty"};
  const RunningApp wez{.window = 8, .pid = 4, .appId = "org.wezfurlong.wezterm", .name = "WezTerm"};
  struct Case {
    std::optional<std::string> host;
    std::optional<RunningApp> front;
    bool expected;
  } cases[] = {
      {"kitty", kitty, true},
      {"org.wezfurlong.wezterm", wez, true},
      {"kitty", wez, false},
      {std::nullopt, kitty, false},
      {"kitty", std::nullopt, false},
      {"kitty", RunningApp{.window = 9, .pid = {}, .appId = "", .name = "kitty"}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hostIsFront(c.host, c.front), c.expected) << c.host.value_or("-") << " / " << (c.front ? c.front->appId : "-");
}

TEST(HookIsland, AKeptDiffBecomesTheCardWithAllItsHunksLines) {
  FileDiff diff = DiffEngine::fromEdit("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\n", "a\nB\nc\nd\ne\nf\ng\nh\ni\nJ\n", "/w/x.txt");
  diff.id = 7;
  ASSERT_EQ(diff.hunks.size(), 2u);
  const DiffCard card = diffCard(diff);
  EXPECT_EQ(card.id, "7");
  EXPECT_EQ(card.path, "/w/x.txt");
  EXPECT_EQ(card.added, 2);
  EXPECT_EQ(card.removed, 2);
  EXPECT_EQ(card.lines.size(), diff.hunks[0].lines.size() + diff.hunks[1].lines.size());
  EXPECT_EQ(card.lines.back(), diff.hunks[1].lines.back());
}

TEST(HookIsland, ASessionWithoutAKnownTerminalIsNotActivated) {
  AgentTask task;
  task.id = "agent_gemini";
  EXPECT_FALSE(activateSessionTerminal(task));
  task.sessionBundleId = "not-a-terminal";
  EXPECT_FALSE(activateSessionTerminal(task));
}

}  // namespace
}  // namespace pemma::test
