// The metrics panel's connectors, commands and subagents lanes and cards:
// who is asked, how the answers are filed (never one read for another
// session), the cards' rows, and whole Workspace frames in which a Claude
// Code session's files in a temporary home and a stand-in claude on the PATH
// fill the three cards, drawn open.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <tarnwick_app/workspace/panels/block_body.hpp>
#include <tarnwick_app/workspace/panels/tool_cards.hpp>
#include <tarnwick_app/workspace/panels/tool_lanes.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/metrics/claude.hpp>

#include "metrics_frames.hpp"
#include "absent_print.hpp"

namespace tarnwick::app::frame_test {
namespace {

namespace pd = panel_data;
namespace cmds = tarnwick_core::metrics::commands;
namespace sub = tarnwick_core::metrics::subagents;
using panel_blocks::Block;
using panel_summary::Tone;
using tarnwick_core::model::Agent;

// Keeps just the text of each row, so a whole card can be compared with a plain list; tone and
// detail are checked apart.
std::vector<std::string> texts(const std::vector<block_body::Row>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.text);
  return out;
}

// Builds a session with the fixed ID s1, so a test that needs several must rename the others. A
// conversation of nullopt stands for an agent whose own ID is not known yet, and a default Remote
// is enough to make the session remote.
tarnwick_core::model::Session session(Agent agent, std::optional<std::string> conversation, bool remote = false) {
  tarnwick_core::model::Session s;
  s.id = "s1";
  s.cwd = "/work/tree";
  s.agent = agent;
  s.agent_session_id = std::move(conversation);
  if (remote) s.remote = tarnwick_core::model::Remote{};
  return s;
}

// The paths are made up and not created, so the answers rest on the session's fields and on the
// environment passed in.
TEST(ToolLanes, WhoIsAsked) {
  tarnwick_core::session::SessionEnv env;
  env.claude_projects = "/h/.claude/projects";
  env.codex_sessions = "/h/.codex/sessions";
  const std::optional<fs::path> home = fs::path("/h");
  // The connectors need no conversation ID, since they depend on the home and the working folder.
  // Another agent, a missing home or a remote session each mean that nothing is asked.
  EXPECT_EQ(mcp_lane::request_for(session(Agent::ClaudeCode, std::nullopt), home), (mcp_lane::Request{"s1", "/h", "/work/tree"}));
  EXPECT_FALSE(mcp_lane::request_for(session(Agent::Codex, "c"), home));
  EXPECT_FALSE(mcp_lane::request_for(session(Agent::ClaudeCode, "c"), std::nullopt));
  EXPECT_FALSE(mcp_lane::request_for(session(Agent::ClaudeCode, "c", true), home));
  // Commands are read from a conversation's own files, so without its ID there is nothing to look
  // for, even for Claude Code.
  EXPECT_FALSE(shell_lane::request_for(session(Agent::ClaudeCode, std::nullopt), env, home));
  EXPECT_FALSE(shell_lane::request_for(session(Agent::Shell, "c"), env, home));
  const auto codex = shell_lane::request_for(session(Agent::Codex, "c"), env, home);
  ASSERT_TRUE(codex);
  // The agent picks the root: a Codex session is looked up in the Codex folder and not among the
  // Claude projects.
  EXPECT_EQ(codex->files.root, "/h/.codex/sessions");
  std::vector<tarnwick_core::model::Session> all{session(Agent::ClaudeCode, "c"), session(Agent::Shell, std::nullopt),
                                                  session(Agent::Codex, std::nullopt)};
  all[1].id = "s2";
  all[2].id = "s3";
  const fleet_lane::Request fleet = fleet_lane::request_for("s1", all, env);
  // The fleet request keeps an entry for each session. One that cannot be read carries its reason
  // in place of a request, so the panel can say why instead of leaving the session out.
  ASSERT_EQ(fleet.sessions.size(), 3u);
  EXPECT_TRUE(fleet.sessions[0].second);
  EXPECT_EQ(fleet.sessions[1].second.error(), (pd::Absent{"a terminal has no agent metrics", {}}));
  EXPECT_EQ(fleet.sessions[2].second.error(),
            (pd::Absent{"no agent session ID", "The session has not saved the ID that the agent assigns yet."}));
  // The missing id is told before the unsupported agent.
  all = {session(Agent::Gemini, std::nullopt), session(Agent::Gemini, "g")};
  all[1].id = "s2";
  const fleet_lane::Request others = fleet_lane::request_for("s1", all, env);
  EXPECT_EQ(others.sessions[0].second.error().reason, "no agent session ID");
  EXPECT_EQ(others.sessions[1].second.error().reason, "tarnwick does not read metrics for this agent");
}

TEST(ToolLanes, CommandsAsThePanelShowsThem) {
  struct Case {
    cmds::CommandStatus status;
    std::string state;
    bool running, failed;
  };
  // What counts as failed is not simply "did not end well": an interrupted command is no failure,
  // but a missing output file is. An exit code counts as failed when it is not 0, and a command
  // that is done without a code does not.
  const std::vector<Case> cases = {
      {{cmds::StatusKind::Running}, "running", true, false},
      {{cmds::StatusKind::Exited, 0}, "exit 0", false, false},
      {{cmds::StatusKind::Exited, 2}, "exit 2", false, true},
      {{cmds::StatusKind::Done}, "done", false, false},
      {{cmds::StatusKind::Interrupted}, "interrupted", false, false},
      {{cmds::StatusKind::Failed}, "failed", false, true},
      {{cmds::StatusKind::NoOutput}, "output file gone", false, true},
  };
  for (const Case& c : cases) {
    const pd::Command got = shell_lane::command_of({.id = "i", .command = "make", .status = c.status});
    EXPECT_EQ(got.state, c.state);
    EXPECT_EQ(got.running, c.running) << c.state;
    EXPECT_EQ(got.failed, c.failed) << c.state;
  }
}

TEST(ToolLanes, AnswersAreFiledOnlyForTheirSession) {
  pd::Readings r;
  // The second argument is the session on show and the answer names the one it was read for. When
  // they differ, the call gives false and leaves the readings as they were, so a late answer
  // cannot land on a session selected meanwhile.
  EXPECT_FALSE(mcp_lane::apply(r, "s2", {"s1", std::vector<std::string>{"a"}, std::vector<pd::Connector>{}}));
  EXPECT_FALSE(r.connectors);
  // A failed half does not reject the answer: the error for the configured names is filed next to
  // the live list, and each can be shown on its own.
  EXPECT_TRUE(mcp_lane::apply(r, "s1", {"s1", std::unexpected(pd::Absent{"bad", {}}), std::vector<pd::Connector>{}}));
  ASSERT_TRUE(r.connectors);
  EXPECT_FALSE(r.connectors->configured);
  // A listing is the commands plus the number of entries skipped, here 4, which is filed in a
  // field of its own.
  const shell_lane::Reply shell{"s1", cmds::CommandListing{{{.id = "i", .command = "ls"}}, 4}};
  EXPECT_FALSE(shell_lane::apply(r, "s2", shell));
  EXPECT_FALSE(r.commands);
  EXPECT_TRUE(shell_lane::apply(r, "s1", shell));
  ASSERT_TRUE(r.commands && *r.commands);
  EXPECT_EQ((*r.commands)->size(), 1u);
  EXPECT_EQ(r.commands_skipped, 4u);
  fleet_lane::Listings listings;
  listings.emplace("s1", sub::SubagentListing{{{.id = "a", .kind = "Explore", .state = sub::SubagentState::Working}}, 2});
  listings.emplace("s9", std::unexpected(pd::Absent{"gone", {}}));
  // Although the answer covers several sessions, it is still filed just for the one that asked.
  EXPECT_FALSE(fleet_lane::apply(r, "s2", {"s1", listings}));
  EXPECT_TRUE(fleet_lane::apply(r, "s1", {"s1", listings}));
  ASSERT_TRUE(r.subagents);
  EXPECT_TRUE(r.subagents->at("s1")->at(0).working);
  // An error for one session is kept under its ID and does not spoil the entry of s1.
  EXPECT_FALSE(r.subagents->at("s9"));
  EXPECT_EQ(r.subagents_skipped.at("s1"), 2u);
}

// At most two units are shown, and the rest is cut off without rounding: 2 h 5 min 9 s loses its
// seconds, and 3 days 23 h 59 min stays 3d 23h instead of becoming 4d. Negative spans, which clock
// differences can give, count as 0.
TEST(ToolCards, Durations) {
  EXPECT_EQ(tool_cards::duration_text(0), "0s");
  EXPECT_EQ(tool_cards::duration_text(-5), "0s");
  EXPECT_EQ(tool_cards::duration_text(59), "59s");
  EXPECT_EQ(tool_cards::duration_text(75), "1m 15s");
  EXPECT_EQ(tool_cards::duration_text(3599), "59m 59s");
  EXPECT_EQ(tool_cards::duration_text(2 * 3600 + 5 * 60 + 9), "2h 5m");
  EXPECT_EQ(tool_cards::duration_text(3 * 86400 + 23 * 3600 + 59 * 60), "3d 23h");
}

TEST(ToolCards, SubagentRows) {
  // The time is taken once and passed in, so the durations in the expected rows are exact.
  const auto now = std::chrono::system_clock::now();
  pd::SummaryInput in{.agent = Agent::ClaudeCode, .session_id = "s1"};
  in.fleet = {{"s1", "Mine"}, {"s2", "Other"}};
  // No agent id yet: the note, then the fleet.
  EXPECT_EQ(texts(tool_cards::subagent_rows(in, "", now)),
            (std::vector<std::string>{"This session", "No data yet: the session does not have the agent ID yet.",
                                      "All sessions", "Mine", "Checking…", "Other", "Checking…"}));
  in.agent_id_known = true;
  // Row 0 is the heading. Once the agent ID is known, a missing reading means that the answer is
  // still on its way.
  EXPECT_EQ(texts(tool_cards::subagent_rows(in, "", now))[1], "loading…");
  // Each gap has its own fallback: no name and no kind give "no type", a missing model gives "no
  // value in the file", and of the description just the first line that is not blank is shown.
  // Still working, its time runs from created to now, 75 s or 1m 15s.
  pd::Subagent working{.name = "", .kind = "", .description = "\n  \nThird line\nmore", .detail = "Reading a.cpp",
                       .working = true, .created = now - std::chrono::seconds(75)};
  // A finished subagent is timed from created to modified. Here that is 9 s backwards, so the row
  // says 0s.
  pd::Subagent done{.name = "Plan", .kind = "Plan", .model = "opus", .created = now, .modified = now - std::chrono::seconds(9),
                    .finished = true};
  in.readings.subagents = pd::SubagentReports{{"s1", std::vector{working, done}}, {"s2", std::vector{working}}};
  in.readings.subagents_skipped = {{"s1", 3}};
  // The fleet rows still say "Checking…" although s2 has a report: subagent reports alone do not
  // settle a session's state.
  EXPECT_EQ(texts(tool_cards::subagent_rows(in, "", now)),
            (std::vector<std::string>{"This session", "no type", "Third line", "Now: Reading a.cpp", "no value in the file",
                                      "1m 15s", "working", "Plan", "opus", "0s", "finished", "3 skipped", "All sessions",
                                      "Mine", "Checking…", "Other", "Checking…"}));
  // Blank filters keep everything; a filter on the model keeps that subagent and no session name.
  EXPECT_EQ(tool_cards::subagent_rows(in, "   ", now).size(), 17u);
  // The match ignores case. Headings and the skipped count are not filtered, so the card still
  // tells that entries are missing.
  EXPECT_EQ(texts(tool_cards::subagent_rows(in, "OPUS", now)),
            (std::vector<std::string>{"This session", "Plan", "opus", "0s", "finished", "3 skipped", "All sessions"}));
  in.readings.subagents = pd::SubagentReports{{"s1", std::vector<pd::Subagent>{}}};
  // An empty list is an answer and gets its own sentence, unlike a reading that has not come.
  EXPECT_EQ(texts(tool_cards::subagent_rows(in, "", now))[1], "This session launched no subagents.");
}

TEST(ToolCards, CommandAndConnectorRows) {
  pd::SummaryInput in{.agent = Agent::Codex, .session_id = "s1"};
  EXPECT_EQ(texts(tool_cards::command_rows(in, "")),
            (std::vector<std::string>{"Codex shows each command when it finishes.", "loading…"}));
  in.readings.commands = std::vector<pd::Command>{};
  EXPECT_EQ(texts(tool_cards::command_rows(in, ""))[1], "This session ran no commands.");
  in.agent = Agent::ClaudeCode;
  in.readings.commands = std::vector<pd::Command>{
      {.command = "make", .subagent = "Scout", .output = "a\n\nb\nc\nd\n", .state = "exit 2", .failed = true, .truncated = true}};
  // The output has four lines that are not blank, and the last three are shown. The ellipsis
  // stands for what is left out before them, here the line a.
  const auto rows = tool_cards::command_rows(in, "");
  EXPECT_EQ(texts(rows), (std::vector<std::string>{"make", "…", "b", "c", "d"}));
  EXPECT_EQ(rows[0].tone, Tone::Bad);
  EXPECT_EQ(rows[0].detail, "exit 2 · Scout");
  // The filter also looks at the subagent's name, and a match keeps the command together with its
  // output lines, hence five rows.
  EXPECT_TRUE(tool_cards::command_rows(in, "scout").size() == 5u);
  EXPECT_TRUE(tool_cards::command_rows(in, "nothing").empty());
  // Connectors: one row for a failure both parts share, the note when nothing is configured.
  in.readings.connectors = pd::ConnectorReading{std::unexpected(pd::Absent{"x", {}}), std::unexpected(pd::Absent{"x", {}})};
  EXPECT_EQ(texts(tool_cards::connector_rows(in, "")), std::vector<std::string>{"x"});
  in.readings.connectors = pd::ConnectorReading{std::vector<std::string>{}, std::vector<pd::Connector>{}};
  EXPECT_EQ(texts(tool_cards::connector_rows(in, "")), std::vector<std::string>{"This session has no configured connectors."});
  in.readings.connectors = pd::ConnectorReading{std::unexpected(pd::Absent{"bad json", {}}), std::vector<pd::Connector>{{.name = "db"}}};
  EXPECT_EQ(texts(tool_cards::connector_rows(in, "")), (std::vector<std::string>{"bad json", "db"}));
  // A filter removes connectors but not a failure row, so a search cannot hide that the settings
  // were unreadable.
  EXPECT_EQ(texts(tool_cards::connector_rows(in, "zzz")), std::vector<std::string>{"bad json"});
  in.agent = Agent::Shell;
  // The readings from the step before are still set, yet just the reason is shown: the agent is
  // checked before the readings.
  EXPECT_EQ(texts(tool_cards::connector_rows(in, "")), std::vector<std::string>{"a terminal has no agent metrics"});
  in.agent = Agent::Gemini;
  EXPECT_EQ(texts(tool_cards::connector_rows(in, "")),
            std::vector<std::string>{"tarnwick does not read metrics for this agent"});
}

// Session A is a Claude Code session with a transcript holding one Bash
// call, a subagent at work, a configured server and a stand-in claude that
// lists two servers.
class ToolLaneFrames : public MetricsFrames {
 protected:
  // The base class creates the workspace and the temporary folder, so it must run first. The files
  // have to be in place before the first frame, which may already ask the lanes.
  void SetUp() override {
    MetricsFrames::SetUp();
    const fs::path home = tmp_.path() / "home";
    for (auto& s : ws_->store.state.sessions) {
      s.agent = Agent::ClaudeCode;
      // The first letter of the session's ID makes the conversation, so A gets conv-a and B gets
      // conv-b. Files are written for conv-a alone.
      s.agent_session_id = std::string("conv-") + s.id[0];
    }
    const auto* a = ws_->store.session(A);
    ASSERT_NE(a, nullptr);
    const fs::path projects = home / ".claude" / "projects";
    // The path comes from the program's own function, so the test does not repeat its rule for
    // naming a project folder.
    const fs::path transcript = tarnwick_core::metrics::claude::transcript_path_in(projects, a->cwd, "conv-a");
    // The second line answers the call of the first through the same ID, t1, so the command counts
    // as ended. It holds output but no exit code, which is why the state later reads "done".
    write(transcript,
          R"({"type":"assistant","timestamp":"2025-01-01T00:00:00Z","message":{"content":[{"type":"tool_use","name":"Bash","id":"t1","input":{"command":"make test","description":"Run the tests"}}]}})"
          "\n"
          R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1"}]},"toolUseResult":{"stdout":"all passed"}})"
          "\n");
    // The subagent's files lie in a folder named after the conversation, next to the transcript.
    // The meta file gives its kind and model, and the other its activity: the call u1 has no
    // result, so the subagent is still working.
    const fs::path agents = transcript.parent_path() / "conv-a" / "subagents";
    write(agents / "agent-x1.meta.json", R"({"agentType":"Explore","description":"Map the code","model":"haiku"})");
    write(agents / "agent-x1.jsonl",
          R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"u1","name":"Grep","input":{"description":"Search for main"}}]}})"
          "\n");
    // The folder is one Claude Code trusts: only there is its server list asked for.
    write(home / ".claude.json", R"({"mcpServers":{"calendar":{}},"projects":{")" + tmp_.path().string() +
                                     R"(":{"hasTrustDialogAccepted":true}}})");
    const fs::path bin = tmp_.path() / "bin";
    calls_ = tmp_.path() / "claude-calls";
    // The script notes its folder and arguments before it answers, so a test can count the runs
    // and see where each took place.
    write(bin / "claude", "#!/bin/sh\necho \"$PWD $*\" >> '" + calls_.string() +
                              "'\necho 'mail: x - ✘ Failed — 401'\necho 'docs: y - ✔ Connected'\n");
    // Without the execute permission the search along the PATH would pass over the script.
    fs::permissions(bin / "claude", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    // Placed in front, the script is found before a real claude, and the rest of the PATH stays
    // for other programs. It is changed for the whole process, so TearDown puts it back.
    setenv("PATH", (bin.string() + ":" + saved_path_).c_str(), 1);
    ws_->blocks.collapsed.clear();  // every card open
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    MetricsFrames::TearDown();
  }
  // Each run of the stand-in claude: its working folder and arguments.
  std::vector<std::string> calls() const {
    // Before the first run the file does not exist; the stream then yields no line and the result
    // is empty.
    std::ifstream in(calls_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::string saved_path_;
  fs::path calls_;
};

TEST_F(ToolLaneFrames, TheThreeCardsFillFromTheirLanes) {
  // A reference into the workspace, so the values change with each frame that files an answer.
  const pd::Readings& r = ws_->panel_readings;
  // The lanes answer independently and in no fixed order, so all three are awaited before the
  // details are checked.
  ASSERT_TRUE(frames_until([&] { return r.commands && r.subagents && r.connectors; }));
  ASSERT_TRUE(*r.commands) << r.commands->error();
  ASSERT_EQ((*r.commands)->size(), 1u);
  EXPECT_EQ((*r.commands)->at(0).command, "make test");
  EXPECT_EQ((*r.commands)->at(0).output, "all passed");
  EXPECT_EQ((*r.commands)->at(0).state, "done");
  ASSERT_TRUE(r.subagents->at(A)) << r.subagents->at(A).error();
  const auto& mine = *r.subagents->at(A);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].kind, "Explore");
  EXPECT_TRUE(mine[0].working);
  EXPECT_EQ(mine[0].detail, "Search for main");
  ASSERT_TRUE(r.subagents->at(B));  // B's agent has no files: no subagents
  EXPECT_TRUE(r.subagents->at(B)->empty());
  ASSERT_TRUE(r.connectors->configured) << r.connectors->configured.error();
  EXPECT_EQ(*r.connectors->configured, std::vector<std::string>{"calendar"});
  ASSERT_TRUE(r.connectors->live) << r.connectors->live.error();
  // Both listed servers count, including the one that failed to connect.
  EXPECT_EQ(r.connectors->live->size(), 2u);
  // The open cards are drawn from these readings in the next frames.
  for (int i = 0; i < 3; ++i) frame();
  pd::SummaryInput in{.agent = Agent::ClaudeCode, .session_id = A, .agent_id_known = true, .readings = r};
  // The servers that claude listed come first, then calendar, which is known just from the
  // settings file.
  EXPECT_EQ(texts(block_body::rows(Block::Connectors, in, "")), (std::vector<std::string>{"mail", "docs", "calendar"}));
  EXPECT_EQ(calls(), std::vector<std::string>{tmp_.path().string() + " mcp list"}) << "run once, in the session's folder";
  // Another session starts from nothing: A's answers are not shown for it,
  // but the connectors of the folder both work in come from the cache at
  // once, without running claude again.
  const auto connectors = r.connectors;
  // Kept as copies, since the reference r follows the workspace and would otherwise be compared
  // with itself after the switch.
  const auto asked = ws_->panel_mcp.last_request;
  ws_->selected_id = B;
  frame();
  // A single frame after the switch is enough to drop A's commands, before an answer for B can be
  // expected.
  EXPECT_FALSE(r.commands);
  EXPECT_EQ(r.connectors, connectors);
  EXPECT_EQ(ws_->panel_mcp.last_request, asked) << "due again when the cached reading is 120 s old";
  EXPECT_FALSE(ws_->panel_mcp.pending);
  ASSERT_TRUE(frames_until([&] { return r.commands.has_value(); }));
  // The outer optional tells that an answer came and the inner value whether it was readable. B
  // has no transcript, which is an error here, while the missing subagent files gave an empty list
  // above.
  ASSERT_FALSE(*r.commands);
  EXPECT_NE(r.commands->error().detail.value_or("").find("conv-b.jsonl"), std::string::npos) << r.commands->error();
  EXPECT_EQ(calls().size(), 1u);
}

