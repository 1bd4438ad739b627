// The hook server as the program runs it, over a real socket in a temporary
// folder: events into pills, approval cards one at a time with the focus
// they borrow and give back, each answer on the relay's connection, and the
// endings (a decision, a deadline, a later event, the server going away).

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/HookServer/HookServer.hpp>

#include <gtest/gtest.h>

#include "HookTestSupport.hpp"

namespace pemma::test {
namespace {

using nlohmann::json;

// Runs a real server on StateRig's state, bus, hand-moved timer and queue. A test writes to the
// socket, runs the posted job on its own thread, and then looks at the state and at the fields
// below, where callbacks and bus observers record what the server asked of the rest of the
// program.
struct HookRig : StateRig {
  std::vector<std::string> log;
  // One entry for each request to open the island, holding the view that was asked for, if any.
  std::vector<BusObject> expands;
  // The question on the card and the whole line of waiting ones, card included, as the server last
  // published them.
  std::optional<AskQuestion> pendingQuestion;
  std::vector<QueuedQuestion> waitingQuestions;
  int collapses = 0;
  int reveals = 0;
  std::vector<std::string> sounds;
  // The answer to whether the session's host is the front window, the same for any host.
  bool front = false;
  nlohmann::json pillColors = nlohmann::json::object();
  std::shared_ptr<RecapStore> recap = std::make_shared<RecapStore>();
  int recapChecks = 0;
  int planPublished = 0;
  // Whether the desktop program is connected. The server asks through a callback, so a test may
  // change this while it runs.
  bool linked = false;
  // Read through a callback as well, so a change made in the middle of a test counts from the next
  // time the server asks.
  PermissionSettings settings;
  // Declared after the fields its callbacks write to. Members are destroyed in reverse order, so
  // the server goes first and cannot call into fields that are already gone.
  std::unique_ptr<HookServer> server;
  fs::path folder = home.path() / "Pemma";

  HookRig() {
    // Does the window's part: it opens the island and shows the view asked for. The server looks
    // at mode and view when it decides about the next screen, so without this step later cards and
    // alerts would be judged against an island that never opened.
    bus.observe(lumkin::hookExpand, [this](const BusObject& o) {
      expands.push_back(o);
      state.mode = IslandMode::expanded;
      if (auto* v = busObject<IslandView>(o)) state.view = *v;
    });
    bus.observe(lumkin::islandCollapse, [this](const BusObject&) { ++collapses; });
    bus.observe(lumkin::hookReveal, [this](const BusObject&) { ++reveals; });
    HookServices services;
    services.playSound = [this](std::string_view sound) { sounds.emplace_back(sound); };
    services.hostIsFront = [this](const std::optional<std::string>&) { return front; };
    services.agentHome = home.path();
    services.pillColors = [this] { return pillColors; };
    services.recap = recap;
    services.planUsageChanged = [this](const PlanUsage&) { ++planPublished; };
    bus.observe(lumkin::checkMondayRecap, [this](const BusObject&) { ++recapChecks; });
    services.log = [this](const std::string& line) { log.push_back(line); };
    services.linked = [this] { return linked; };
    server = std::make_unique<HookServer>(state, bus, timer, queue.poster(), services, [this] { return settings; });
    // Set before start, so no question can arrive while there is nobody to publish it to.
    server->publishQuestions = [this](std::optional<AskQuestion> pending, std::vector<QueuedQuestion> waiting) {
      pendingQuestion = std::move(pending);
      waitingQuestions = std::move(waiting);
    };
    auto started = server->start(folder);
    // Stops the test with the reason at once, instead of letting every later connection fail.
    if (!started) throw std::runtime_error(started.error());
  }

  /// An agent's question as the relay sends it; the connection stays open.
  int ask(const std::string& session, const std::string& text, json extra = {{"term_program", "tarnwick"}}) {
    // The payload names no terminal itself; that comes from extra. A caller that passes its own
    // extra therefore replaces the default terminal completely, which lets a case describe a host
    // by its bundle id alone.
    json payload = {{"olvane_kind", "ask_user_question"}, {"hook_event_name", "PreToolUse"}, {"session_id", session},
                    {"cwd", "/w/" + session}, {"tool_name", "AskUserQuestion"},
                    {"tool_input", {{"questions", json::array({{{"question", text}, {"header", "Pick"},
                                                                {"options", json::array({{{"label", "a"}}, {{"label", "b"}}})},
                                                                {"multiSelect", false}}})}}}};
    // Replaces whole top-level keys and does not merge nested objects.
    payload.update(extra);
    int fd = connectTo(folder / "lk.sock");
    sendAll(fd, payload.dump() + "\n");
    // One message posts one job, and running it here handles the question on the test's thread.
    // The caller owns the returned descriptor and must close it.
    EXPECT_TRUE(queue.runOne());
    return fd;
  }

