/*
 * Sends permission requests over real sockets to a hook server whose handler passes them to a
 * PermissionDesk, and checks which become cards and what the waiting client reads back. Nothing is
 * handled until a test runs the relay's queue, so each step happens when the test says so.
 * Deadlines run on a fake clock, and sounds, log lines, notes and decisions are collected in
 * lists. A held card keeps its connection open until a decision, a deadline or a hang-up ends it.
 */
#include <OlvaneKit/HookServer/PermissionRequests.hpp>

#include <gtest/gtest.h>

#include <poll.h>

#include <thread>

#include "HookTestSupport.hpp"

namespace pemma::test {
namespace {

using nlohmann::json;

// Members are destroyed in reverse order, so the desk goes first, while the watcher, board, timer
// and the lists its callbacks write to still exist. Keep it declared last.
struct DeskRig {
  RelayRig relay;
  FakeTimer timer;
  SessionBoard board;
  PermissionSettings settings;
  std::vector<std::string> log, sounds, notes;
  std::vector<std::pair<std::string, std::string>> decisions;
  int heads = 0;
  std::unique_ptr<SocketWatcher> watcher;
  std::unique_ptr<PermissionDesk> desk;

  DeskRig() {
    // The watcher posts its reports to the relay's queue, so a hang-up is noticed only when the
    // test runs that queue.
    watcher = std::make_unique<SocketWatcher>(relay.queue.poster());
    HookServices services;
    services.log = [this](const std::string& line) { log.push_back(line); };
    services.playSound = [this](std::string_view s) { sounds.emplace_back(s); };
    services.recordDecision = [this](const std::string& pill, const std::string& d) { decisions.emplace_back(pill, d); };
    ApprovalIsland island;
    island.showHead = [this] { ++heads; };
    island.showNote = [this](const std::string& pill, const std::string& note) { notes.push_back(pill + ": " + note); };
    // Settings are handed over as a function, so a test can change them after the rig is built and
    // before it sends a request.
    desk = std::make_unique<PermissionDesk>(board, *watcher, timer, services, [this] { return settings; }, island);
    HookHandlers h;
    // The connection moves into the desk, which then decides whether to answer at once or hold it.
    h.permissionRequest = [this](HookClientRef c, json p) { desk->processPermissionRequest(std::move(c), std::move(p)); };
    relay.startServer(std::move(h));
  }