TEST_F(ToolLaneFrames, TheConnectorsAreAskedAgainAtTheirAgeAndLongerWhileFolded) {
  const pd::Readings& r = ws_->panel_readings;
  // Waits until no run is under way as well, so the count of calls cannot change by itself
  // afterwards.
  ASSERT_TRUE(frames_until([&] { return r.connectors && !ws_->panel_mcp.pending; }));
  ASSERT_EQ(calls().size(), 1u);
  // The argument moves the frames' clock ahead, so two minutes pass without real waiting.
  frame(std::chrono::seconds(119));
  EXPECT_EQ(calls().size(), 1u) << "not before the list is 120 s old";
  // Steps of one second carry the clock over the limit without jumping far past it, and the run is
  // awaited to its end.
  ASSERT_TRUE(frames_until([&] { return calls().size() == 2u && !ws_->panel_mcp.pending; }, std::chrono::seconds(1)));
  // Folded: 600 s.
  ws_->blocks.collapsed.push_back(Block::Connectors);
  // Together 590 s, well past the limit for an open card but short of the one for a folded card;
  // the steps below then cross it.
  frame(std::chrono::seconds(300));
  frame(std::chrono::seconds(290));
  EXPECT_EQ(calls().size(), 2u);
  ASSERT_TRUE(frames_until([&] { return calls().size() == 3u; }, std::chrono::seconds(1)));
}