  /// An event as a relay sends it; runs its processing.
  std::string event(json payload) {
    // The reply arrives before the event is processed: exchange finishes first and the job runs
    // afterwards. An agent is thus not held up by the work its event causes.
    std::string reply = exchange(folder / "lk.sock", payload.dump() + "\n");
    EXPECT_TRUE(queue.runOne());
    return reply;
  }
  /// A permission request from Claude Code in the desktop program's
  /// terminal; the connection stays open for the answer.
  int request(const std::string& session, const std::string& command) {
    // The folder ends in the session's name, which is also what the pill gets called. The
    // descriptor stays open because the decision is written to it later.
    json payload = {{"hook_event_name", "PermissionRequest"}, {"session_id", session}, {"cwd", "/w/" + session},
                    {"term_program", "tarnwick"}, {"tool_name", "Bash"}, {"tool_input", {{"command", command}}}};
    int fd = connectTo(folder / "lk.sock");
    sendAll(fd, payload.dump() + "\n");
    EXPECT_TRUE(queue.runOne());
    return fd;
  }
  // The pointer leads into state.tasks and may dangle once an event adds or removes a pill, so
  // tests look the pill up again after an event.
  const AgentTask* task(const std::string& id) const {
    for (const auto& t : state.tasks)
      if (t.id == id) return &t;
    return nullptr;
  }
  /// Runs what the main queue got until `done` (the socket watcher posts).
  bool runUntil(const std::function<bool()>& done) {
    // Uses the real clock, because a hang-up is noticed by the socket watcher at a moment the test
    // does not control. The last call of done decides, so a condition met just at the limit still
    // counts.
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < until) queue.runOne(100ms);
    return done();
  }
};

// A plain event in the desktop program's terminal, an origin the server accepts. extra overrides
// any field, for example the folder, the terminal or the agent.
json claudeEvent(const std::string& name, const std::string& session, json extra = json::object()) {
  json e = {{"hook_event_name", name}, {"session_id", session}, {"cwd", "/w/" + session}, {"term_program", "tarnwick"}};
  e.update(extra);
  return e;
}

TEST(HookServer, StartWritesTheRelayAndAPrivateSocket) {
  HookRig rig;
  struct stat st {};
  // Group and others get no access to the socket (0600) or its folder (0700), so other users of
  // the machine cannot send events or answers.
  ASSERT_EQ(::stat((rig.folder / "lk.sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(rig.folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(rig.folder / "lk-hook"));
  EXPECT_TRUE(fs::exists(rig.folder / "lk-hook.py"));
  // The text after << is built only when the check fails, and then the log has a first line, so
  // front() is not called on an empty list.
  EXPECT_TRUE(rig.log.empty()) << "the socket layer writes no log line: " << rig.log.front();
}

TEST(HookServer, ATooLongSocketPathLeavesNoServer) {
  StateRig rig;
  std::vector<std::string> log;
  HookServices services;
  services.log = [&](const std::string& line) { log.push_back(line); };
  HookServer server(rig.state, rig.bus, rig.timer, rig.queue.poster(), services, [] { return PermissionSettings{}; });
  // A Unix socket address has room for about 108 bytes on Linux. This name alone takes 120, so
  // binding must fail whatever the temporary folder is called.
  const fs::path deep = rig.home.path() / std::string(120, 'x');
  auto started = server.start(deep);
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find("socket path too long"), std::string::npos);
  // A failed start leaves no half-open socket behind, yet the relay files are in place, since they
  // are written before the socket is opened or independently of it.
  EXPECT_EQ(server.socket(), nullptr);
  EXPECT_TRUE(fs::exists(deep / "lk-hook")) << "the relay is written all the same";
}

TEST(HookServer, EventsMakeAndEndThePill) {
  HookRig rig;
  // The agent gets its acknowledgement whatever the event leads to.
  EXPECT_EQ(rig.event(claudeEvent("SessionStart", "s1")), "{\"ok\":true}\n");
  const AgentTask* pill = rig.task("integration_claude");
  ASSERT_NE(pill, nullptr);
  EXPECT_EQ(pill->name, "s1");
  EXPECT_EQ(pill->sessionCwd, "/w/s1");
  EXPECT_EQ(rig.state.focusId, "integration_claude");

  rig.event(claudeEvent("UserPromptSubmit", "s1", {{"prompt", "hi"}}));
  EXPECT_EQ(rig.task("integration_claude")->state, BotState::thinking);
  rig.event(claudeEvent("PreToolUse", "s1", {{"tool_name", "Read"}, {"tool_input", {{"file_path", "/w/s1/main.cpp"}}}}));
  // Looked up again, because the events since the last lookup may have moved the list's memory.
  pill = rig.task("integration_claude");
  EXPECT_EQ(pill->state, BotState::working);
  ASSERT_EQ(pill->steps.size(), 2u) << "the prompt, then the tool";
  EXPECT_EQ(pill->steps[0], "hi");
  EXPECT_NE(pill->steps[1].find("main.cpp"), std::string::npos) << pill->steps[1];
  // The index points at the newest of the two steps, counted from 0.
  EXPECT_EQ(pill->stepIndex, 1);
  // The session counts as working from its prompt or tool until Stop, which takes the count back
  // to 0 below.
  EXPECT_EQ(rig.server->sessions().workingCount("integration_claude"), 1);

  rig.event(claudeEvent("Stop", "s1"));
  EXPECT_EQ(rig.task("integration_claude")->state, BotState::finished);
  EXPECT_EQ(rig.server->sessions().workingCount("integration_claude"), 0);

  // Another agent gets its own pill; ending the Claude session ends that
  // session only: Claude Code's pill is the main pill and stays, reset.
  rig.event(claudeEvent("SessionStart", "c1", {{"olvane_agent", "codex"}}));
  ASSERT_NE(rig.task("agent_codex"), nullptr);
  rig.event(claudeEvent("SessionEnd", "s1"));
  ASSERT_NE(rig.task("integration_claude"), nullptr);
  // The end of the last session resets the main pill's state, steps and name rather than deleting
  // it.
  EXPECT_EQ(rig.task("integration_claude")->state, BotState::idle);
  EXPECT_TRUE(rig.task("integration_claude")->steps.empty());
  EXPECT_EQ(rig.task("integration_claude")->name, "Claude Code");
  EXPECT_NE(rig.task("agent_codex"), nullptr);
}

// Two endings are compared. The main pill returns to its resting look, name included, while a pill
// that an event created disappears. A pill the user switched on stays even though no session ever
// ran on it.
TEST(HookServer, TheEndOfASessionLeavesTheMainPillAndTakesOthersAway) {
  HookRig rig;
  rig.state.setActiveIntegrations({});  // room for the agent's pill among the four
  rig.state.loadIntegrationTasks();
  ASSERT_NE(rig.task("integration_claude"), nullptr);
  rig.state.toggleIntegration("agent_gemini");
  rig.event(claudeEvent("SessionStart", "s1"));
  rig.event(claudeEvent("UserPromptSubmit", "s1", {{"prompt", "hi"}}));
  rig.event(claudeEvent("SessionStart", "c1", {{"olvane_agent", "codex"}}));
  // Puts the focus on the pill that will vanish, so the test can see where the focus goes
  // afterwards.
  rig.state.setFocus("agent_codex");
  EXPECT_EQ(rig.task("integration_claude")->name, "s1");
  EXPECT_EQ(rig.task("integration_claude")->state, BotState::thinking);

  rig.event(claudeEvent("SessionEnd", "s1"));
  const AgentTask* main = rig.task("integration_claude");
  ASSERT_NE(main, nullptr) << "the main pill made at start survives its session";
  EXPECT_EQ(main->state, BotState::idle);
  EXPECT_TRUE(main->steps.empty());
  EXPECT_EQ(main->stepIndex, 0);
  EXPECT_FALSE(main->pillBadge);
  EXPECT_EQ(main->name, "Claude Code");

  // Codex is not main here: its pill goes, and the focus falls to the main pill.
  rig.event(claudeEvent("SessionEnd", "c1", {{"olvane_agent", "codex"}}));
  EXPECT_EQ(rig.task("agent_codex"), nullptr);
  EXPECT_EQ(rig.state.focusId, "integration_claude");
  EXPECT_NE(rig.task("agent_gemini"), nullptr) << "a switched-on integration stays";
}

TEST(HookServer, CardsComeOneAtATimeAndEachAnswerGoesToItsRelay) {
  HookRig rig;
  // Keeps another session recently active on the same pill. Because of it each of the three
  // waiting sessions gets a pop-out pill, which the count of 3 near the end relies on.
  rig.event(claudeEvent("SessionStart", "other"));
  // This is the focus that must return after the last card.
  rig.state.focusId = "integration_claude";
  int first = rig.request("s1", "rm -rf build");
  ASSERT_TRUE(rig.state.pendingApproval);
  EXPECT_EQ(rig.state.pendingApproval->command, "rm -rf build");
  EXPECT_EQ(rig.state.pendingApproval->queueCount, 1);
  EXPECT_TRUE(rig.state.isPinned);
  EXPECT_EQ(rig.state.view, IslandView::approval);
  ASSERT_EQ(rig.expands.size(), 1u);
  EXPECT_EQ(rig.task(rig.state.pendingApproval->pillId)->state, BotState::approval);
  // Copied, because the card in the state is replaced as soon as it is answered.
  const std::string firstId = rig.state.pendingApproval->id;

  // Both requests only raise the count to 3. The card, and with it the text the user may be about
  // to answer, does not change under the pointer, and the island is not opened a second time.
  int second = rig.request("s2", "make install");
  int third = rig.request("s3", "git push");
  EXPECT_EQ(rig.state.pendingApproval->id, firstId) << "later requests wait behind the card";
  EXPECT_EQ(rig.state.pendingApproval->queueCount, 3);
  EXPECT_EQ(rig.expands.size(), 1u);

  // A press on a card that is no longer up changes nothing.
  rig.server->sendApprovalDecision("allow", "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(rig.state.pendingApproval->id, firstId);
  EXPECT_EQ(rig.log.back(), "Approval decision for a request no longer on the card, ignored");

  // Answers by id. The decision goes to the first relay alone, and the next waiting request moves
  // onto the card with the count down to 2.
  rig.server->sendApprovalDecision("allow", firstId);
  EXPECT_EQ(readAll(first), "{\"permissionDecision\":\"allow\"}\n");
  ASSERT_TRUE(rig.state.pendingApproval);
  EXPECT_EQ(rig.state.pendingApproval->command, "make install");
  EXPECT_EQ(rig.state.pendingApproval->queueCount, 2);

  rig.server->sendApprovalDecision("deny", rig.state.pendingApproval->id);
  EXPECT_EQ(readAll(second), "{\"permissionDecision\":\"deny\"}\n");
  // Without an id the decision applies to whatever card is up.
  rig.server->sendApprovalDecision("always", std::nullopt);
  EXPECT_EQ(readAll(third), "{\"permissionDecision\":\"always\"}\n");

  // After the last answer everything the cards borrowed is handed back: the pin, the view and the
  // focus.
  EXPECT_FALSE(rig.state.pendingApproval);
  EXPECT_FALSE(rig.state.isPinned);
  EXPECT_EQ(rig.state.view, IslandView::overview);
  EXPECT_EQ(rig.state.focusId, "integration_claude") << "the focus from before the cards comes back";
  EXPECT_EQ(rig.task("integration_claude")->pillBadge, std::nullopt);
  // The age in the log line comes from the rig's timer, which has not moved, so it is 0 s.
  EXPECT_NE(std::find(rig.log.begin(), rig.log.end(), "Approval Bash closed after 0 s: answered from Olvane"), rig.log.end());
  // Each session that waited beside the recently active "other" had a pill
  // of its own; they fold back a little after their cards went.
  auto popOuts = [&] {
    // A pop-out's id is the pill's id with # and a number, so counting ids with a # counts the
    // pop-outs.
    return std::count_if(rig.state.tasks.begin(), rig.state.tasks.end(),
                         [](const AgentTask& t) { return t.id.find('#') != std::string::npos; });
  };
  EXPECT_EQ(popOuts(), 3);
  rig.timer.advance(SessionBoard::foldDelay);
  EXPECT_EQ(popOuts(), 0);
  for (int fd : {first, second, third}) ::close(fd);
}

// The card lasts 115 s: it is still up after 114 and gone one second later. The relay's connection
// is closed without a line, and a note takes the card's place before the island closes.
TEST(HookServer, ADeadlineLeavesANoteThenTheIslandCloses) {
  HookRig rig;
  int fd = rig.request("s1", "rm -rf build");
  ASSERT_TRUE(rig.state.pendingApproval);
  rig.timer.advance(114);
  EXPECT_TRUE(rig.state.pendingApproval);
  rig.timer.advance(1);
  EXPECT_FALSE(rig.state.pendingApproval);
  EXPECT_EQ(readAll(fd), "") << "no answer: the agent asks in its own way";
  EXPECT_EQ(rig.state.view, IslandView::note);
  EXPECT_EQ(rig.state.noteMessage, "Still waiting in Claude Code.");
  EXPECT_EQ(rig.log.back(), "Approval Bash closed after 115 s: Still waiting in Claude Code.");
  EXPECT_EQ(rig.collapses, 0);
  // The note has its own time. Only when that is over is the island asked to close.
  rig.timer.advance(HookServer::noteSeconds);
  EXPECT_EQ(rig.collapses, 1);
  ::close(fd);
}

// When the tool has already run, somebody answered in the terminal and the card is out of date.
// Tool and input must both match: ls from the same session leaves the card, rm -rf build removes
// it.
TEST(HookServer, TheAgentSettlingTheCallTakesTheCardAway) {
  HookRig rig;
  int fd = rig.request("s1", "rm -rf build");
  ASSERT_TRUE(rig.state.pendingApproval);
  // Another call of the same session leaves the card; the same call's result settles it.
  rig.event(claudeEvent("PostToolUse", "s1", {{"tool_name", "Bash"}, {"tool_input", {{"command", "ls"}}}}));
  EXPECT_TRUE(rig.state.pendingApproval);
  rig.event(claudeEvent("PostToolUse", "s1", {{"tool_name", "Bash"}, {"tool_input", {{"command", "rm -rf build"}}}}));
  EXPECT_FALSE(rig.state.pendingApproval);
  // The relay gets an empty end of stream, since a decision would come too late to matter.
  EXPECT_EQ(readAll(fd), "");
  EXPECT_EQ(rig.state.noteMessage, "Handled in Claude Code.");
  ::close(fd);
}

// An agent that stops waiting closes its connection. The watcher notices this and posts the
// removal, so the test has to run the queue until the card is gone.
TEST(HookServer, ARelayThatHangsUpTakesItsCardAway) {
  HookRig rig;
  int fd = rig.request("s1", "rm -rf build");
  ASSERT_TRUE(rig.state.pendingApproval);
  ::close(fd);
  EXPECT_TRUE(rig.runUntil([&] { return !rig.state.pendingApproval; }));
  EXPECT_EQ(rig.state.view, IslandView::note);
}

// With the desktop program connected the server sends no request to open the island. It still pins
// it and moves the focus to the waiting pill, so the card is ready when the user opens it, and
// answering works as usual.
TEST(HookServer, BesideTheDesktopProgramTheCardWaitsForTheIslandToOpen) {
  HookRig rig;
  rig.linked = true;
  int fd = rig.request("s1", "rm -rf build");
  ASSERT_TRUE(rig.state.pendingApproval);
  EXPECT_TRUE(rig.state.isPinned);
  EXPECT_TRUE(rig.expands.empty());
  EXPECT_EQ(rig.state.focusId, rig.state.pendingApproval->pillId);
  rig.server->sendApprovalDecision("allow", std::nullopt);
  EXPECT_EQ(readAll(fd), "{\"permissionDecision\":\"allow\"}\n");
  ::close(fd);
}

TEST(HookServer, GoingAwayClosesTheWaitingRelaysUnanswered) {
  HookRig rig;
  int fd = rig.request("s1", "rm -rf build");
  ASSERT_TRUE(rig.state.pendingApproval);
  // Destroying the server must close each open relay connection. A relay left open would keep its
  // agent waiting for an answer that nobody can give.
  rig.server.reset();
  EXPECT_EQ(readAll(fd, 10s), "");
  EXPECT_EQ(connectTo(rig.folder / "lk.sock"), -1) << "nothing listens any more";
  ::close(fd);
}

TEST(HookServer, QuestionsComeOneAtATimeAndTheAnswersGoToTheirRelay) {
  HookRig rig;
  // As with approvals, a pill is in focus before the first card, and that focus is checked at the
  // end.
  rig.event(claudeEvent("SessionStart", "other"));
  int first = rig.ask("s1", "Which one?");
  ASSERT_TRUE(rig.pendingQuestion);
  EXPECT_EQ(rig.pendingQuestion->questions[0].question, "Which one?");
  EXPECT_EQ(rig.state.view, IslandView::question);
  EXPECT_TRUE(rig.state.isPinned);
  // The id of the question on the card, kept to answer it by name and to try it again once it is
  // gone.
  const std::string firstId = rig.waitingQuestions.front().id.text();

  int second = rig.ask("s2", "And this?");
  EXPECT_EQ(rig.pendingQuestion->questions[0].question, "Which one?") << "the head stays on the card";
  EXPECT_EQ(rig.waitingQuestions.size(), 2u);

  // Answers are keyed by the text of the question and sent back in that form, next to the word
  // answer instead of allow or deny.
  rig.server->sendQuestionAnswers({{"Which one?", "b"}}, firstId);
  EXPECT_EQ(json::parse(readAll(first)), json({{"permissionDecision", "answer"}, {"answers", {{"Which one?", "b"}}}}));
  ASSERT_TRUE(rig.pendingQuestion);
  EXPECT_EQ(rig.pendingQuestion->questions[0].question, "And this?");

  // An answer for the question that went is ignored and logged.
  rig.server->sendQuestionAnswers({{"Which one?", "a"}}, firstId);
  EXPECT_EQ(rig.log.back(), "Answer for a question no longer waiting, ignored");
  EXPECT_TRUE(rig.pendingQuestion);

  // Hands the question back: the relay is told ask, so the agent puts it to the user in the
  // terminal. No id means the current question.
  rig.server->answerQuestionInTerminal(std::nullopt);
  EXPECT_EQ(readAll(second), "{\"permissionDecision\":\"ask\"}\n");
  EXPECT_FALSE(rig.pendingQuestion);
  EXPECT_TRUE(rig.waitingQuestions.empty());
  EXPECT_FALSE(rig.state.isPinned);
  EXPECT_EQ(rig.state.view, IslandView::overview);
  EXPECT_EQ(rig.state.focusId, "integration_claude");
  ::close(first);
  ::close(second);
}

// A card needs a host the island can place. The desktop program's terminal and one known editor
// get it whatever the setting says, other known terminals only with terminal cards on, and an
// unknown host not even then. An agent of its own, such as codex, is exempt from the host check.
TEST(HookServer, WhichQuestionsGetACard) {
  struct Case {
    const char* name;
    json extra;
    bool cardsInTerminals;
    bool card;
  } cases[] = {
      {"the desktop program's terminal", {{"term_program", "tarnwick"}}, false, true},
      {"Cursor", {{"bundle_id", "com.todesktop.230313mzl4w4u92"}}, false, true},
      {"a known terminal, cards off", {{"term_program", "WezTerm"}}, false, false},
      {"a known terminal, cards on", {{"term_program", "WezTerm"}}, true, true},
      {"an unknown host", {{"term_program", "mystery"}}, true, false},
      {"Codex from an unknown host", {{"term_program", "mystery"}, {"olvane_agent", "codex"}}, false, true},
  };
  for (const Case& c : cases) {
    // A rig for each case keeps one question from queueing behind the last.
    HookRig rig;
    rig.settings.terminalCardsEnabled = c.cardsInTerminals;
    int fd = rig.ask("s1", "Which one?", c.extra);
    EXPECT_EQ(rig.pendingQuestion.has_value(), c.card) << c.name;
    // A question without a card is answered ask at once, and the pill list stays empty.
    if (!c.card) {
      EXPECT_EQ(readAll(fd), "{\"permissionDecision\":\"ask\"}\n") << c.name;
      EXPECT_TRUE(rig.state.tasks.empty()) << c.name << ": a handed-back question leaves no trace";
    }
    ::close(fd);
  }
}

// A session can have one question open at a time: its second takes the place of the first, whose
// relay is told ask instead of being left waiting. Another session's question joins the line
// normally.
TEST(HookServer, AQuestionIsReplacedByItsSessionsNextAndHandedBackAtItsLimit) {
  HookRig rig;
  int old = rig.ask("s1", "First?");
  int again = rig.ask("s1", "Second?");
  EXPECT_EQ(readAll(old), "{\"permissionDecision\":\"ask\"}\n") << "the replaced question goes back to the terminal";
  ASSERT_EQ(rig.waitingQuestions.size(), 1u);
  EXPECT_EQ(rig.pendingQuestion->questions[0].question, "Second?");
  int other = rig.ask("s2", "Other?");
  // The timer has not moved since the questions came, so both have the same deadline. One second
  // before it both still wait; at the deadline both go back to the terminal.
  rig.timer.advance(HookServer::questionSeconds - 1);
  EXPECT_EQ(rig.waitingQuestions.size(), 2u);
  rig.timer.advance(1);
  EXPECT_EQ(readAll(again), "{\"permissionDecision\":\"ask\"}\n");
  EXPECT_EQ(readAll(other), "{\"permissionDecision\":\"ask\"}\n");
  EXPECT_FALSE(rig.pendingQuestion);
  for (int fd : {old, again, other}) ::close(fd);
}

// Five different sessions fill the line, since a repeated session would replace its own question.
// The sixth is answered ask at once, and the five that wait are not disturbed.
TEST(HookServer, ASixthQuestionGoesBackAtOnce) {
  HookRig rig;
  std::vector<int> fds;
  for (int i = 0; i < 5; ++i) fds.push_back(rig.ask("s" + std::to_string(i), "Q" + std::to_string(i) + "?"));
  int sixth = rig.ask("s9", "Too many?");
  EXPECT_EQ(readAll(sixth), "{\"permissionDecision\":\"ask\"}\n");
  EXPECT_EQ(rig.log.back(), "Question: 5 already waiting, asked in the terminal");
  EXPECT_EQ(rig.waitingQuestions.size(), 5u);
  ::close(sixth);
  for (int fd : fds) ::close(fd);
}

// The two kinds of card share one island. The question covers the approval without settling it,
// and when the question's relay hangs up the approval comes back, still pinned and still open to a
// decision.
TEST(HookServer, AQuestionThatHangsUpGoesAndTheWaitingApprovalTakesTheIsland) {
  HookRig rig;
  int request = rig.request("s1", "rm -rf build");
  int question = rig.ask("s2", "Which one?");
  EXPECT_EQ(rig.state.view, IslandView::question) << "the last card asked for takes the island";
  ::close(question);
  EXPECT_TRUE(rig.runUntil([&] { return !rig.pendingQuestion; }));
  ASSERT_TRUE(rig.state.pendingApproval);
  EXPECT_EQ(rig.state.view, IslandView::approval);
  EXPECT_TRUE(rig.state.isPinned);
  rig.server->sendApprovalDecision("allow", std::nullopt);
  EXPECT_EQ(readAll(request), "{\"permissionDecision\":\"allow\"}\n");
  ::close(request);
}

// Each case plays one event after a session start and checks the pill's state and last step. A
// prompt of 80 letters is cut to 60, the rate limit is found whatever its letter case, and a
// notice that ends in a question mark counts as a question.
TEST(HookServer, EachEventsMarkOnTheBoard) {
  struct Case {
    const char* name;
    json event;
    BotState state;
    // Empty stands for a pill without steps, apart from the question tool, whose steps are not
    // checked.
    std::string lastStep;  // empty: no step
  } cases[] = {
      {"a prompt", claudeEvent("UserPromptSubmit", "s1", {{"prompt", std::string(80, 'p')}}), BotState::thinking, std::string(60, 'p')},
      {"an empty prompt", claudeEvent("UserPromptSubmit", "s1", {{"prompt", ""}}), BotState::thinking, ""},
      {"a failed tool", claudeEvent("PostToolUseFailure", "s1", {{"tool_name", "Bash"}}), BotState::working, "\u26A0 failed"},
      {"a rate limit", claudeEvent("Notification", "s1", {{"message", "Claude usage RATE LIMIT reached"}}), BotState::ratelimit, ""},
      {"a question", claudeEvent("Notification", "s1", {{"message", "Proceed?"}}), BotState::question, "Proceed?"},
      {"a plain notice", claudeEvent("Notification", "s1", {{"message", "Waiting for input"}}), BotState::idle, ""},
      {"a question tool", claudeEvent("PreToolUse", "s1", {{"tool_name", "mcp:ask_question"}}), BotState::question, ""},
      {"a failed turn", claudeEvent("StopFailure", "s1"), BotState::error, ""},
  };
  for (const Case& c : cases) {
    // A new rig each time, so neither state nor steps carry over between cases.
    HookRig rig;
    rig.event(claudeEvent("SessionStart", "s1"));
    rig.event(c.event);
    const AgentTask* pill = rig.task("integration_claude");
    ASSERT_NE(pill, nullptr) << c.name;
    EXPECT_EQ(pill->state, c.state) << c.name;
    if (!c.lastStep.empty()) {
      ASSERT_FALSE(pill->steps.empty()) << c.name;
      EXPECT_EQ(pill->steps.back(), c.lastStep) << c.name;
    } else if (std::string(c.name) != "a question tool") {
      EXPECT_TRUE(pill->steps.empty()) << c.name;
    }
  }
}

TEST(HookServer, TwoSessionsOfAPillGiveSessionLinesAndAWaitingSessionHoldsItsEvents) {
  HookRig rig;
  rig.event(claudeEvent("SessionStart", "s1"));
  EXPECT_TRUE(rig.task("integration_claude")->sessionLines.empty()) << "one session: no lines";
  // The second session on the same pill brings the lines. Each session has one, in order of
  // arrival, and the pill takes its name from the working session s2.
  rig.event(claudeEvent("UserPromptSubmit", "s2", {{"prompt", "go"}}));
  // A reference into the pill, read only before the next event changes it.
  const auto& lines = rig.task("integration_claude")->sessionLines;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].id, "s1");
  EXPECT_EQ(lines[1].id, "s2");
  EXPECT_EQ(lines[1].lastStep, "go");
  EXPECT_TRUE(lines[1].isShown) << "the working session is shown";
  EXPECT_EQ(rig.task("integration_claude")->name, "s2");

  // s1 was active a moment ago: s2 waits on a pill of its own.
  int fd = rig.request("s2", "make");
  ASSERT_NE(rig.task("integration_claude#2"), nullptr);
  EXPECT_EQ(rig.task("integration_claude#2")->state, BotState::approval);
  EXPECT_EQ(rig.task("integration_claude#2")->pillBadge, PillBadge::approval);
  // A full copy of the pills, so the comparison below catches any change at all, not just one to
  // the waiting pill.
  const std::vector<AgentTask> before = rig.state.tasks;
  // A tool event would normally switch the pill to working. While the session waits on an approval
  // that would hide the request, so the event must not show.
  rig.event(claudeEvent("PreToolUse", "s2", {{"tool_name", "Read"}, {"tool_input", {{"file_path", "/a"}}}}));
  EXPECT_EQ(rig.state.tasks, before) << "the waiting session's events are held";
  ::close(fd);
}

TEST(HookServer, AnEventChangesOnlyTheLineOfItsSession) {
  HookRig rig;
  for (std::string s : {"s1", "s2", "s3"})
    rig.event(claudeEvent("UserPromptSubmit", s, {{"prompt", "prompt of " + s}}));
  // Returns a copy, so before and after are two separate snapshots and not two views of the same
  // list.
  auto lines = [&] { return rig.task("integration_claude")->sessionLines; };
  ASSERT_EQ(lines().size(), 3u);

  std::vector<SessionLine> before = lines();
  rig.event(claudeEvent("PreToolUse", "s2", {{"tool_name", "Bash"}, {"tool_input", {{"command", "make test"}}}}));
  std::vector<SessionLine> after = lines();
  ASSERT_EQ(after.size(), 3u);
  // The neighbours are compared whole: rebuilding them from the pill instead of from their own
  // session would give them s2's step.
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[2], before[2]);
  EXPECT_NE(after[1].lastStep, before[1].lastStep);
  EXPECT_EQ(after[1].state, BotState::working);

  // A session that ends takes its line along; the others stay as they were.
  before = lines();
  rig.event(claudeEvent("SessionEnd", "s1"));
  ASSERT_EQ(lines().size(), 2u);
  EXPECT_EQ(lines()[0].id, "s2");
  EXPECT_EQ(lines()[0].lastStep, before[1].lastStep);
  EXPECT_EQ(lines()[1].lastStep, before[2].lastStep);

  // A new session's line comes last, made from its own step.
  rig.event(claudeEvent("UserPromptSubmit", "s4", {{"prompt", "prompt of s4"}}));
  ASSERT_EQ(lines().size(), 3u);
  EXPECT_EQ(lines()[2].id, "s4");
  EXPECT_EQ(lines()[2].lastStep, "prompt of s4");
  EXPECT_EQ(lines()[1].lastStep, before[2].lastStep);
}

}  // namespace
}  // namespace pemma::test

