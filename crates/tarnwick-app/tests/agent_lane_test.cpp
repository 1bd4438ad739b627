// The metrics panel's agent lane: which sessions it asks about, what it reads
// of a real Claude Code transcript and a Codex rollout (read again only when
// the file changed), how the frame files an answer (never one read for
// another session; git_lane_test switches sessions in whole frames), and
// whole Workspace frames in which the Context card fills from the lane's
// thread.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <tarnwick_app/workspace/panels/agent_lane.hpp>
#include <tarnwick_app/workspace/panels/block_body.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/metrics/claude.hpp>

#include "metrics_frames.hpp"
#include "absent_print.hpp"

namespace tarnwick::app::frame_test {
namespace {

namespace pd = panel_data;

// Builds one transcript line for an assistant message that makes one MCP tool call. The input
// count also ends up in the tool call's id, so calls with different counts have different ids: 100
// gives "t100". The closing newline lets a second call be appended as a line of its own.
std::string claude_call(const std::string& model, int input) {
  return R"({"type":"assistant","message":{"model":")" + model + R"(","usage":{"input_tokens":)" + std::to_string(input) +
         R"(},"content":[{"type":"tool_use","id":"t)" + std::to_string(input) +
         R"(","name":"mcp__docs__search"}]}})" "\n";
}

// Only the two folders the lane looks in are set, laid out below the given home as the agents lay
// them out.
tarnwick_core::session::SessionEnv env_in(const fs::path& home) {
  return {.codex_sessions = home / ".codex" / "sessions", .claude_projects = home / ".claude" / "projects"};
}

TEST(AgentLane, OnlyClaudeCodeAndCodexSessionsWithAConversationAreAsked) {
  const auto env = env_in("/h");
  Session s;
  s.id = "s1";
  s.cwd = "/work/tree";
  // The session has a working folder but no conversation id yet, so there is nothing to look up.
  EXPECT_EQ(agent_lane::request_for(s, env), std::nullopt) << "no conversation yet";
  s.agent_session_id = "c1";
  EXPECT_EQ(agent_lane::request_for(s, env),
            (agent_lane::Request{"s1", Agent::ClaudeCode,
                                 tarnwick_core::metrics::claude::transcript_path_in(env.claude_projects, s.cwd, "c1"), "c1"}));
  // A Claude Code request names the transcript file itself, worked out from the working folder and
  // conversation id. A Codex request carries only the sessions folder, and the reader has to
  // search it for the id.
  s.agent = Agent::Codex;
  EXPECT_EQ(agent_lane::request_for(s, env), (agent_lane::Request{"s1", Agent::Codex, env.codex_sessions, "c1"}));
  for (Agent other : {Agent::Shell, Agent::Cursor, Agent::Gemini, Agent::OpenCode, Agent::Grok, Agent::Antigravity,
                      Agent::Custom}) {
    s.agent = other;
    EXPECT_EQ(agent_lane::request_for(s, env), std::nullopt) << int(other);
  }
}

TEST(AgentLane, ReadsAClaudeTranscriptAgainOnlyWhenItChanged) {
  tw_test::TempHome tmp;
  const fs::path file = tmp.path() / "t.jsonl";
  write(file, claude_call("opus", 100));
  // One reader serves the whole test, because the summary it keeps between reads is part of what
  // is tested.
  agent_lane::Reader reader;
  const agent_lane::Request request{"s1", Agent::ClaudeCode, file, "c1"};
  auto reply = reader.read(request);
  EXPECT_EQ(reply.session_id, "s1");
  ASSERT_TRUE(reply.agent) << reply.agent.error();
  EXPECT_EQ(reply.agent->model, "opus");
  EXPECT_EQ(reply.agent->context_tokens, 100u);
  // The tool name "mcp__docs__search" is split at the double underscores into server "docs" and
  // tool "search", used once.
  EXPECT_EQ(reply.agent->mcp, (std::vector<pd::McpUse>{{"docs", "search", 1}}));
  EXPECT_TRUE(reply.agent->skills_known);
  EXPECT_FALSE(reply.agent->skills_read) << "Claude Code's skills are invoked, not read";
  // The same bytes again: the summary kept is given.
  EXPECT_EQ(reader.read(request), reply);
  // A grown transcript is read again.
  std::ofstream(file, std::ios::app) << claude_call("sonnet", 4000);
  // The request is unchanged; only the file has grown. The newest call's values replace the
  // earlier ones, so the context is 4000 tokens and not the sum of 4100.
  reply = reader.read(request);
  ASSERT_TRUE(reply.agent);
  EXPECT_EQ(reply.agent->model, "sonnet");
  EXPECT_EQ(reply.agent->context_tokens, 4000u);
  // A removed one is a failure with its path.
  fs::remove(file);
  // A kept summary must not hide that the file is gone.
  reply = reader.read(request);
  ASSERT_FALSE(reply.agent);
  EXPECT_EQ(reply.agent.error().reason, "file not found");
  EXPECT_NE(reply.agent.error().detail.value_or("").find(file.string()), std::string::npos) << reply.agent.error();
}