TEST_F(ToolLaneFrames, TheConnectorsLaneAsksOnlyForClaudeCodeInAFolderItTrusts) {
  const pd::Readings& r = ws_->panel_readings;
  // A Codex session: never asked.
  for (auto& s : ws_->store.state.sessions) s.agent = Agent::Codex;
  // Five frames of 200 s make 1000 s, more than either age limit, so the silence comes from the
  // agent and not from waiting.
  for (int i = 0; i < 5; ++i) frame(std::chrono::seconds(200));
  EXPECT_FALSE(ws_->panel_mcp.last_request);
  EXPECT_FALSE(r.connectors);
  // A folder Claude Code does not trust: the configured names, and no claude run.
  for (auto& s : ws_->store.state.sessions) s.agent = Agent::ClaudeCode;
  // Replaces the file from SetUp: the same server is configured, but the trusted folder is now
  // another one.
  write(tmp_.path() / "home" / ".claude.json", R"({"mcpServers":{"calendar":{}},"projects":{"/elsewhere":{"hasTrustDialogAccepted":true}}})");
  ASSERT_TRUE(frames_until([&] { return r.connectors.has_value(); }));
  ASSERT_TRUE(r.connectors->configured);
  EXPECT_EQ(*r.connectors->configured, std::vector<std::string>{"calendar"});
  // The two halves part ways: the names are read from the file without running anything, while the
  // live list holds the reason why claude was not started.
  ASSERT_FALSE(r.connectors->live);
  EXPECT_EQ(r.connectors->live.error(),
            (pd::Absent{"folder not trusted", "Tarnwick runs claude mcp list only in folders that Claude Code trusts."}));
  EXPECT_TRUE(calls().empty());
}

TEST_F(ToolLaneFrames, WithoutHomeTheConnectorsSaySoWithoutAsking) {
  const char* home = std::getenv("HOME");
  const std::string saved = home ? home : "";
  // Empty and not unset, which is the case the message names. It is put back right after the
  // frame, before a failed ASSERT could leave the test with the wrong value.
  setenv("HOME", "", 1);
  frame();
  setenv("HOME", saved.c_str(), 1);
  const pd::Readings& r = ws_->panel_readings;
  // The answer is there after one frame and nothing is pending, so it was filed at once and not by
  // a background run.
  ASSERT_TRUE(r.connectors);
  const pd::Absent no_home{"no $HOME", "The HOME variable is empty."};
  // Both halves hold the same error, which the card shows as a single row.
  EXPECT_EQ(r.connectors->configured, std::unexpected(no_home));
  EXPECT_EQ(r.connectors->live, std::unexpected(no_home));
  EXPECT_FALSE(ws_->panel_mcp.pending);
  EXPECT_TRUE(ws_->panel_mcp.last_request) << "asked again at the lane's age";
}

}  // namespace
}  // namespace tarnwick::app::frame_test