namespace pemma::test {
namespace {

/// An event of another agent's session, in a known terminal.
json agentEvent(const std::string& agent, const std::string& name, const std::string& session, json extra = json::object()) {
  // Builds on claudeEvent and adds the agent's name, so the event belongs to a pill of that agent.
  // extra is applied last and may override the name too.
  json e = claudeEvent(name, session, {{"olvane_agent", agent}});
  e.update(extra);
  return e;
}

/// The island closes as the window controller closes it.
void collapseIsland(HookRig& rig) {
  // The mode has to change before the signal, since whoever reacts to the signal reads the mode to
  // learn that the island has closed.
  rig.state.mode = IslandMode::compact;
  rig.state.signalChange();
}

// Alerts from all pills are left at their default, and the focused pill still opens its finished
// screen. A second agent is running to show that the focus does not wander.
TEST(HookServerAlerts, TheFocusedPillsFinishedTurnAlwaysTakesTheScreen) {
  HookRig rig;
  rig.event(claudeEvent("UserPromptSubmit", "s1", {{"prompt", "go"}}));
  rig.event(agentEvent("gemini", "UserPromptSubmit", "g1"));
  ASSERT_EQ(rig.state.focusId, "integration_claude");
  // The final line is taken from the first paragraph with the Markdown marks removed, so **Done.**
  // All tests pass. becomes Done. All tests pass. and the text below the blank line is left out.
  rig.event(claudeEvent("Stop", "s1", {{"last_assistant_message", "**Done.** All tests pass.\n\nMore below."}}));
  ASSERT_FALSE(rig.expands.empty());
  EXPECT_EQ(*busObject<IslandView>(rig.expands.back()), IslandView::finished);
  // The screen already shows the result, so a badge would say it twice.
  EXPECT_FALSE(rig.task("integration_claude")->pillBadge.has_value());
  EXPECT_EQ(rig.task("integration_claude")->finalLine, "Done. All tests pass.");
  EXPECT_EQ(rig.task("integration_claude")->steps.back(), "Done. All tests pass.");
  EXPECT_EQ(rig.sounds.back(), "finish");
  // No alert run was opened: closing the island moves no focus.
  rig.state.focusId = "agent_gemini";
  // A focus taken for an alert is given back on closing. Here the pill had the focus already, so
  // nothing was borrowed and the change to agent_gemini must last.
  collapseIsland(rig);
  EXPECT_EQ(rig.state.focusId, "agent_gemini");
}

// The ending of a pill that is not in focus takes the screen when the setting allows it and
// nothing the user is busy with is open: chat, question and approval block it, overview and a
// finished card do not. A blocked alert leaves a badge instead.
TEST(HookServerAlerts, AnotherPillsEndingAlertsOnlyWhenAllowedAndTheScreenIsFree) {
  struct Case {
    const char* name;
    bool allPills;
    std::function<void(HookRig&)> before;
    bool alert;
  } cases[] = {
      {"alerts of all pills off", false, [](HookRig&) {}, false},
      {"island hidden", true, [](HookRig&) {}, true},
      {"island open on the overview", true, [](HookRig& r) { r.state.mode = IslandMode::expanded; r.state.view = IslandView::overview; }, true},
      {"island open on a finished card", true, [](HookRig& r) { r.state.mode = IslandMode::expanded; r.state.view = IslandView::finished; }, true},
      {"island open on the chat", true, [](HookRig& r) { r.state.mode = IslandMode::expanded; r.state.view = IslandView::prompt; }, false},
      {"a question card up", true, [](HookRig& r) { r.ask("q1", "Which one?"); }, false},
      {"an approval card up", true, [](HookRig& r) { r.request("p1", "make"); }, false},
  };
  for (const Case& c : cases) {
    HookRig rig;
    rig.settings.alertsFromAllPills = c.allPills;
    rig.event(claudeEvent("UserPromptSubmit", "s1"));
    rig.event(agentEvent("gemini", "UserPromptSubmit", "g1"));
    // Runs once both sessions exist, so a card it brings up is the latest thing on the island.
    c.before(rig);
    // Read after the step above, because a question or approval card moves the focus by itself.
    const std::string focused = rig.state.focusId.value_or("");
    rig.event(agentEvent("gemini", "StopFailure", "g1", {{"error", "rate_limit"}}));
    const AgentTask* gemini = rig.task("agent_gemini");
    ASSERT_NE(gemini, nullptr) << c.name;
    if (c.alert) {
      EXPECT_EQ(rig.state.view, IslandView::error) << c.name;
      EXPECT_EQ(rig.state.focusId, "agent_gemini") << c.name;
      EXPECT_FALSE(gemini->pillBadge.has_value()) << c.name;
    } else {
      EXPECT_EQ(gemini->pillBadge, PillBadge::error) << c.name;
      EXPECT_EQ(rig.state.focusId, focused) << c.name;
      EXPECT_NE(rig.state.view, IslandView::error) << c.name;
    }
    // The sound plays in both outcomes, so a blocked alert is still heard.
    EXPECT_EQ(rig.sounds.back(), "error") << c.name;
  }
}

// Two alerts follow each other while the island is open: the focus goes from integration_claude to
// agent_gemini to agent_amp. Closing returns it to the pill from before the first alert, not to
// the one in between. If the focus is by then on a pill that no alert put there, the user chose it
// and it stays.
TEST(HookServerAlerts, ClosingTheIslandGivesTheFocusBackUnlessTheUserMovedIt) {
  for (bool userClicks : {false, true}) {
    HookRig rig;
    rig.settings.alertsFromAllPills = true;
    rig.event(claudeEvent("UserPromptSubmit", "c"));
    for (const char* agent : {"gemini", "amp", "opencode"}) rig.event(agentEvent(agent, "UserPromptSubmit", agent));
    rig.state.focusId = "integration_claude";
    rig.event(agentEvent("gemini", "Stop", "gemini"));
    EXPECT_EQ(rig.state.focusId, "agent_gemini");
    rig.event(agentEvent("amp", "Stop", "amp"));
    EXPECT_EQ(rig.state.focusId, "agent_amp");
    if (userClicks) rig.state.focusId = "agent_opencode";
    collapseIsland(rig);
    EXPECT_EQ(rig.state.focusId, userClicks ? "agent_opencode" : "integration_claude") << userClicks;
  }
}

// With no focus before the alert there is nothing to give back, so closing leaves the alerting
// pill in focus instead of clearing it.
TEST(HookServerAlerts, AnAlertWithNoPillFocusedLeavesTheFocusOnIt) {
  HookRig rig;
  rig.settings.alertsFromAllPills = true;
  rig.event(claudeEvent("UserPromptSubmit", "c"));
  rig.event(agentEvent("gemini", "UserPromptSubmit", "g"));
  rig.state.focusId.reset();
  rig.event(agentEvent("gemini", "Stop", "g"));
  EXPECT_EQ(rig.state.focusId, "agent_gemini");
  collapseIsland(rig);
  EXPECT_EQ(rig.state.focusId, "agent_gemini");
}

// The user is already looking at the terminal in which the turn ended. Even for the pill in focus
// there is then neither a screen nor a sound, only the badge.
TEST(HookServerAlerts, ATurnEndingInTheTerminalInFrontOnlyLeavesABadge) {
  HookRig rig;
  rig.front = true;
  rig.event(claudeEvent("UserPromptSubmit", "s1", {{"term_program", "kitty"}}));
  // Drops the sounds of the prompt, so the check below concerns Stop alone.
  rig.sounds.clear();
  rig.event(claudeEvent("Stop", "s1", {{"term_program", "kitty"}}));
  EXPECT_EQ(rig.task("integration_claude")->pillBadge, PillBadge::finished);
  EXPECT_TRUE(rig.sounds.empty());
  EXPECT_TRUE(rig.expands.empty());
}

TEST(HookServerAlerts, ExpandIfNeededFollowsTheIslandsMode) {
  HookRig rig;
  rig.event(claudeEvent("SessionStart", "s1"));
  // A hidden island is only revealed for the overview, which is a smaller step than opening it.
  rig.state.mode = IslandMode::hidden;
  rig.server->expandIfNeeded(IslandView::overview);
  EXPECT_EQ(rig.reveals, 1);
  EXPECT_TRUE(rig.expands.empty());
  rig.state.mode = IslandMode::compact;
  rig.server->expandIfNeeded(IslandView::overview);
  EXPECT_EQ(rig.reveals, 1) << "a small island is already shown";
  EXPECT_TRUE(rig.expands.empty());
  // A screen other than the overview does open the small island.
  rig.server->expandIfNeeded(IslandView::confused);
  ASSERT_EQ(rig.expands.size(), 1u);
  EXPECT_EQ(*busObject<IslandView>(rig.expands.back()), IslandView::confused);

  // Open with an approval up: an outcome screen waits, a question takes over.
  const int fd = rig.request("p1", "make");
  ASSERT_EQ(rig.state.view, IslandView::approval);
  // An outcome may not cover an approval that is waiting, because the agent is blocked until it is
  // answered. A question blocks its agent as well and may take over.
  rig.server->expandIfNeeded(IslandView::finished);
  EXPECT_EQ(rig.state.view, IslandView::approval);
  rig.server->expandIfNeeded(IslandView::question);
  EXPECT_EQ(rig.state.view, IslandView::question);
  rig.server->expandIfNeeded(IslandView::overview);
  EXPECT_EQ(rig.state.view, IslandView::question) << "the overview never replaces a screen";
  ::close(fd);
}

// A finished session keeps that state for the hold time and then turns idle. Half a second before
// the end it is still finished; the further second takes the clock half a second past it.
TEST(HookServerEndings, AFinishedLineTurnsIdleAfterTheHoldUnlessANewTurnBegan) {
  HookRig rig;
  rig.event(claudeEvent("UserPromptSubmit", "s1"));
  rig.event(claudeEvent("UserPromptSubmit", "s2"));
  rig.event(claudeEvent("Stop", "s1"));
  // Stop with another session at work is logged with the number of those sessions.
  EXPECT_NE(std::find(rig.log.begin(), rig.log.end(), "Stop s1 \u2014 1 other session(s) still working on integration_claude"),
            rig.log.end());
  rig.timer.advance(HookServer::turnEndHoldSeconds - 0.5);
  EXPECT_EQ(rig.server->board().pills.at("integration_claude").sessions.at("s1").state, BotState::finished);
  rig.timer.advance(1);
  EXPECT_EQ(rig.server->board().pills.at("integration_claude").sessions.at("s1").state, BotState::idle);

  // A new prompt within the hold keeps its own state.
  rig.event(claudeEvent("Stop", "s2"));
  // The hold begun by Stop is still pending when the new prompt arrives. When it runs out it must
  // find that the session has moved on, or it would turn a thinking session idle.
  rig.event(claudeEvent("UserPromptSubmit", "s2"));
  rig.timer.advance(HookServer::turnEndHoldSeconds + 1);
  EXPECT_EQ(rig.server->board().pills.at("integration_claude").sessions.at("s2").state, BotState::thinking);
}

// After the hold an external agent's pill is removed, while a workspace pill stays in the list and
// loses only its finished badge.
TEST(HookServerEndings, AnExternalAgentLeavesAfterTheHoldAWorkspacePillOnlyLosesItsBadge) {
  HookRig rig;
  rig.event(claudeEvent("UserPromptSubmit", "s1"));
  rig.event(agentEvent("gemini", "UserPromptSubmit", "g1"));
  // Moves the focus away, since the pill in focus would show a screen instead of the badge this
  // test follows.
  rig.state.focusId = "agent_gemini";
  rig.event(claudeEvent("Stop", "s1"));
  EXPECT_EQ(rig.task("integration_claude")->pillBadge, PillBadge::finished) << "not focused, alerts of all pills off";
  rig.event(agentEvent("gemini", "Stop", "g1"));
  rig.timer.advance(HookServer::turnEndHoldSeconds + 0.1);
  EXPECT_EQ(rig.task("agent_gemini"), nullptr);
  ASSERT_NE(rig.task("integration_claude"), nullptr);
  EXPECT_FALSE(rig.task("integration_claude")->pillBadge.has_value());
}

TEST(HookServerEndings, AFailureLogsItsKeysAndDetailAndAnInterruptClearsTheBadge) {
  HookRig rig;
  rig.event(claudeEvent("UserPromptSubmit", "session-long-id"));
  // With no pill in focus the failure leaves a badge, which the interrupt at the end then has to
  // clear.
  rig.state.focusId.reset();
  rig.event(claudeEvent("StopFailure", "session-long-id", {{"error", "rate_limit"}}));
  EXPECT_EQ(rig.task("integration_claude")->pillBadge, PillBadge::error);
  const AgentTask* pill = rig.task("integration_claude");
  ASSERT_TRUE(pill->finalLine.has_value());
  // The log shortens the session id to its first 8 characters, session-, and lists the names of
  // the event's fields. They come in alphabetical order because a json object keeps its keys
  // sorted.
  const std::string expected = "StopFailure session- \u2014 cwd, error, hook_event_name, session_id, term_program: " + *pill->finalLine;
  EXPECT_NE(std::find(rig.log.begin(), rig.log.end(), expected), rig.log.end());

  // The same failure without an error field has no detail. It must also clear the final line, or
  // the pill would go on showing the reason of the earlier failure.
  rig.event(claudeEvent("StopFailure", "session-long-id"));
  EXPECT_NE(std::find(rig.log.begin(), rig.log.end(),
                      "StopFailure session- \u2014 cwd, hook_event_name, session_id, term_program: no detail"),
            rig.log.end());
  EXPECT_FALSE(rig.task("integration_claude")->finalLine.has_value());

  rig.event(claudeEvent("Interrupt", "session-long-id"));
  EXPECT_EQ(rig.task("integration_claude")->state, BotState::idle);
  EXPECT_FALSE(rig.task("integration_claude")->pillBadge.has_value());
}

TEST(HookServerDiffs, AnEditBecomesADiffStepAndAKeptDiffUntilTheSessionEnds) {
  HookRig rig;
  rig.event(claudeEvent("UserPromptSubmit", "s1"));
  // The old text has the lines a and b, the new one a, c and d. Line a is unchanged, which leaves
  // two lines added and one removed, the 2 and 1 in the step below.
  rig.event(claudeEvent("PostToolUse", "s1", {{"tool_name", "Edit"},
                                              {"tool_input", {{"file_path", "/w/s1/notes.md"}, {"old_string", "a\nb\n"},
                                                              {"new_string", "a\nc\nd\n"}}}}));
  const AgentTask* pill = rig.task("integration_claude");
  ASSERT_FALSE(pill->steps.empty());
  const auto* kept = rig.server->sessionDiffs("integration_claude");
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(kept->size(), 1u);
  const FileDiff& diff = kept->front();
  // The step carries the diff's id, and with that id the full diff can be fetched from the server
  // later.
  EXPECT_EQ(pill->steps.back(), makeDiffStep("notes.md", 2, 1, diff.id));
  EXPECT_EQ(diff.path, "/w/s1/notes.md");
  EXPECT_EQ(rig.server->sessionDiff("integration_claude", diff.id), diff);
  // An id that was not given out finds nothing, rather than the nearest diff.
  EXPECT_FALSE(rig.server->sessionDiff("integration_claude", diff.id + 1).has_value());

  // A tool that edits nothing adds no step.
  const std::size_t steps = pill->steps.size();
  // Reading a file changes nothing, so the number of steps must stay the same even though the
  // event names a file.
  rig.event(claudeEvent("PostToolUse", "s1", {{"tool_name", "Read"}, {"tool_input", {{"file_path", "/w/s1/notes.md"}}}}));
  EXPECT_EQ(rig.task("integration_claude")->steps.size(), steps);

  rig.event(claudeEvent("SessionEnd", "s1"));
  // The diffs live as long as the session, and a pill without any gives a null pointer, which
  // callers must check.
  EXPECT_EQ(rig.server->sessionDiffs("integration_claude"), nullptr);
}

// 52 edits are sent, numbered 0 to 51. With room for 50 the two oldest go, so the first one kept
// is f2.
TEST(HookServerDiffs, APillKeepsItsLastFiftyDiffsForAnHour) {
  HookRig rig;
  rig.event(claudeEvent("UserPromptSubmit", "s1"));
  for (int i = 0; i < 52; ++i)
    rig.event(claudeEvent("PostToolUse", "s1", {{"tool_name", "Write"},
                                                {"tool_input", {{"file_path", "/w/f" + std::to_string(i)}, {"content", "x\n"}}}}));
  const auto* kept = rig.server->sessionDiffs("integration_claude");
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(kept->size(), HookServer::maxDiffs);
  EXPECT_EQ(kept->front().path, "/w/f2");
  // Just before the limit the diffs are still there, and one second past it they are gone,
  // although the session has not ended.
  rig.timer.advance(HookServer::diffsKeptSeconds - 1);
  EXPECT_NE(rig.server->sessionDiffs("integration_claude"), nullptr);
  rig.timer.advance(2);
  EXPECT_EQ(rig.server->sessionDiffs("integration_claude"), nullptr);
}

/// The first line the server writes (up to 10 s), without waiting for the close.
std::string firstLine(int fd) {
  // Limits each read to 10 s, so a missing answer gives an empty text instead of a test that
  // hangs.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out;
  char c = 0;
  // Reads a single byte at a time so as to take nothing beyond the newline. The decision that
  // follows on the same connection is left for readAll.
  while (::recv(fd, &c, 1, 0) == 1) {
    out += c;
    if (c == '\n') break;
  }
  return out;
}

// Adds the two files an Antigravity check depends on: the hook entry with its timeout, which
// bounds how long a card may wait, and the user's grants, which allow ls and deny rm. The base has
// already started the server, so the files and the setting come after that, followed by a change
// signal.
struct AgyRig : HookRig {
  AgyRig(std::optional<int> timeout = 600, bool enabled = true) {
    json entry = {{"type", "command"}, {"command", "\"" + (folder / "lk-hook").string() + "\" --agent antigravity PreToolUse"}};
    // No timeout leaves the key out altogether, which is a different case from a small number.
    if (timeout) entry["timeout"] = *timeout;
    put(home.path() / ".gemini" / "config" / "hooks.json",
        json{{"pemma", {{"PreToolUse", {{{"hooks", {entry}}}}}}}}.dump());
    put(home.path() / ".gemini" / "antigravity-cli" / "settings.json",
        json{{"permissions", {{"allow", {"command(ls)"}}, {"deny", {"command(rm)"}}}}}.dump());
    settings.agyApprovalsEnabled = enabled;
    state.signalChange();
  }
  /// Antigravity's check of a shell command; the connection stays open.
  int check(const std::string& command, const std::string& tool = "run_command") {
    // Unlike request, this does not run the queue. Some tests read the answer first, to show that
    // it does not depend on the queue, and run the posted event afterwards.
    json payload = {{"olvane_kind", "agy_pre_tool"}, {"olvane_agent", "antigravity"}, {"hook_event_name", "PreToolUse"},
                    {"session_id", "agy-session-1"}, {"cwd", "/w/a"}, {"tool_name", tool},
                    {"tool_input", {{"command", command}}}};
    int fd = connectTo(folder / "lk.sock");
    sendAll(fd, payload.dump() + "\n");
    return fd;
  }
};

TEST(HookServerAntigravity, ACommandItsGrantsWouldAskAboutWaitsOnACardForTheDecision) {
  AgyRig rig;
  // The tool's name has a prefix and the command has blanks around it. The check must still
  // recognise run_command and show make all on the card.
  const int fd = rig.check("  make all\n", "default_api:run_command");
  EXPECT_TRUE(rig.queue.runOne());
  // This line tells the relay that a decision will follow later on the same connection, so it
  // knows to go on waiting.
  EXPECT_EQ(firstLine(fd), "{\"pending\":true}\n");
  ASSERT_TRUE(rig.state.pendingApproval.has_value());
  EXPECT_EQ(rig.state.pendingApproval->command, "make all");
  EXPECT_EQ(rig.state.pendingApproval->pillId, "agent_antigravity");
  ASSERT_NE(rig.task("agent_antigravity"), nullptr);
  EXPECT_EQ(rig.task("agent_antigravity")->name, "antigravity");
  EXPECT_EQ(rig.task("agent_antigravity")->state, BotState::approval);
  // The session is named by its first 8 characters here too: agy-session-1 becomes agy-sess.
  EXPECT_NE(std::find(rig.log.begin(), rig.log.end(), "Antigravity command waits for the notch [agy-sess]"), rig.log.end());
  EXPECT_EQ(rig.sounds.back(), "approval");
  rig.server->sendApprovalDecision("allow", std::nullopt);
  EXPECT_EQ(readAll(fd), "{\"permissionDecision\":\"allow\"}\n");
  ::close(fd);
}

// No card comes up when the setting is off, when the hook's own timeout is below 120 s, when the
// grants already allow or deny the command, or when no command is left after trimming. The grants
// decide by the command's first word here: ls -la matches ls.
TEST(HookServerAntigravity, ChecksThatNeedNoCardAreAnsweredAskAtOnce) {
  struct Case {
    const char* name;
    std::optional<int> timeout;
    bool enabled;
    std::string command;
  } cases[] = {
      {"setting off", 600, false, "make all"},
      {"hook timeout under 120", 119, true, "make all"},
      {"entry without a timeout (30)", std::nullopt, true, "make all"},
      {"allowed by the grants", 600, true, "ls -la"},
      {"denied by the grants", 600, true, "rm -rf build"},
      {"only blanks", 600, true, " \n\t "},
  };
  for (const Case& c : cases) {
    AgyRig rig(c.timeout, c.enabled);
    const int fd = rig.check(c.command);
    // Read before the queue has run, so the answer cannot depend on the main thread. Antigravity
    // is not kept waiting when there is nothing to ask.
    EXPECT_EQ(readAll(fd), "{\"permissionDecision\":\"ask\"}\n") << c.name;
    ::close(fd);
    EXPECT_TRUE(rig.queue.runOne()) << c.name << ": the event is still processed";
    EXPECT_FALSE(rig.state.pendingApproval.has_value()) << c.name;
  }
}

TEST(HookServerAntigravity, ACardEndsWithItsWaitOrWhenAntigravityGivesUp) {
  AgyRig rig(120);
  const int late = rig.check("make all");
  EXPECT_TRUE(rig.queue.runOne());
  EXPECT_EQ(firstLine(late), "{\"pending\":true}\n");
  // For a timeout of 120 s the wait is 110 s. At 109 the card is still up, at 111 it has gone,
  // ahead of the moment when Antigravity itself would give up.
  rig.timer.advance(109);
  EXPECT_TRUE(rig.state.pendingApproval.has_value()) << "the wait is min(110, 120 - 10)";
  rig.timer.advance(2);
  EXPECT_FALSE(rig.state.pendingApproval.has_value());
  EXPECT_EQ(rig.state.noteMessage, "Still waiting in Antigravity.");
  EXPECT_EQ(readAll(late), "") << "closed without a decision";
  ::close(late);

  const int gone = rig.check("make all");
  EXPECT_TRUE(rig.queue.runOne());
  EXPECT_EQ(firstLine(gone), "{\"pending\":true}\n");
  ASSERT_TRUE(rig.state.pendingApproval.has_value());
  ::close(gone);
  EXPECT_TRUE(rig.runUntil([&] { return !rig.state.pendingApproval.has_value(); }));
  // A hang-up reads as handled, while the expired wait above read as still waiting: the two
  // endings leave different notes.
  EXPECT_EQ(rig.state.noteMessage, "Handled in Antigravity.");
}

TEST(HookServerPills, ANewPillTakesItsCatalogueColourOrTheUsersAndKeepsItWhenRenamed) {
  HookRig rig;
  // One valid colour of the user's in lower case, which comes back in upper case, and one text
  // that is no colour.
  rig.pillColors = {{"agent_amp", "#f472b6"}, {"agent_opencode", "nonsense"}};
  rig.event(agentEvent("gemini", "SessionStart", "g1"));
  rig.event(agentEvent("amp", "SessionStart", "a1"));
  rig.event(agentEvent("opencode", "SessionStart", "o1"));
  rig.event(agentEvent("zed", "SessionStart", "z1"));
  rig.event(claudeEvent("SessionStart", "c1", {{"olvane_agent", "codex"}}));
  rig.event(claudeEvent("SessionStart", "s1", {{"cwd", "/w/first"}}));
  EXPECT_EQ(rig.task("agent_gemini")->color, "#8AB4F8");
  EXPECT_EQ(rig.task("agent_gemini")->name, "gemini") << "an external agent is named after the agent";
  EXPECT_EQ(rig.task("agent_amp")->color, "#F472B6");
  EXPECT_EQ(rig.task("agent_opencode")->color, "#4ADE80") << "an invalid stored colour falls back";
  // An agent the catalogue does not list gets a colour computed from its name, so it has the same
  // one each time.
  EXPECT_EQ(rig.task("agent_zed")->color, colorForProject("zed")) << "not in the catalogue";
  EXPECT_EQ(rig.task("agent_codex")->color, "#2DD4BF");
  EXPECT_EQ(rig.task("integration_claude")->color, "#D97706");
  EXPECT_EQ(rig.task("integration_claude")->name, "first");
  // The pill outlives its session. The next one gives it the name of its own folder, while the
  // colour must not change with it.
  rig.event(claudeEvent("SessionEnd", "s1"));
  rig.event(claudeEvent("UserPromptSubmit", "s2", {{"cwd", "/w/second"}}));
  EXPECT_EQ(rig.task("integration_claude")->name, "second");
  EXPECT_EQ(rig.task("integration_claude")->color, "#D97706");
}

// Follows one turn through the recap. The prompt opens a draft, tools and questions add to it, and
// Stop turns it into a finished turn. Decisions on approval cards are kept in a list of their own.
TEST(HookServerRecap, ATurnIsRecordedFromItsPromptToItsEnd) {
  HookRig rig;
  rig.event(claudeEvent("SessionStart", "s1"));
  EXPECT_EQ(rig.recapChecks, 1);
  rig.event(claudeEvent("UserPromptSubmit", "s1", {{"prompt", "fix it"}}));
  EXPECT_EQ(rig.recapChecks, 2);
  ASSERT_EQ(rig.recap->drafts.count("s1"), 1u);
  EXPECT_EQ(rig.recap->drafts.at("s1").pillId, "integration_claude");
  EXPECT_EQ(rig.recap->drafts.at("s1").project, "s1");
  // Bash counts as a command run and Read does not, hence the 1 below.
  rig.event(claudeEvent("PreToolUse", "s1", {{"tool_name", "Bash"}, {"tool_input", {{"command", "make"}}}}));
  rig.event(claudeEvent("PreToolUse", "s1", {{"tool_name", "Read"}, {"tool_input", {{"file_path", "/w/s1/a"}}}}));
  rig.event(claudeEvent("PostToolUse", "s1", {{"tool_name", "Write"}, {"tool_input", {{"file_path", "/w/s1/new.txt"}, {"content", "a\nb\n"}}}}));
  const int fd = rig.ask("s1", "Which?");
  rig.server->sendQuestionAnswers({{"Which?", "a"}}, std::nullopt);
  EXPECT_FALSE(readAll(fd).empty());
  ::close(fd);
  // A copy, because Stop removes the draft from the store.
  const TurnDraft draft = rig.recap->drafts.at("s1");
  EXPECT_EQ(draft.commandsRun, 1);
  // The path is stored relative to the session's folder: /w/s1/new.txt becomes new.txt. The file's
  // two lines make up linesAdded.
  EXPECT_EQ(draft.changedPaths, std::set<std::string>{"new.txt"});
  EXPECT_EQ(draft.linesAdded, 2);
  EXPECT_EQ(draft.questions, 1);
  rig.event(claudeEvent("Stop", "s1"));
  EXPECT_TRUE(rig.recap->drafts.empty());
  ASSERT_EQ(rig.recap->turns.size(), 1u);
  EXPECT_EQ(rig.recap->turns[0].linesAdded, 2);

  // This request comes after the turn has ended, so the decision is recorded without an open
  // draft.
  const int card = rig.request("s1", "make");
  rig.server->sendApprovalDecision("always", std::nullopt);
  EXPECT_EQ(readAll(card), "{\"permissionDecision\":\"always\"}\n");
  ::close(card);
  ASSERT_EQ(rig.recap->decisions.size(), 1u);
  EXPECT_EQ(rig.recap->decisions[0].decision, "always");
  EXPECT_EQ(rig.recap->decisions[0].pillId, "integration_claude");
}

// A prompt sent with the recap off opens no draft. The setting is looked at for each event, so
// switching it on takes effect with the next prompt and does not reach back to s1.
TEST(HookServerRecap, NothingIsRecordedWithTheRecapOffAndAnEndedSessionsDraftIsDropped) {
  HookRig rig;
  rig.settings.recapEnabled = false;
  rig.event(claudeEvent("UserPromptSubmit", "s1"));
  EXPECT_TRUE(rig.recap->drafts.empty());
  rig.settings.recapEnabled = true;
  rig.event(claudeEvent("UserPromptSubmit", "s2"));
  rig.event(claudeEvent("UserPromptSubmit", "s3"));
  EXPECT_EQ(rig.recap->drafts.size(), 2u);
  rig.event(claudeEvent("SessionEnd", "s2"));
  EXPECT_EQ(rig.recap->drafts.count("s2"), 0u);
  // s1 and s3 are the two left: the board counts s1 although the recap ignored it.
  EXPECT_EQ(rig.log.back(), "SessionEnd s2 \u2014 2 session(s) left on integration_claude");
  EXPECT_TRUE(rig.recap->turns.empty()) << "an ended session's open turn is discarded, not closed";
}

// The status line reports often, so an unchanged reading is passed on again only after 30 s: not
// at 10 s, but at 31 s. A changed one goes out at once, as the weekly window does here without any
// time passing.
TEST(HookServerStatusLine, APlanReadingIsPublishedWhenItChangesOrEveryThirtySeconds) {
  HookRig rig;
  const double resets = unixSeconds(rig.timer.now()) + 3600;
  auto line = [&](json limits) {
    rig.event({{"olvane_kind", "statusline"}, {"session_id", "s1"}, {"rate_limits", limits}});
  };
  const json five = {{"five_hour", {{"used_percentage", 12}, {"resets_at", resets}}}};
  // A status line without limits must not create an empty reading.
  line(json::object());
  EXPECT_FALSE(rig.state.claudePlanUsage.has_value());
  line(five);
  ASSERT_TRUE(rig.state.claudePlanUsage.has_value());
  EXPECT_EQ(rig.planPublished, 1);
  rig.timer.advance(10);
  line(five);
  EXPECT_EQ(rig.planPublished, 1) << "unchanged within 30 s";
  rig.timer.advance(21);
  line(five);
  EXPECT_EQ(rig.planPublished, 2);
  // Holds only the weekly window. The five-hour window from before has to survive, so a partial
  // report adds to the reading instead of replacing it.
  line({{"seven_day", {{"used_percentage", 40}, {"resets_at", resets + 86400}}}});
  EXPECT_EQ(rig.planPublished, 3);
  ASSERT_TRUE(rig.state.claudePlanUsage->fiveHour.has_value()) << "the merge keeps the five-hour window";
  EXPECT_DOUBLE_EQ(rig.state.claudePlanUsage->fiveHour->usedPct, 12);
}

// A messaging platform becomes the first step with a capital letter. The command line and an empty
// name add nothing, and neither does a number in place of the text, which must not throw.
TEST(HookServerPills, AHermesSessionFromAnotherPlatformNamesItAsAStep) {
  struct Case {
    json platform;
    std::vector<std::string> steps;
  } cases[] = {{"telegram", {"Telegram"}}, {"cli", {}}, {"", {}}, {7, {}}};
  for (const Case& c : cases) {
    HookRig rig;
    rig.event(agentEvent("hermes", "SessionStart", "h1", {{"platform", c.platform}}));
    ASSERT_NE(rig.task("agent_hermes"), nullptr);
    EXPECT_EQ(rig.task("agent_hermes")->steps, c.steps) << c.platform.dump();
  }
}

}  // namespace
}  // namespace pemma::test