  /// A relay-like client: sends the request and keeps the connection.
  int request(json payload) {
    payload["hook_event_name"] = "PermissionRequest";
    int fd = connectTo(relay.socket());
    sendAll(fd, payload.dump() + "\n");
    // Runs the queued handler, so on return the request has either a card or its answer. The
    // caller owns the descriptor and must close it.
    EXPECT_TRUE(relay.queue.runOne());
    return fd;
  }
};

// The base request for the tests below: Claude in an ordinary terminal, a command to approve, and
// a suggested rule that an "always" would grant.
const json claudeInTerminal = {{"session_id", "s-1"}, {"cwd", "/w/app"}, {"term_program", "WezTerm"},
                               {"tool_name", "Bash"}, {"tool_input", {{"command", "rm -rf build"}}},
                               {"permission_suggestions", {{{"type", "addRules"}, {"rules", {{{"toolName", "Bash"}, {"ruleContent", "rm -rf:*"}}}}}}}};

// Claude in WezTerm gets a card only with the first setting on, and an unknown terminal gets none
// even then. The tarnwick terminal, Cursor's bundle, codex and copilot get one with both settings
// off. Hermes gets none without olvane_has_transport, even with both on.
TEST(PermissionDesk, DecidesWhichRequestsGetACard) {
  struct Case {
    // Merged over the base request by top-level key; an empty object leaves it as it is.
    json change;
    PermissionSettings settings;
    bool card;
    std::string pill;
  } cases[] = {
      {json::object(), {false, false}, false, ""},
      {json::object(), {true, false}, true, "integration_claude"},
      {{{"term_program", "UnknownTerm"}}, {true, false}, false, ""},
      {{{"term_program", "tarnwick"}}, {false, false}, true, "integration_claude"},
      {{{"bundle_id", "com.todesktop.230313mzl4w4u92"}}, {false, false}, true, "agent_cursor"},
      {{{"olvane_agent", "codex"}, {"term_program", "odd"}}, {false, false}, true, "agent_codex"},
      {{{"olvane_agent", "copilot"}}, {false, false}, true, "agent_copilot"},
      {{{"olvane_agent", "gemini"}}, {true, true}, false, ""},
      {{{"olvane_agent", "claude-desktop"}}, {true, true}, false, ""},
      {{{"olvane_agent", "hermes"}}, {true, true}, false, ""},
      {{{"olvane_agent", "hermes"}, {"olvane_has_transport", true}}, {false, true}, true, "agent_hermes"},
      {{{"tool_name", "AskUserQuestion"}}, {true, false}, false, ""},
  };
  for (const Case& c : cases) {
    // A new rig for each case, so no card or setting carries over to the next.
    DeskRig rig;
    rig.settings = c.settings;
    json payload = claudeInTerminal;
    payload.update(c.change);
    int fd = rig.request(payload);
    if (c.card) {
      ASSERT_EQ(rig.desk->approvals().entries.size(), 1u) << c.change.dump();
      EXPECT_EQ(rig.desk->approvals().entries[0].pillId, c.pill);
      pollfd waiting{fd, POLLIN, 0};
      // Zero means the 100 ms passed with neither an answer nor a hang-up on the connection.
      EXPECT_EQ(::poll(&waiting, 1, 100), 0) << "a card's relay waits";
    } else {
      EXPECT_TRUE(rig.desk->approvals().entries.empty()) << c.change.dump();
      // A request without a card is answered right away, so the agent asks the user itself instead
      // of waiting.
      EXPECT_EQ(readAll(fd), "{\"permissionDecision\":\"ask\"}\n") << c.change.dump();
    }
    ::close(fd);
    rig.relay.queue.drain();
  }
}

// The program quits right after a decision: the desk's end waits until the
// relay has its answer, which is never lost with the program.
TEST(PermissionDesk, ADecisionReachesTheRelayBeforeTheDeskGoes) {
  DeskRig rig;
  rig.settings.terminalCardsEnabled = true;
  int fd = rig.request(claudeInTerminal);
  ASSERT_EQ(rig.desk->approvals().entries.size(), 1u);
  rig.desk->sendApprovalDecision("allow");
  rig.desk.reset();
  // The timeout of 0 is the point: the answer must already be readable when reset() returns, not
  // arrive some time later.
  pollfd answered{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&answered, 1, 0), 1) << "the desk went before its answer was written";
  EXPECT_EQ(readAll(fd), "{\"permissionDecision\":\"allow\"}\n");
  ::close(fd);
  rig.relay.queue.drain();
}

TEST(PermissionDesk, TheDecisionGoesBackAndAlwaysSaysWhatItGrants) {
  DeskRig rig;
  rig.settings.terminalCardsEnabled = true;
  // Taken before the request, so that only sockets belonging to this request are counted
  // afterwards.
  const auto before = openSockets();
  int fd = rig.request(claudeInTerminal);
  ASSERT_EQ(rig.desk->approvals().entries.size(), 1u);
  // The relay's end and the connection the card holds.
  EXPECT_EQ(socketsOpenedSince(before).size(), 2u);
  // Refers into the list, so it must not be read once the decision has removed the entry.
  const QueuedApproval& card = rig.desk->approvals().entries[0];
  EXPECT_EQ(card.command, "rm -rf build");
  // The terminal's name is turned into its application id, and the project name is the last part
  // of the working directory, so /w/app gives app.
  EXPECT_EQ(card.hostApp, "org.wezfurlong.wezterm");
  EXPECT_EQ(card.projectName, "app");
  // The scope is the request's own suggestions, unchanged, so the card can show exactly what
  // "always" would allow.
  EXPECT_EQ(rig.desk->alwaysScope(card.id), claudeInTerminal["permission_suggestions"]);
  EXPECT_EQ(rig.sounds, std::vector<std::string>{"approval"});
  EXPECT_EQ(rig.log.front(), "PermissionRequest Bash [integration_claude]");
  // A decision for another card is ignored.
  rig.desk->sendApprovalDecision("allow", Uuid::random());
  EXPECT_EQ(rig.desk->approvals().entries.size(), 1u);
  rig.desk->sendApprovalDecision("always", card.id);
  EXPECT_EQ(readAll(fd), "{\"permissionDecision\":\"always\"}\n");
  EXPECT_TRUE(rig.desk->approvals().entries.empty());
  EXPECT_EQ(rig.decisions, (std::vector<std::pair<std::string, std::string>>{{"integration_claude", "always"}}));
  ::close(fd);
  rig.relay.queue.drain();
  // The test's own end is closed before this check, because it would count as left open too.
  EXPECT_TRUE(socketsLeftOpenSince(before).empty()) << "the card's connection is closed with its decision";
}

// The word on the card, the line sent and the word recorded can differ: plan_change is sent as
// change_plan but recorded as deny. An unknown word is sent as deny, so it never grants anything,
// yet is recorded as it came.
TEST(PermissionDesk, PlanDecisionsAndUnknownWords) {
  struct Case {
    std::string word;
    std::string line;
    // Empty when nothing is to be recorded, as for ask, which leaves the decision to the agent.
    std::optional<std::string> recorded;
  } cases[] = {
      {"plan_auto", "{\"permissionDecision\":\"allow\",\"mode\":\"auto\"}", "allow"},
      {"plan_default", "{\"permissionDecision\":\"allow\",\"mode\":\"default\"}", "allow"},
      {"plan_change", "{\"permissionDecision\":\"change_plan\"}", "deny"},
      {"ask", "{\"permissionDecision\":\"ask\"}", std::nullopt},
      {"maybe", "{\"permissionDecision\":\"deny\"}", "maybe"},
  };
  for (const Case& c : cases) {
    DeskRig rig;
    json plan = {{"session_id", "p"}, {"olvane_agent", "codex"}, {"tool_name", "ExitPlanMode"}, {"tool_input", {{"plan", "\n## Ship the thing\n1. a"}}}};
    int fd = rig.request(plan);
    ASSERT_EQ(rig.desk->approvals().entries.size(), 1u);
    // The card shows the plan's first line that isn't blank, without its heading marks.
    EXPECT_EQ(rig.desk->approvals().entries[0].command, "Ship the thing");
    rig.desk->sendApprovalDecision(c.word);
    EXPECT_EQ(readAll(fd), c.line + "\n") << c.word;
    EXPECT_EQ(rig.decisions.empty(), !c.recorded);
    if (c.recorded) {
      EXPECT_EQ(rig.decisions[0].second, *c.recorded);
    }
    ::close(fd);
  }
}

// Copilot's card ends at 110 s. Codex's is still there then and is gone by 115 s, so the deadline
// depends on the agent.
TEST(PermissionDesk, DeadlinesOnTheFakeClock) {
  DeskRig rig;
  int copilot = rig.request({{"session_id", "c"}, {"olvane_agent", "copilot"}, {"tool_name", "bash"}});
  int codex = rig.request({{"session_id", "x"}, {"olvane_agent", "codex"}, {"tool_name", "shell"}});
  ASSERT_EQ(rig.desk->approvals().entries.size(), 2u);
  rig.timer.advance(109.9);
  EXPECT_EQ(rig.desk->approvals().entries.size(), 2u);
  rig.timer.advance(0.1);
  ASSERT_EQ(rig.desk->approvals().entries.size(), 1u);
  EXPECT_EQ(readAll(copilot), "");  // closed without a reply: the agent asks itself
  EXPECT_EQ(rig.notes, std::vector<std::string>{"agent_copilot: Still waiting in Copilot."});
  rig.timer.advance(5);
  EXPECT_TRUE(rig.desk->approvals().entries.empty());
  EXPECT_EQ(readAll(codex), "");
  EXPECT_EQ(rig.notes.back(), "agent_codex: Still waiting in Codex.");
  ::close(copilot);
  ::close(codex);
}

TEST(PermissionDesk, ARelayThatHangsUpTakesItsCardAlong) {
  DeskRig rig;
  int fd = rig.request({{"session_id", "x"}, {"olvane_agent", "codex"}, {"tool_name", "shell"}});
  ASSERT_EQ(rig.desk->approvals().entries.size(), 1u);
  ::close(fd);
  ASSERT_TRUE(rig.relay.queue.runOne());  // the watcher's report
  EXPECT_TRUE(rig.desk->approvals().entries.empty());
  EXPECT_EQ(rig.notes, std::vector<std::string>{"agent_codex: Handled in Codex."});
  // The deadline that follows finds nothing to do.
  rig.timer.advance(200);
  // The card's removal already gave its note; a second one from the deadline would tell the user
  // something false.
  EXPECT_EQ(rig.notes.size(), 1u);
}

// Five cards may wait at once. The next request is answered with ask straight away and leaves no
// trace on the session board.
TEST(PermissionDesk, ASixthRequestIsAskedInTheTerminal) {
  DeskRig rig;
  std::vector<int> held;
  for (int i = 0; i < 5; ++i) held.push_back(rig.request({{"session_id", "s" + std::to_string(i)}, {"olvane_agent", "muse"}, {"tool_name", "bash"}}));
  // A copy, not a reference, so it can be compared with the board after the refused request.
  const SessionBoard boardBefore = rig.board;
  int sixth = rig.request({{"session_id", "s9"}, {"olvane_agent", "muse"}, {"tool_name", "bash"}});
  EXPECT_EQ(readAll(sixth), "{\"permissionDecision\":\"ask\"}\n");
  EXPECT_EQ(rig.log.back(), "PermissionRequest bash: 5 already waiting, asked in the terminal");
  EXPECT_EQ(rig.board, boardBefore);
  for (int fd : held) ::close(fd);
  ::close(sixth);
  rig.relay.queue.drain();
}

// A real relay waits on its card; the deadline, shortened here, lets the
// agent ask by itself.
TEST(PermissionDesk, ARealRelayWaitingOnItsCard) {
  DeskRig rig;
  auto relay = rig.relay.startRelay({"--agent", "copilot", "permissionRequest"}, R"({"sessionId":"c1","toolName":"bash","toolArgs":{"command":"ls"}})");
  // The relay runs on its own and its request arrives at an unknown moment, so the queue is polled
  // for up to 10 s.
  for (int i = 0; i < 500 && rig.desk->approvals().entries.empty(); ++i) rig.relay.queue.runOne(20ms);
  ASSERT_EQ(rig.desk->approvals().entries.size(), 1u);
  EXPECT_EQ(rig.desk->approvals().entries[0].command, "ls");
  rig.timer.advance(110);
  auto out = relay.get();
  // The space after the colon shows that the relay wrote this line itself: the desk's own ask has
  // none, and at a deadline the desk closes the connection without a reply.
  EXPECT_EQ(out.out, "{\"permissionDecision\": \"ask\"}\n");
}

}  // namespace
}  // namespace pemma::test