TEST(AgentLane, FindsACodexRolloutAndFollowsItWhenItMoves) {
  tw_test::TempHome tmp;
  const fs::path root = tmp.path() / "sessions";
  agent_lane::Reader reader;
  const agent_lane::Request request{"s1", Agent::Codex, root, "c9"};
  auto reply = reader.read(request);
  ASSERT_FALSE(reply.agent);
  // With no file to name, the detail gives the pattern that was searched for, ending in the
  // conversation id.
  EXPECT_NE(reply.agent.error().detail.value_or("").find("rollout-*-c9.jsonl"), std::string::npos) << reply.agent.error();
  const std::string rollout =
      R"({"type":"turn_context","payload":{"model":"gpt-5"}})" "\n"
      R"({"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":7},"model_context_window":100}}})" "\n";
  // Two folders below the sessions root, so the search has to descend to find it.
  write(root / "2026" / "03" / "rollout-2026-03-01-c9.jsonl", rollout);
  reply = reader.read(request);
  ASSERT_TRUE(reply.agent) << reply.agent.error();
  EXPECT_EQ(reply.agent->model, "gpt-5");
  EXPECT_EQ(reply.agent->context_tokens, 7u);
  EXPECT_EQ(reply.agent->context_window, 100u);
  EXPECT_TRUE(reply.agent->skills_read);
  // The rollout found before is removed and another with the same conversation id appears in a
  // different folder, one level deep this time. The reader must search again instead of holding on
  // to the old path.
  fs::remove_all(root / "2026");
  write(root / "2027" / "rollout-2027-01-01-c9.jsonl", rollout + R"({"type":"turn_context","payload":{"model":"gpt-6"}})" "\n");
  reply = reader.read(request);
  ASSERT_TRUE(reply.agent) << reply.agent.error();
  // The file names both models, gpt-5 first, and the last turn_context decides.
  EXPECT_EQ(reply.agent->model, "gpt-6");
}

// Readings hold either metrics or a failure after an answer is applied: each outcome clears the
// other. An answer for another session returns false and leaves the metrics empty.
TEST(AgentLane, AnAnswerIsFiledOnlyForItsSession) {
  pd::Readings r;
  agent_lane::Reply reply{"s1", pd::AgentReading{.model = "opus"}};
  EXPECT_FALSE(agent_lane::apply(r, "s2", reply));
  EXPECT_FALSE(r.metrics);
  EXPECT_TRUE(agent_lane::apply(r, "s1", reply));
  EXPECT_EQ(r.metrics->model, "opus");
  // A failure for the right session is still filed, so this returns true, and the earlier metrics
  // are dropped rather than left showing.
  EXPECT_TRUE(agent_lane::apply(r, "s1", agent_lane::Reply{"s1", std::unexpected(pd::Absent{"gone", {}})}));
  EXPECT_FALSE(r.metrics);
  EXPECT_EQ(r.agent_failed, (pd::Absent{"gone", {}}));
  EXPECT_TRUE(agent_lane::apply(r, "s1", reply));
  EXPECT_FALSE(r.agent_failed);
}

// The metrics panel shown for session A, a Claude Code session whose
// transcript lies in the fixture's home folder.
class AgentLaneFrames : public MetricsFrames {
 protected:
  // The base fixture goes first, since the workspace and its sessions are used here. Each session
  // gets a conversation id from its first letter, "conv-a" for A, and the transcript is written to
  // the path the lane will work out from A's working folder and that id.
  void SetUp() override {
    MetricsFrames::SetUp();
    for (auto& s : ws_->store.state.sessions) s.agent_session_id = std::string("conv-") + s.id[0];
    const Session& a = *ws_->store.session(A);
    transcript_ = tarnwick_core::metrics::claude::transcript_path_in(tmp_.path() / "home" / ".claude" / "projects", a.cwd,
                                                                     "conv-a");
    write(transcript_, claude_call("opus", 50000));
    // The transcript does not state a window size for the model, so the settings supply it. With
    // 50,000 tokens used, the card should show 25.0%.
    ws_->store.state.settings.context_windows["opus"] = 200000;
  }
  fs::path transcript_;
};

TEST_F(AgentLaneFrames, TheCardsFillFromTheTranscriptAndFollowIt) {
  // The answer comes from the lane's thread, so frames are run until it has been filed. If it
  // never arrives, the message prints the recorded failure, or an empty one when there is none.
  ASSERT_TRUE(frames_until([&] { return ws_->panel_readings.metrics.has_value(); }))
      << ws_->panel_readings.agent_failed.value_or(pd::Absent{});
  EXPECT_EQ(ws_->panel_readings.metrics->model, "opus");
  // The settings' window size is repeated here because the rows are built from this input alone,
  // apart from the workspace.
  pd::SummaryInput in{.agent = Agent::ClaudeCode, .session_id = A, .context_windows = {{"opus", 200000}}};
  in.readings = ws_->panel_readings;
  EXPECT_EQ(block_body::rows(panel_blocks::Block::Context, in, "")[0].text, "25.0% used · 50,000 / 200,000");
  // Appending while the panel is showing checks that the lane asks again by itself, with no change
  // of session.
  std::ofstream(transcript_, std::ios::app) << claude_call("sonnet", 1000);
  ASSERT_TRUE(frames_until([&] { return ws_->panel_readings.metrics->model == "sonnet"; }, std::chrono::seconds(1)));
  EXPECT_EQ(ws_->panel_readings.metrics->context_tokens, 1000u);
}

TEST_F(AgentLaneFrames, ATerminalSessionIsNotAsked) {
  for (auto& s : ws_->store.state.sessions) s.agent = Agent::Shell;
  // Something that must not happen cannot be waited for, so a fixed number of frames is run. The
  // empty last_request then shows that nothing was asked, not merely that an answer is still on
  // its way.
  for (int i = 0; i < 20; ++i) frame();
  EXPECT_FALSE(ws_->panel_agent.last_request);
  EXPECT_FALSE(ws_->panel_readings.metrics);
  EXPECT_FALSE(ws_->panel_readings.agent_failed);
}

}  // namespace
}  // namespace tarnwick::app::frame_test