namespace pemma::test {
namespace {

// An event counts when its terminal or desktop id is known, or when it carries an accepted agent
// name. Claude with a capital is not accepted, so that event still needs a known terminal. The log
// names the term program, or the bundle id if that is empty, and then the title or the session.
TEST(HookServerOrigin, AnEventFromATerminalTheIslandDoesNotKnowIsIgnored) {
  struct Case {
    const char* name;
    json origin;
    std::optional<std::string> logLine;  // the "Ignored" line, none when taken
    std::string pill;
    // What the pill keeps as its host. The desktop program's own terminal and the separate agents
    // leave it empty.
    std::optional<std::string> host;
    std::string pillName;
  } cases[] = {
      {"an unknown term program", {{"term_program", "mystery"}}, "Ignored SessionStart from mystery (s1)", "", {}, ""},
      {"no term program: the bundle id is named",
       {{"term_program", ""}, {"bundle_id", "com.example.Term"}},
       "Ignored SessionStart from com.example.Term (s1)", "", {}, ""},
      {"nothing at all", {{"term_program", ""}}, "Ignored SessionStart from  (s1)", "", {}, ""},
      {"a rejected agent name needs a terminal", {{"term_program", "mystery"}, {"olvane_agent", "Claude"}},
       "Ignored SessionStart from mystery (s1)", "", {}, ""},
      {"a transcript title is named", {{"term_program", "mystery"}, {"session_title", "Fix login"}},
       "Ignored SessionStart from mystery (Fix login)", "", {}, ""},
      {"VS Code is no terminal of the island's", {{"term_program", "vscode"}}, "Ignored SessionStart from vscode (s1)", "", {},
       ""},
      {"a known term program", {{"term_program", "kitty"}}, {}, "integration_claude", "kitty", "s1"},
      {"a known desktop id", {{"term_program", ""}, {"bundle_id", "org.gnome.Terminal"}}, {}, "integration_claude",
       "org.gnome.Terminal", "s1"},
      {"the desktop program's terminal", {{"term_program", "tarnwick"}}, {}, "integration_claude", {}, "s1"},
      {"Cursor", {{"term_program", "vscode"}, {"bundle_id", "com.todesktop.230313mzl4w4u92"}}, {}, "agent_cursor", {}, "s1"},
      {"Codex anywhere, named after its session", {{"term_program", "mystery"}, {"olvane_agent", "codex"}}, {}, "agent_codex", {},
       "s1"},
      {"another agent anywhere, named after itself", {{"term_program", "mystery"}, {"olvane_agent", "gemini"}}, {}, "agent_gemini",
       {}, "gemini"},
  };
  for (const Case& c : cases) {
    HookRig rig;
    // The launcher is shared by the whole process and outlives the rig, so the folders of the
    // previous case must be cleared by hand.
    SessionLauncher::shared().recentProjects.clear();
    rig.log.clear();
    rig.event(claudeEvent("SessionStart", "s1", c.origin));
    if (c.logLine) {
      EXPECT_EQ(rig.log, std::vector<std::string>{*c.logLine}) << c.name;
      // An ignored event may leave no trace in the pills, the board, the sessions, the sounds or
      // the recap.
      EXPECT_TRUE(rig.state.tasks.empty()) << c.name;
      EXPECT_TRUE(rig.server->board().pills.empty()) << c.name;
      EXPECT_TRUE(rig.server->sessions().pills.empty()) << c.name;
      EXPECT_TRUE(rig.sounds.empty()) << c.name;
      EXPECT_EQ(rig.recapChecks, 0) << c.name;
    } else {
      const AgentTask* pill = rig.task(c.pill);
      ASSERT_NE(pill, nullptr) << c.name;
      EXPECT_EQ(pill->hostApp, c.host) << c.name;
      EXPECT_EQ(pill->name, c.pillName) << c.name;
      EXPECT_EQ(rig.state.tasks.size(), 1u) << c.name;
    }
    // An event that names an agent does not add its folder to the recent projects, whether or not
    // the name was accepted; the others do.
    const bool named = c.origin.contains("olvane_agent");
    const auto& recent = SessionLauncher::shared().recentProjects;
    EXPECT_EQ(!recent.empty() && recent.front() == "/w/s1", !named) << c.name << ": the folder is remembered even when ignored";
  }
}

// The same check covers tool events, not just session starts. The log names the session by its
// title when there is one.
TEST(HookServerOrigin, AToolEventFromVsCodesTerminalIsLoggedAndDropped) {
  HookRig rig;
  rig.log.clear();
  rig.event(claudeEvent("PreToolUse", "s1", {{"term_program", "vscode"}, {"session_title", "proj"}, {"tool_name", "Bash"},
                                             {"tool_input", {{"command", "ls"}}}}));
  EXPECT_EQ(rig.log, std::vector<std::string>{"Ignored PreToolUse from vscode (proj)"});
  EXPECT_TRUE(rig.state.tasks.empty());
  EXPECT_TRUE(rig.server->board().pills.empty());
  EXPECT_TRUE(rig.sounds.empty());
}

TEST(HookServerOrigin, AnIgnoredEventLeavesAWaitingCardOfItsSessionAlone) {
  HookRig rig;
  int fd = rig.request("s1", "make");
  // Looks at the desk's own list instead of the state, so the check concerns the waiting request
  // itself.
  ASSERT_EQ(rig.server->desk().approvals().entries.size(), 1u);
  // Session, tool and command all match the card, and the unknown terminal is the one difference
  // from the event below. This shows that the origin is judged before the event can settle
  // anything.
  rig.event(claudeEvent("PostToolUse", "s1", {{"term_program", "mystery"}, {"tool_name", "Bash"},
                                              {"tool_input", {{"command", "make"}}}}));
  EXPECT_EQ(rig.server->desk().approvals().entries.size(), 1u) << "only an event the island takes settles a card";
  rig.event(claudeEvent("PostToolUse", "s1", {{"tool_name", "Bash"}, {"tool_input", {{"command", "make"}}}}));
  EXPECT_TRUE(rig.server->desk().approvals().entries.empty());
  ::close(fd);
}

// The ids in display order, for comparing the whole arrangement at once.
std::vector<std::string> pillIds(const HookRig& rig) {
  std::vector<std::string> ids;
  for (const AgentTask& t : rig.state.tasks) ids.push_back(t.id);
  return ids;
}

// The smallest pill that can be placed: only id and name are set, and everything else keeps its
// default.
AgentTask shownPill(const std::string& id) {
  AgentTask t;
  t.id = id;
  t.name = id;
  return t;
}

// A workspace pill goes after the last pill of its own kind, pop-outs included; failing that after
// the main pill, and failing both to the front. An external agent goes after Claude Code and its
// pop-outs, or to the end without them.
TEST(HookServerPills, ANewPillGoesBesideItsKindOrAfterTheMainPill) {
  struct Case {
    const char* name;
    std::vector<std::string> before;
    std::string mainPill;
    json event;
    std::vector<std::string> after;
  } cases[] = {
      {"a workspace pill right after the main pill", {"github", "integration_claude", "vercel"}, "integration_claude",
       claudeEvent("SessionStart", "c1", {{"olvane_agent", "codex"}}), {"github", "integration_claude", "agent_codex", "vercel"}},
      {"after another main pill", {"github", "vercel"}, "github", claudeEvent("SessionStart", "s1"),
       {"github", "integration_claude", "vercel"}},
      {"first without the main pill", {"github", "vercel"}, "integration_claude", claudeEvent("SessionStart", "s1"),
       {"integration_claude", "github", "vercel"}},
      {"after the last of its own kind", {"integration_claude", "github", "agent_cursor#2", "vercel"}, "integration_claude",
       claudeEvent("SessionStart", "u1", {{"bundle_id", "com.todesktop.230313mzl4w4u92"}}),
       {"integration_claude", "github", "agent_cursor#2", "agent_cursor", "vercel"}},
      {"an agent right after Claude Code and its pop-outs", {"integration_claude", "integration_claude#2", "github", "vercel"},
       "integration_claude", claudeEvent("SessionStart", "g1", {{"olvane_agent", "gemini"}}),
       {"integration_claude", "integration_claude#2", "agent_gemini", "github", "vercel"}},
      {"an agent last without Claude Code", {"github", "vercel"}, "github",
       claudeEvent("SessionStart", "g1", {{"olvane_agent", "gemini"}}), {"github", "vercel", "agent_gemini"}},
  };
  for (const Case& c : cases) {
    HookRig rig;
    // The pills are put in directly, without events, so the starting order is exactly the one
    // listed.
    for (const std::string& id : c.before) rig.state.tasks.push_back(shownPill(id));
    rig.state.mainPillId = c.mainPill;
    rig.event(c.event);
    EXPECT_EQ(pillIds(rig), c.after) << c.name;
  }
}

// A start, a prompt or a question reveals a hidden island, but only while the user is present. The
// desktop program being connected turns this off for a question tool, and an ordinary tool or an
// ignored event does not reveal it at all.
TEST(HookServerPresence, AnAgentsStartPromptOrQuestionOpensTheIslandOnlyWhileTheUserIsThere) {
  struct Case {
    const char* name;
    json event;
    bool linked;
    int reveals;  // with the user present; never without
  } cases[] = {
      {"a session start", claudeEvent("SessionStart", "s1"), false, 1},
      {"a prompt", claudeEvent("UserPromptSubmit", "s1", {{"prompt", "go"}}), false, 1},
      {"a question tool", claudeEvent("PreToolUse", "s1", {{"tool_name", "ask_question"}}), false, 1},
      {"a question tool beside the desktop program", claudeEvent("PreToolUse", "s1", {{"tool_name", "ask_question"}}), true, 0},
      {"another tool", claudeEvent("PreToolUse", "s1", {{"tool_name", "Read"}}), false, 0},
      {"an ignored event", claudeEvent("SessionStart", "s1", {{"term_program", "mystery"}}), false, 0},
  };
  for (const Case& c : cases) {
    // Each event is played with the user present and away; away must give 0 even where the table
    // says 1.
    for (const bool present : {true, false}) {
      HookRig rig;
      rig.linked = c.linked;
      rig.state.isPresent = present;
      rig.event(c.event);
      EXPECT_EQ(rig.reveals, present ? c.reveals : 0) << c.name << (present ? ", present" : ", away");
      EXPECT_TRUE(rig.expands.empty()) << c.name << ": the overview only reveals a hidden island";
    }
  }
  // An island already open stays on the screen the user has.
  HookRig rig;
  rig.state.isPresent = true;
  // The user is in the chat view. A prompt sent elsewhere must neither switch to the overview nor
  // reveal an island that is already open.
  rig.state.mode = IslandMode::expanded;
  rig.state.view = IslandView::prompt;
  rig.event(claudeEvent("UserPromptSubmit", "s1", {{"prompt", "go"}}));
  EXPECT_EQ(rig.state.view, IslandView::prompt);
  EXPECT_EQ(rig.reveals, 0);
}

}  // namespace
}  // namespace pemma::test
