/*
 * Runs the real relay as a child process, with an agent's hook input on its standard input, and
 * compares what it prints with what that agent expects. Most tests use a rig that owns a hook
 * server: the relay sends its request, the server's handlers run when the test drains its queue,
 * and scripted replies go back to the waiting relay. Others run it with no server, without
 * python3, with stale compiled code or against another user's listener, where the agent must still
 * get its neutral answer. Events that need no reply can arrive after the relay has ended, so tests
 * wait with serveUntil before they look at them.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "HookTestSupport.hpp"

namespace pemma::test {
namespace {

using nlohmann::json;

/// A server whose held requests are answered with a fixed line and whose
/// requests are kept for the test to look at.
struct AnsweringRig : RelayRig {
  // Holds plain events and status lines as well as held requests, in the order their handlers ran,
  // so tests can rely on the index.
  std::vector<json> received;
  std::vector<std::string> replies;  ///< lines for each held request, in order
  // What the server gets when it asks for the gate of an Antigravity tool call; empty unless a
  // test sets it.
  std::optional<AgyGate> gate;

  AnsweringRig() {
    HookHandlers h;
    // Keeps the request, sends every scripted line, then closes. The close matters: a relay that
    // has read only a "pending" line learns from it that no decision will come. The lambda holds a
    // pointer to the rig, so the rig must stay where it is while its server runs.
    auto answer = [this](const HookClientRef& client, const json& payload) {
      received.push_back(payload);
      for (const std::string& line : replies) client->sendLine(line);
      client->close();
    };
    h.permissionRequest = [answer](HookClientRef c, json p) { answer(c, p); };
    h.question = [answer](HookClientRef c, AskQuestion, json p) { answer(c, p); };
    h.agyGate = [this](const json&) { return gate; };
    h.agyApproval = [answer](HookClientRef c, json p, AgyGate) { answer(c, p); };
    // Events and status lines are only recorded; no reply is sent for them.
    h.event = [this](std::string, json p) { received.push_back(std::move(p)); };
    h.statusLine = [this](json p) { received.push_back(std::move(p)); };
    startServer(std::move(h));
  }

  /// Runs the relay while the test's main queue serves its request.
  platform::process::Output run(const std::vector<std::string>& args, const std::string& input,
                                const std::string& shell = "dash",
                                std::vector<std::pair<std::string, std::string>> env = {}) {
    // The relay waits for an answer that only the queue's handlers can give, so the queue is
    // drained every 10 ms until the process ends. Waiting on the future alone would leave both
    // sides stuck.
    auto relay = startRelay(args, input, shell, env);
    while (relay.wait_for(10ms) != std::future_status::ready) queue.drain();
    // Picks up what was posted between the last drain and the end of the process.
    queue.drain();
    return relay.get();
  }
};

// Gives null when nothing was printed, so a test can expect silence by comparing with nullptr. It
// also fails the test on a non-zero exit, on any error output, and on output that does not end in
// a newline.
json outputOf(const platform::process::Output& out) {
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(out.err, "");
  if (out.out.empty()) return nullptr;
  EXPECT_EQ(out.out.back(), '\n');
  return json::parse(out.out);
}

// The two suggestions are what "always" has to hand back to Claude Code unchanged; for other
// agents the same reply becomes a plain allow or that agent's own word for it.
const json claudeBash = {{"hook_event_name", "PermissionRequest"},
                         {"session_id", "s-1"},
                         {"tool_name", "Bash"},
                         {"tool_input", {{"command", "ls"}}},
                         {"permission_suggestions",
                          json::array({{{"type", "addRules"}, {"destination", "localSettings"}},
                                       {{"type", "setMode"}, {"mode", "acceptEdits"}}})}};
// Has no suggestions: for a plan, the permission update is built from the mode in the reply.
const json exitPlan = {{"hook_event_name", "PermissionRequest"},
                       {"session_id", "s-2"},
                       {"tool_name", "ExitPlanMode"},
                       {"tool_input", {{"plan", "1. do it"}}}};

// Wraps a decision in the envelope that Claude Code and Codex read from a permission hook.
json claudeDecision(json decision) {
  return {{"hookSpecificOutput", {{"hookEventName", "PermissionRequest"}, {"decision", std::move(decision)}}}};
}

// One request and one reply line per row, with the printed JSON compared whole. For Claude Code
// "ask", an unknown word, text that isn't JSON and an empty line all print nothing, which leaves
// the question to the agent itself. Copilot is told "ask" in words, while Muse and Hermes get
// silence for it. Hermes has its own vocabulary: allow becomes "once".
TEST(Relay, PrintsEachAgentsFormOfEachDecision) {
  const json deny = claudeDecision({{"behavior", "deny"}, {"message", "Denied from Olvane"}});
  struct Case {
    std::string agent;  // empty: Claude Code
    json request;
    std::string reply;
    json printed;  // null: nothing
  } cases[] = {
      {"", claudeBash, R"({"permissionDecision":"allow"})", claudeDecision({{"behavior", "allow"}})},
      {"", claudeBash, R"({"permissionDecision":"always"})",
       claudeDecision({{"behavior", "allow"}, {"updatedPermissions", claudeBash["permission_suggestions"]}})},
      {"codex", claudeBash, R"({"permissionDecision":"always"})", claudeDecision({{"behavior", "allow"}})},
      {"", claudeBash, R"({"permissionDecision":"deny"})", deny},
      {"", claudeBash, R"({"permissionDecision":"ask"})", nullptr},
      {"", claudeBash, R"({"permissionDecision":"maybe"})", nullptr},
      {"", claudeBash, "not json", nullptr},
      {"", claudeBash, "", nullptr},
      {"", claudeBash, R"(  {"mode":"x", "permissionDecision" : "deny", "extra":[1]}  )", deny},
      {"", exitPlan, R"({"permissionDecision":"always","mode":"auto"})",
       claudeDecision({{"behavior", "allow"},
                       {"updatedPermissions", json::array({{{"type", "setMode"}, {"mode", "auto"}, {"destination", "session"}}})},
                       {"updatedInput", exitPlan["tool_input"]}})},
      {"", exitPlan, R"({"permissionDecision":"allow","mode":"default"})",
       claudeDecision({{"behavior", "allow"},
                       {"updatedPermissions", json::array({{{"type", "setMode"}, {"mode", "default"}, {"destination", "session"}}})},
                       {"updatedInput", exitPlan["tool_input"]}})},
      {"", exitPlan, R"({"permissionDecision":"change_plan"})",
       claudeDecision({{"behavior", "deny"},
                       {"interrupt", true},
                       {"message", "The user wants to change the plan and will type the changes in the terminal."}})},
      {"", claudeBash, R"({"permissionDecision":"answer","answers":{"Which?":"a"}})",
       claudeDecision({{"behavior", "allow"},
                       {"updatedInput", {{"questions", json::array()}, {"answers", {{"Which?", "a"}}}}}})},
      {"copilot", claudeBash, R"({"permissionDecision":"always"})", {{"permissionDecision", "allow"}}},
      {"copilot", claudeBash, R"({"permissionDecision":"deny"})", {{"permissionDecision", "deny"}}},
      {"copilot", claudeBash, R"({"permissionDecision":"ask"})", {{"permissionDecision", "ask"}}},
      {"muse", claudeBash, R"({"permissionDecision":"allow"})", {{"permissionDecision", "allow"}}},
      {"muse", claudeBash, R"({"permissionDecision":"ask"})", nullptr},
      {"hermes", claudeBash, R"({"permissionDecision":"allow"})", {{"choice", "once"}}},
      {"hermes", claudeBash, R"({"permissionDecision":"always"})", {{"choice", "always"}}},
      {"hermes", claudeBash, R"({"permissionDecision":"deny"})", {{"choice", "deny"}}},
      {"hermes", claudeBash, R"({"permissionDecision":"ask"})", nullptr},
  };
  AnsweringRig rig;
  for (const Case& c : cases) {
    rig.replies = {c.reply};
    std::vector<std::string> args;
    // Without --agent the relay takes its caller for Claude Code.
    if (!c.agent.empty()) args = {"--agent", c.agent};
    json printed = outputOf(rig.run(args, c.request.dump()));
    EXPECT_EQ(printed, c.printed) << c.agent << " " << c.reply;
  }
}

// A first line of "pending" only says that a decision is coming, so the relay must read on. If the
// connection closes after it, or the line is unreadable, the answer is "ask", never an allow.
TEST(Relay, AntigravityWaitsPastPendingForTheDecision) {
  // The command is given only under toolCall.args. By the time the request reaches the handler it
  // must stand in tool_input, as both command and CommandLine.
  const json pre = {{"hook_event_name", "PreToolUse"}, {"tool_name", "run_command"},
                    {"toolCall", {{"name", "run_command"}, {"args", {{"CommandLine", "rm -rf x"}}}}}};
  struct Case {
    std::vector<std::string> replies;
    json printed;
  } cases[] = {
      {{R"({"pending":true})", R"({"permissionDecision":"deny"})"}, {{"decision", "deny"}, {"reason", "Denied from Olvane"}}},
      {{R"({"pending":true})", R"({"permissionDecision":"always"})"}, {{"decision", "allow"}}},
      {{R"({"permissionDecision":"allow"})"}, {{"decision", "allow"}}},
      {{R"({"pending":true})"}, {{"decision", "ask"}}},
      {{R"({"permissionDecision":"ask"})"}, {{"decision", "ask"}}},
      {{"garbage"}, {{"decision", "ask"}}},
  };
  AnsweringRig rig;
  rig.gate = AgyGate{"rm -rf x", 110};
  for (const Case& c : cases) {
    rig.replies = c.replies;
    // The rig serves all the cases, so the requests of the previous one are removed before
    // counting to two.
    rig.received.clear();
    EXPECT_EQ(outputOf(rig.run({"--agent", "antigravity", "PreToolUse"}, pre.dump())), c.printed) << c.replies[0];
    // The check is an event of its own and then the card's request.
    rig.serveUntil([&] { return rig.received.size() >= 2u; });
    ASSERT_EQ(rig.received.size(), 2u);
    EXPECT_EQ(rig.received[1]["olvane_kind"], "agy_pre_tool");
    EXPECT_EQ(rig.received[1]["tool_input"]["command"], "rm -rf x");
    EXPECT_EQ(rig.received[1]["tool_input"]["CommandLine"], "rm -rf x");
  }
}

// Each terminal is known by a variable it sets for its own shells. Set but empty counts as not
// set, as the Konsole row with an empty version shows, and an explicit __CFBundleIdentifier wins
// over the Kitty variable beside it. With no hint at all the key is sent empty.
TEST(Relay, ATerminalWithoutTermProgramIsNamedByItsOwnVariable) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::string bundle;
  } cases[] = {
      {{{"GNOME_TERMINAL_SCREEN", "/org/gnome/Terminal/screen/1"}}, "org.gnome.Terminal"},
      {{{"GNOME_TERMINAL_SERVICE", ":1.80"}}, "org.gnome.Terminal"},
      {{{"PTYXIS_VERSION", "47.0"}}, "org.gnome.Ptyxis"},
      {{{"KONSOLE_VERSION", "240802"}}, "org.kde.konsole"},
      {{{"TILIX_ID", "a1"}}, "com.gexperts.Tilix"},
      {{{"ALACRITTY_WINDOW_ID", "94371841"}}, "Alacritty"},
      {{{"KITTY_WINDOW_ID", "1"}}, "kitty"},
      {{{"WEZTERM_PANE", "0"}}, "org.wezfurlong.wezterm"},
      {{{"GHOSTTY_RESOURCES_DIR", "/usr/share/ghostty"}}, "com.mitchellh.ghostty"},
      {{{"KONSOLE_VERSION", ""}}, ""},
      {{{"__CFBundleIdentifier", "com.example"}, {"KITTY_WINDOW_ID", "1"}}, "com.example"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    AnsweringRig rig;
    json start = {{"hook_event_name", "SessionStart"}, {"session_id", "s-1"}, {"cwd", "/w/app"}};
    EXPECT_EQ(outputOf(rig.run({}, start.dump(), "dash", c.env)), nullptr);
    // A session start is not answered, so the relay may be done before the server has handed the
    // event over.
    rig.serveUntil([&] { return rig.received.size() >= 1u; });
    ASSERT_EQ(rig.received.size(), 1u) << c.bundle;
    EXPECT_EQ(rig.received[0]["bundle_id"], c.bundle);
    // The key is sent empty, not left out, when the terminal does not name itself.
    EXPECT_EQ(rig.received[0]["term_program"], "");
  }
}

TEST(Relay, AddsTheContextKeysAndCanonicalEventNames) {
  AnsweringRig rig;
  fs::path transcript = rig.home.path() / "t.jsonl";
  {
    std::ofstream out(transcript);
    // The first line has no cwd, so the session's root has to come from the first line that does.
    out << R"({"type":"summary"})" << "\n" << R"({"cwd":"/work/root","type":"user"})" << "\n";
    // A title the user chose wins, although a generated one follows it further down.
    out << R"({"type":"custom-title","customTitle":"Named by me"})" << "\n";
    // The message holds the text of a title entry inside a string. A plain search for that text
    // must not take it for a title.
    out << R"({"type":"user","message":"quoting \"type\":\"ai-title\" is not a title"})" << "\n";
    out << R"({"type":"ai-title","aiTitle":"Guessed"})" << "\n";
  }
  // Uses other names than Claude Code does: the folder comes from workspace_roots, the session
  // from conversationId, and BeforeTool must arrive as PreToolUse.
  json gemini = {{"hook_event_name", "BeforeTool"}, {"transcript_path", transcript.string()},
                 {"workspace_roots", {"/w/gem"}}, {"conversationId", "conv-9"}};
  // The positional word "ignored" must lose to the event name in the input; it serves only when
  // the input has none.
  json printed = outputOf(rig.run({"--agent", "gemini", "ignored"}, gemini.dump(), "bash",
                                  {{"TERM_PROGRAM", "kitty"}, {"__CFBundleIdentifier", "com.example"}}));
  EXPECT_EQ(printed, json::object());
  rig.serveUntil([&] { return rig.received.size() >= 1u; });
  ASSERT_EQ(rig.received.size(), 1u);
  const json& sent = rig.received[0];
  EXPECT_EQ(sent["hook_event_name"], "PreToolUse");
  EXPECT_EQ(sent["olvane_agent"], "gemini");
  EXPECT_EQ(sent["term_program"], "kitty");
  EXPECT_EQ(sent["bundle_id"], "com.example");
  EXPECT_EQ(sent["iterm_session_id"], "");
  EXPECT_EQ(sent["cwd"], "/w/gem");
  EXPECT_EQ(sent["session_root"], "/work/root");
  EXPECT_EQ(sent["session_title"], "Named by me");
  EXPECT_EQ(sent["session_id"], "conv-9");

  // No event name anywhere: sent without one; the positional name otherwise.
  rig.received.clear();
  // Three runs in a row whose events are checked by position afterwards. The first has no event
  // name and still has to be delivered, the second takes its name from the argument, and the third
  // is told apart by an environment variable.
  EXPECT_EQ(outputOf(rig.run({}, R"({"session_id":"x"})")), nullptr);
  EXPECT_EQ(outputOf(rig.run({"--agent", "copilot", "agentStop"}, R"({"sessionId":"c"})")), json::object());
  EXPECT_EQ(outputOf(rig.run({}, R"({"session_id":"x","hook_event_name":"UserPromptSubmit"})", "dash",
                             {{"CLAUDE_CODE_ENTRYPOINT", "claude-desktop"}})),
            nullptr);
  rig.serveUntil([&] { return rig.received.size() >= 3u; });
  ASSERT_EQ(rig.received.size(), 3u);
  EXPECT_FALSE(rig.received[0].contains("hook_event_name"));
  // The input names no folder, so the relay fills one in.
  EXPECT_EQ(rig.received[0]["cwd"], rig.home.path().string());
  // Copilot's agentStop becomes Stop, and its sessionId arrives as session_id.
  EXPECT_EQ(rig.received[1]["hook_event_name"], "Stop");
  EXPECT_EQ(rig.received[1]["session_id"], "c");
  EXPECT_EQ(rig.received[2]["olvane_agent"], "claude-desktop");
}

// Titles are looked for only near the end of the transcript. With 300'000 bytes in between, the
// custom title is out of reach and the generated ones decide, the last of them winning.
TEST(Relay, TheAiTitleServesWhenNoCustomTitleIsLeft) {
  AnsweringRig rig;
  fs::path transcript = rig.home.path() / "t.jsonl";
  {
    std::ofstream out(transcript);
    out << R"({"type":"custom-title","customTitle":"Too old"})" << "\n";
    out << std::string(300000, 'x') << "\n";  // pushes it out of the tail
    out << R"({"type":"ai-title","aiTitle":"Older guess"})" << "\n";
    out << R"({"type":"ai-title","aiTitle":"Latest guess"})" << "\n";
  }
  json event = {{"hook_event_name", "Stop"}, {"transcript_path", transcript.string()}};
  rig.run({}, event.dump());
  rig.serveUntil([&] { return rig.received.size() >= 1u; });
  ASSERT_EQ(rig.received.size(), 1u);
  EXPECT_EQ(rig.received[0]["session_title"], "Latest guess");
}

// Opening a FIFO for reading normally blocks until somebody opens it for writing, which nobody
// does here. The relay must still end and deliver the event, only without a title.
TEST(Relay, AFifoTranscriptDoesNotHangTheAgent) {
  AnsweringRig rig;
  fs::path fifo = rig.home.path() / "t.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  json event = {{"hook_event_name", "Stop"}, {"transcript_path", fifo.string()}};
  auto started = std::chrono::steady_clock::now();
  rig.run({}, event.dump());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  rig.serveUntil([&] { return rig.received.size() >= 1u; });
  ASSERT_EQ(rig.received.size(), 1u);
  EXPECT_FALSE(rig.received[0].contains("session_title"));
}

// The chosen answer travels as an allow whose updatedInput repeats the original questions and adds
// the answers, so the tool runs with its question already answered.
TEST(Relay, QuestionModeAnswersInTheToolsOwnInput) {
  AnsweringRig rig;
  json ask = {{"hook_event_name", "PreToolUse"},
              {"tool_name", "AskUserQuestion"},
              {"tool_input", {{"questions", json::array({{{"question", "Which?"}, {"options", json::array({{{"label", "a"}}, {{"label", "b"}}})}}})}}}};
  rig.replies = {R"({"permissionDecision":"answer","answers":{"Which?":"b"}})"};
  json printed = outputOf(rig.run({"--ask"}, ask.dump()));
  EXPECT_EQ(printed, (json{{"hookSpecificOutput",
                            {{"hookEventName", "PreToolUse"},
                             {"permissionDecision", "allow"},
                             {"updatedInput", {{"questions", ask["tool_input"]["questions"]}, {"answers", {{"Which?", "b"}}}}}}}}));
  rig.serveUntil([&] { return rig.received.size() >= 1u; });
  ASSERT_EQ(rig.received.size(), 1u);
  // The request is marked with its kind on the way to the server, although the agent sent an
  // ordinary PreToolUse.
  EXPECT_EQ(rig.received[0]["olvane_kind"], "ask_user_question");
  // "ask" hands the question back: nothing is printed and the agent puts it to the user itself.
  rig.replies = {R"({"permissionDecision":"ask"})"};
  EXPECT_EQ(outputOf(rig.run({"--ask"}, ask.dump())), nullptr);
  // Another tool: no connection at all.
  rig.received.clear();
  // In this mode only AskUserQuestion is of interest, so any other tool must end before the server
  // hears of it.
  ask["tool_name"] = "Bash";
  EXPECT_EQ(outputOf(rig.run({"--ask"}, ask.dump())), nullptr);
  EXPECT_TRUE(rig.received.empty());
}

// Pemma closed: every mode ends at once in the agent's neutral answer.
TEST(Relay, AClosedPemmaNeverBlocksAnAgent) {
  RelayRig rig;  // relay files, no server
  struct Case {
    std::vector<std::string> args;
    std::string input;
    // Compared byte for byte, spaces included: Antigravity's answer has a space after the colon
    // when the input was readable, and none when the input was empty.
    std::string printed;
  } cases[] = {
      {{}, claudeBash.dump(), ""},
      {{"--agent", "copilot", "permissionRequest"}, claudeBash.dump(), "{\"permissionDecision\": \"ask\"}\n"},
      {{"--agent", "copilot", "preToolUse"}, "{}", "{}\n"},
      {{"--agent", "copilot", "preToolUse"}, "", "{}\n"},
      {{"--agent", "antigravity", "PreToolUse"}, R"({"tool_name":"run_command"})", "{\"decision\": \"ask\"}\n"},
      {{"--agent", "antigravity", "PreToolUse"}, "", "{\"decision\":\"ask\"}\n"},
      {{"--agent", "gemini", "AfterTool"}, "{}", "{}\n"},
      {{"--agent", "hermes"}, claudeBash.dump(), ""},
      {{"--ask"}, R"({"tool_name":"AskUserQuestion"})", ""},
      {{}, "[1,2]", ""},
      {{}, "{not json", ""},
      {{"--statusline"}, "", ""},
  };
  // The wrapper starts with #!/bin/sh, which may be dash on one system and bash on another, so
  // every case runs under both.
  for (const std::string shell : {"dash", "bash"}) {
    for (const Case& c : cases) {
      auto started = std::chrono::steady_clock::now();
      auto out = rig.runRelay(c.args, c.input, shell);
      EXPECT_EQ(out.exit_code, 0);
      EXPECT_EQ(out.out, c.printed) << shell << " " << c.args.size() << " " << c.input;
      // Far below any wait of the relay (0.3 s connects aside, 115 s and more).
      EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    }
  }
  // A socket file nobody listens on is the same as none.
  HookSocketServer(rig.socket(), {}, rig.queue.poster()).start();
  // The temporary server is already destroyed here, but its socket file stays, so the relay finds
  // a path that refuses the connection.
  EXPECT_TRUE(fs::exists(rig.socket()));
  EXPECT_EQ(rig.runRelay({"--agent", "copilot", "permissionRequest"}, "{}").out, "{\"permissionDecision\": \"ask\"}\n");
}

// The cases where the relay ends before loading anything (Pemma closed and
// the agent's answer is no output) and those where it goes on to its neutral
// answer, whether the socket file is gone or left behind by a Pemma that quit.
TEST(Relay, AClosedPemmaGivesEachAgentsNeutralAnswerWithItsSocketGoneOrLeftBehind) {
  RelayRig rig;
  // The command prints no newline of its own, yet the expected output ends in one, so the relay
  // has to add it.
  put(rig.folder / "statusline-previous.json", R"({"command":"printf 'previous line'","type":"command"})");
  const json ask = {{"hook_event_name", "PreToolUse"}, {"tool_name", "AskUserQuestion"},
                    {"tool_input", {{"questions", json::array({{{"question", "Which?"}}})}}}};
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string printed;
  } cases[] = {
      // Claude Code and the agents like it ask as usual: no output.
      {{}, claudeBash.dump(), ""},
      {{}, exitPlan.dump(), ""},
      {{}, R"({"hook_event_name":"Stop","session_id":"s"})", ""},
      {{}, "", ""},
      {{"--agent", "codex"}, claudeBash.dump(), ""},
      {{"--agent", "hermes"}, claudeBash.dump(), ""},
      {{"--agent", "opencode"}, R"({"hook_event_name":"SessionStart"})", ""},
      {{"--agent", "amp"}, R"({"hook_event_name":"PostToolUse"})", ""},
      {{"--ask"}, ask.dump(), ""},
      {{"--agent", "muse"}, claudeBash.dump(), ""},
      // The agents that always get an answer.
      {{"--agent", "muse", "PostToolUse"}, "{}", "{}\n"},
      {{"--agent", "copilot", "permissionRequest"}, claudeBash.dump(), "{\"permissionDecision\": \"ask\"}\n"},
      {{"--agent", "copilot", "postToolUse"}, "{}", "{}\n"},
      {{"--agent", "antigravity", "PreToolUse"}, R"({"tool_name":"run_command"})", "{\"decision\": \"ask\"}\n"},
      {{"--agent", "antigravity", "PostToolUse"}, "{}", "{}\n"},
      {{"--agent", "gemini", "BeforeTool"}, "{}", "{}\n"},
      // The user's previous status line still runs.
      {{"--statusline"}, "{}", "previous line\n"},
  };
  // The order matters: the first pass needs a folder without a socket file, and the second leaves
  // one there for good.
  for (const bool leftBehind : {false, true}) {
    if (leftBehind) {
      HookSocketServer(rig.socket(), {}, rig.queue.poster()).start();
      struct stat st {};
      ASSERT_EQ(::stat(rig.socket().c_str(), &st), 0);
      // Makes sure the second pass meets a real socket, not an ordinary file of that name.
      ASSERT_TRUE(S_ISSOCK(st.st_mode));
    } else {
      ASSERT_FALSE(fs::exists(rig.socket()));
    }
    for (const Case& c : cases) {
      auto out = rig.runRelay(c.args, c.input);
      EXPECT_EQ(out.exit_code, 0);
      EXPECT_EQ(out.err, "");
      EXPECT_EQ(out.out, c.printed) << leftBehind << " " << (c.args.empty() ? "" : c.args.back()) << " " << c.input;
    }
    // The input is read to its end even when the run ends at once, so the
    // agent's write never fails; 1 MiB is more than a pipe holds.
    const fs::path big = rig.home.path() / "big.json";
    // The padding alone is 1'048'576 characters, so cat can finish only if the relay goes on
    // reading.
    put(big, json({{"hook_event_name", "PermissionRequest"}, {"pad", std::string(1 << 20, 'x')}}).dump());
    platform::process::Command piped;
    // The outer shell is bash because PIPESTATUS is its own; the relay itself runs in dash. "_"
    // fills $0, which makes the big file $1 and the relay $2. Both states are read in one echo,
    // since the next command would overwrite them. Had the relay stopped reading, cat would die of
    // a broken pipe and the first number would not be 0.
    piped.argv = {"bash", "-c", R"(cat "$1" | dash "$2"; echo "${PIPESTATUS[0]} ${PIPESTATUS[1]}")", "_", big.string(),
                  rig.relay().string()};
    piped.timeout = 60s;
    // Removed so that a value in the environment of the test run cannot reach the relay.
    piped.env_unset = {"OLVANE_SOCKET"};
    auto out = platform::process::run(piped);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->out, "0 0\n") << leftBehind;
  }
}

// lk-hook.py runs from the code Python compiled into __pycache__ beside it;
// code older than the script or that cannot be read is compiled again, and
// Pemma's next start removes it.
TEST(Relay, RunsFromItsCompiledCodeAndCompilesAgainWhenThatIsStaleOrBroken) {
  if (!fs::exists("/usr/bin/python3")) FAIL() << "no /usr/bin/python3 (scripts/deps installs python3)";
  AnsweringRig rig;
  rig.replies = {R"({"permissionDecision":"allow"})"};
  // One interpreter for the relay and for the stand-in code below.
  fs::path bin = rig.home.path() / "bin";
  fs::create_directories(bin);
  // Compiled code carries the magic number of the Python that made it. If the relay ran a
  // different interpreter from the one that plants the code below, it would reject even the
  // "current" kind.
  fs::create_symlink("/usr/bin/python3", bin / "python3");
  const std::vector<std::pair<std::string, std::string>> path = {{"PATH", bin.string()}};
  const fs::path script = rig.folder / "lk-hook.py";
  const fs::path cacheFolder = rig.folder / "__pycache__";
  // The shell is given by its full path because the PATH for this run holds python3 alone.
  auto request = [&] { return rig.run({"--agent", "copilot", "PermissionRequest"}, claudeBash.dump(), "/bin/dash", path); };
  const std::string allowed = "{\"permissionDecision\": \"allow\"}\n";

  ASSERT_FALSE(fs::exists(cacheFolder));
  EXPECT_EQ(request().out, allowed);
  std::vector<fs::path> caches;
  for (const auto& entry : fs::directory_iterator(cacheFolder)) caches.push_back(entry.path());
  ASSERT_EQ(caches.size(), 1u);
  // Python puts its own tag into the name, so the path is found by listing the folder and not
  // built by hand.
  const fs::path cache = caches[0];
  EXPECT_EQ(cache.filename().string().rfind("lk-hook.", 0), 0u) << cache;
  EXPECT_EQ(cache.extension(), ".pyc");

  // Writes compiled stand-in code that prints {"from":"cache"}, under a
  // header that matches the script ("current"), names an older script
  // ("stale"), or followed by cut code ("broken"); "garbage" has no header.
  auto plant = [&](const std::string& kind) {
    platform::process::Command write;
    // The header is 16 bytes: the magic number, four zero bytes for code checked by time, then the
    // script's modification time and its size, four bytes each, little-endian. "stale" takes ten
    // seconds off the time, so it no longer matches. "broken" keeps a matching header and cuts the
    // code in half, so the fault shows only when the code is loaded.
    write.argv = {"/usr/bin/python3", "-I", "-S", "-c", R"PY(import importlib.util, marshal, os, sys
script, cache, kind = sys.argv[1:]
st = os.stat(script)
mtime = int(st.st_mtime) - (10 if kind == "stale" else 0)
header = importlib.util.MAGIC_NUMBER + bytes(4) + (mtime & 0xFFFFFFFF).to_bytes(4, "little") + (st.st_size & 0xFFFFFFFF).to_bytes(4, "little")
body = marshal.dumps(compile("print('{\"from\":\"cache\"}')", script, "exec"))
if kind == "broken":
    body = body[:len(body) // 2]
with open(cache, "wb") as f:
    f.write(b"not compiled code" if kind == "garbage" else header + body)
)PY",
                  script.string(), cache.string(), kind};
    auto out = platform::process::run(write);
    ASSERT_TRUE(out && out->ok()) << kind;
  };

  plant("current");
  const std::string planted = slurp(cache);
  EXPECT_EQ(request().out, "{\"from\":\"cache\"}\n") << "the compiled code is what runs";
  // Code that matches the script is used as it is and not written again.
  EXPECT_EQ(slurp(cache), planted);
  // Each kind is asked twice: the first run must answer properly in spite of the bad code and
  // replace it, the second must answer from the replacement.
  for (const std::string kind : {"stale", "broken", "garbage"}) {
    plant(kind);
    const std::string bad = slurp(cache);
    EXPECT_EQ(request().out, allowed) << kind;
    EXPECT_NE(slurp(cache), bad) << kind << ": compiled again";
    EXPECT_EQ(request().out, allowed) << kind << ": from the new code";
  }

  // Pemma's start removes the compiled code; the next run makes it again.
  plant("current");
  HookWire::installHookScript(rig.folder);
  EXPECT_FALSE(fs::exists(cacheFolder));
  EXPECT_EQ(request().out, allowed);
  EXPECT_TRUE(fs::exists(cache));
  // Only runs of the real script reach the server: one at the start, two for each of the three bad
  // kinds and one after installing, 1 + 6 + 1 = 8. The planted code only prints and adds none.
  rig.serveUntil([&] { return rig.received.size() >= 8u; });
  EXPECT_EQ(rig.received.size(), 8u);
}

// Here the shell wrapper has to answer alone, and its text has no space after the colon, unlike
// the answer that comes by way of Python.
TEST(Relay, WithoutPython3TheWrapperGivesTheNeutralAnswers) {
  RelayRig rig;
  fs::path bin = rig.home.path() / "bin";
  fs::create_directories(bin);
  // The whole PATH is these two tools, so there is no python3 for the wrapper to find.
  for (const char* tool : {"dirname", "uname"}) fs::create_symlink(*platform::process::find_program(tool), bin / tool);
  std::vector<std::pair<std::string, std::string>> path = {{"PATH", bin.string()}};
  EXPECT_EQ(rig.runRelay({"--agent", "copilot", "PermissionRequest"}, "{}", "/bin/dash", path).out,
            "{\"permissionDecision\":\"ask\"}\n");
  EXPECT_EQ(rig.runRelay({"--agent", "copilot", "Stop"}, "{}", "/bin/dash", path).out, "{}\n");
  EXPECT_EQ(rig.runRelay({"--agent", "antigravity", "PreToolUse"}, "{}", "/bin/bash", path).out,
            "{\"decision\":\"ask\"}\n");
  // Claude Code's neutral answer is silence, so even without Python nothing may be printed for it.
  EXPECT_EQ(rig.runRelay({}, "{}", "/bin/dash", path).out, "");
}

// The wrapper runs on every tool call: it finds its folder and python3
// without starting any other program, whichever way it is called.
TEST(Relay, TheWrapperNeedsNoProgramButPython3) {
  AnsweringRig rig;
  rig.replies = {R"({"permissionDecision":"allow"})"};
  fs::path bin = rig.home.path() / "bin";
  fs::create_directories(bin);
  // The system's interpreter itself: a python3 on the PATH may be a shim that starts other programs.
  if (!fs::exists("/usr/bin/python3")) FAIL() << "no /usr/bin/python3 (scripts/deps installs python3)";
  // With python3 alone on the PATH, a call to dirname or any other tool would fail with an error
  // message, and outputOf accepts no error output.
  fs::create_symlink("/usr/bin/python3", bin / "python3");
  std::vector<std::pair<std::string, std::string>> path = {{"PATH", bin.string()}};
  for (const std::string shell : {"/bin/dash", "/bin/bash"}) {
    EXPECT_EQ(outputOf(rig.run({"--agent", "copilot", "PermissionRequest"}, claudeBash.dump(), shell, path)),
              json({{"permissionDecision", "allow"}}))
        << shell;
    EXPECT_EQ(outputOf(rig.run({"--agent", "gemini", "AfterTool"}, "{}", shell, path)), json::object()) << shell;
  }
  rig.serveUntil([&] { return rig.received.size() >= 4u; });
  ASSERT_EQ(rig.received.size(), 4u);
  // Two shells with two calls each make four; the last is Gemini's AfterTool, which must arrive as
  // PostToolUse.
  EXPECT_EQ(rig.received[3]["hook_event_name"], "PostToolUse");

  // Called by a bare name from its own folder, with Pemma closed: Gemini's
  // answer comes from lk-hook.py beside it (the wrapper alone prints nothing).
  rig.stopServer();
  platform::process::Command command;
  // Called like this, $0 has no slash in it, so the wrapper cannot cut its folder out of its own
  // path and must fall back on the current one.
  command.argv = {"/bin/dash", "lk-hook", "--agent", "gemini", "AfterTool"};
  command.stdin_data = "{}";
  command.cwd = rig.folder;
  command.env_set = path;
  command.env_unset = {"OLVANE_SOCKET"};
  command.timeout = 60s;
  auto out = platform::process::run(command);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->out, "{}\n");
  EXPECT_EQ(out->err, "");
}

TEST(Relay, IgnoresAListenerOfAnotherUser) {
  // Only root may start a process under another user's id, so elsewhere the test is skipped.
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run the relay as another user";
  AnsweringRig rig;
  rig.replies = {R"({"permissionDecision":"allow"})"};
  ::chmod(rig.home.path().c_str(), 0755);
  ::chmod(rig.folder.c_str(), 0755);
  ::chmod(rig.socket().c_str(), 0777);
  // The relay runs as nobody; the listener is root's.
  platform::process::Command command;
  // The folders and the socket were opened to everyone above, so file permissions do not keep this
  // user out. The refusal has to come from the relay noticing whose listener it is.
  command.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "dash", rig.relay().string(),
                  "--agent", "copilot", "PermissionRequest"};
  command.stdin_data = claudeBash.dump();
  command.timeout = 20s;
  command.cwd = "/";
  auto out = platform::process::run(command);
  ASSERT_TRUE(out) << out.error().text();
  // The rig would have answered "allow"; the neutral answer shows that its reply was not taken.
  EXPECT_EQ(out->out, "{\"permissionDecision\": \"ask\"}\n");
  rig.queue.drain();
}

// Both the content and the permissions are spoiled first, because installing has to restore them
// over existing files and not only create new ones.
TEST(Relay, FilesAreRewrittenPrivateAtEveryStart) {
  RelayRig rig;
  { std::ofstream(rig.relay()) << "changed by someone"; }
  ::chmod(rig.folder.c_str(), 0755);
  HookWire::installHookScript(rig.folder);
  struct stat st {};
  ::stat(rig.folder.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::stat(rig.relay().c_str(), &st);
  // The wrapper must be executable; the folder's 0700 is what keeps other users away from it.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  std::ifstream in(rig.relay());
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "#!/bin/sh");
  // The folder holds just lk-hook and lk-hook.py afterwards. Installing another file, or leaving a
  // temporary one behind, changes this count.
  EXPECT_EQ(std::distance(fs::directory_iterator(rig.folder), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace pemma::test
