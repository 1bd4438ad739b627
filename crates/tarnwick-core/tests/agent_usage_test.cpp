// What the transcript readers give the metrics panel: the model, the context
// of the latest model call, the MCP servers and the skills, from Claude Code
// transcripts and Codex rollouts written as the agents write them.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <tarnwick_core/metrics/claude.hpp>
#include <tarnwick_core/metrics/codex.hpp>

namespace {

namespace metrics = tarnwick_core::metrics;
using metrics::SkillUse;
using metrics::connectors::McpUse;

// One record a line, as the agents write them (the records below are
// spread over several source lines for reading).
std::string lines(std::initializer_list<std::string> records) {
  // A line break inside a raw string would cut a record in two, since the parsers take one record
  // per line. Between JSON tokens a space means the same, so the replacement leaves the data
  // unchanged. The loop variable is a copy because the elements of an initializer_list are const.
  std::string out;
  for (std::string r : records) {
    std::replace(r.begin(), r.end(), '\n', ' ');
    out += r + "\n";
  }
  return out;
}

// The usage and content arguments are pasted in as raw JSON and must be valid by themselves; the
// other arguments land between quotes without any escaping.
std::string assistant(const std::string& id, const std::string& model, const std::string& usage,
                      const std::string& content = "[]", const std::string& at = "2026-03-01T10:00:00Z") {
  return R"({"type":"assistant","timestamp":")" + at + R"(","message":{"id":")" + id + R"(","model":")" + model +
         R"(","usage":)" + usage + R"(,"content":)" + content + "}}";
}

TEST(ClaudeUsage, TheLatestCallGivesTheModelAndTheWholePromptAsContext) {
  // The expected 2005 is 5 + 2000 + 0 from record "b" alone: uncached and cached input are added,
  // and nothing is summed across records. Record "c" comes later, yet its "<synthetic>" model and
  // zero input replace neither value.
  const auto m = metrics::claude::parse(lines({
      assistant("a", "claude-opus", R"({"input_tokens":10,"cache_creation_input_tokens":100,"cache_read_input_tokens":1000})"),
      assistant("b", "claude-sonnet", R"({"input_tokens":5,"cache_read_input_tokens":2000,"cache_creation_input_tokens":-3})"),
      assistant("c", "<synthetic>", R"({"input_tokens":0})"),
  }));
  EXPECT_EQ(m.model, "claude-sonnet") << "a made-up message names no model";
  EXPECT_EQ(m.context_tokens, 2005u) << "a negative count counts as none";
  EXPECT_EQ(m.context_window, std::nullopt);
}

TEST(ClaudeUsage, UsageWithoutInputTokensLeavesTheContextAndSidechainsCountNothing) {
  // The 7 comes from record "a", because the usage of "b" has no input_tokens to replace it. The
  // sidechain record would otherwise set the model to "haiku" and the context to 1, and the line
  // that is not JSON is skipped without losing the rest.
  const auto m = metrics::claude::parse(lines({
      assistant("a", "opus", R"({"input_tokens":7})"),
      assistant("b", "opus", R"({"output_tokens":9})"),
      R"({"type":"assistant","isSidechain":true,"message":{"model":"haiku","usage":{"input_tokens":1}}})",
      "not json",
  }));
  EXPECT_EQ(m.model, "opus");
  EXPECT_EQ(m.context_tokens, 7u);
}

TEST(ClaudeUsage, McpCallsAndSkillsAreTalliedOncePerCallLatestFirst) {
  // The later stamp has the smaller hour, so the order comes out right only if the date is
  // compared too.
  const std::string early = "2026-02-28T23:00:00Z", late = "2026-03-01T09:00:00Z";
  const auto m = metrics::claude::parse(lines({
      assistant("a", "opus", "{}",
                R"([{"type":"tool_use","id":"t1","name":"mcp__docs__search"},
                    {"type":"tool_use","id":"t2","name":"Skill","input":{"skill":"pdf"}}])",
                early),
      // The same response again: its calls count once.
      assistant("a", "opus", "{}", R"([{"type":"tool_use","id":"t1","name":"mcp__docs__search"}])", early),
      assistant("b", "opus", "{}",
                R"([{"type":"tool_use","id":"t3","name":"mcp__mail"},
                    {"type":"tool_use","id":"t4","name":"mcp__docs__fetch__page"},
                    {"type":"tool_use","id":"t5","name":"Skill","input":{"skill":"pdf"}},
                    {"type":"tool_use","id":"t6","name":"Bash","input":{"skill":"not one"}}])",
                late),
  }));
  // The fields are server, tool of the latest call, calls, errors and latest time. "docs" has two
  // calls, t1 and t4, with the repeated t1 left out; "mcp__mail" has no second "__", so its tool
  // is empty.
  EXPECT_EQ(m.mcp, (std::vector<McpUse>{{"docs", "fetch__page", 2, 0, late}, {"mail", "", 1, 0, late}}))
      << "the same time sorts by name; the rest after the first \"__\" is the tool";
  // t2 and t5 make two uses. The Bash call also has a "skill" input but does not count, since only
  // the tool named Skill does.
  EXPECT_EQ(m.skills, (std::vector<SkillUse>{{"pdf", 2, late}}));
}

TEST(ClaudeUsage, UsesWithATimeComeBeforeThoseWithoutAndTheLaterFirst) {
  // at_key is either empty or a whole timestamp member with its trailing comma, so the record is
  // valid JSON both ways.
  auto call = [](const std::string& id, const std::string& server, const std::string& at_key) {
    return R"({"type":"assistant",)" + at_key + R"("message":{"model":"m","content":[{"type":"tool_use","id":")" + id +
           R"(","name":"mcp__)" + server + R"(__t"}]}})";
  };
  const auto m = metrics::claude::parse(lines({
      call("1", "zeta", ""),
      call("2", "alpha", ""),
      call("3", "feb", R"("timestamp":"2026-02-28T10:00:00Z",)"),
      call("4", "march", R"("timestamp":"2026-03-01T10:00:00Z",)"),
  }));
  std::vector<std::string> order;
  for (const McpUse& use : m.mcp) order.push_back(use.server);
  // "zeta" was called before "alpha", yet uses without a time are ordered by name, not by their
  // place in the transcript.
  EXPECT_EQ(order, (std::vector<std::string>{"march", "feb", "alpha", "zeta"}));
}

// Wraps a payload, pasted in as raw JSON, in the event_msg envelope of a rollout record.
std::string event(const std::string& payload, const std::string& at = "2026-03-01T10:00:00Z") {
  return R"({"timestamp":")" + at + R"(","type":"event_msg","payload":)" + payload + "}";
}

TEST(CodexUsage, TurnContextTokenCountsAndTheWindow) {
  // Each value is kept until a record brings a new one: the second event has no window, so 272000
  // stays, and the null info clears nothing, so 9000 stays. The model follows the last
  // turn_context.
  const auto m = metrics::codex::parse(lines({
      R"({"type":"turn_context","payload":{"model":"gpt-5"}})",
      event(R"({"type":"token_count","info":{"last_token_usage":{"input_tokens":4000},"model_context_window":272000}})"),
      event(R"({"type":"token_count","info":{"last_token_usage":{"input_tokens":9000}}})"),
      event(R"({"type":"token_count","info":null})"),
      R"({"type":"turn_context","payload":{"model":"gpt-5-codex"}})",
  }));
  EXPECT_EQ(m.model, "gpt-5-codex");
  EXPECT_EQ(m.context_tokens, 9000u) << "the latest call's input";
  EXPECT_EQ(m.context_window, 272000u) << "kept from the event that reported it";
}

TEST(CodexUsage, AnMcpCallReportedTwiceCountsOnceAndAFailedItemStillCounts) {
  // c1 arrives in two forms, as call_id in one and as the item's id in the other, and is one call.
  // With c2 that makes two calls, one error, and "open" as the latest tool. c3 names no server and
  // is left out.
  const auto m = metrics::codex::parse(lines({
      event(R"({"type":"mcp_tool_call_end","call_id":"c1","invocation":{"server":"docs","tool":"search"}})"),
      event(R"({"type":"item_completed","turn_id":"t","item":{"type":"McpToolCall","id":"c1","server":"docs","tool":"search"}})"),
      event(R"({"type":"item_completed","turn_id":"t","item":{"type":"McpToolCall","id":"c2","server":"docs","tool":"open","status":"failed"}})"),
      event(R"({"type":"mcp_tool_call_end","call_id":"c3","invocation":{"tool":"no server"}})"),
  }));
  EXPECT_EQ(m.mcp, (std::vector<McpUse>{{"docs", "open", 2, 1, "2026-03-01T10:00:00Z"}})) << "the failed item is an error";
}

TEST(CodexUsage, SkillReadsCountOncePerCommandAndOncePerCall) {
  // One command that reads the same skill file twice. The other two entries must not count: one
  // path does not end in SKILL.md itself, and the other is a listing, not a read.
  const std::string reads = R"([{"type":"read","path":"/home/u/.codex/skills/pdf/SKILL.md"},
                                {"type":"read","path":"/home/u/.codex/skills/pdf/SKILL.md"},
                                {"type":"read","path":"/x/SKILL.md.bak"},
                                {"type":"list_files","path":"/home/u/.codex/skills/web/SKILL.md"}])";
  // e1 is reported in both event forms and counts once; e2 is a separate command with the same
  // reads, which gives 2 in all.
  const auto m = metrics::codex::parse(lines({
      event(R"({"type":"exec_command_end","call_id":"e1","parsed_cmd":)" + reads + "}"),
      event(R"({"type":"item_completed","item":{"type":"CommandExecution","id":"e1","parsed_cmd":)" + reads + "}}"),
      event(R"({"type":"item_completed","item":{"type":"CommandExecution","id":"e2","parsed_cmd":)" + reads + "}}"),
  }));
  EXPECT_EQ(m.skills, (std::vector<SkillUse>{{"pdf", 2, "2026-03-01T10:00:00Z"}}));
}

TEST(ClaudeUsage, AnMcpCallWhoseResultIsAnErrorCountsOnceAgainstItsServer) {
  // The error text is pasted behind the content member, so it has to begin with a comma.
  const auto result = [](const std::string& id, const std::string& error) {
    return R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":")" + id +
           R"(","content":"x")" + error + "}]}}";
  };
  // Results are matched to calls by tool_use_id. Of the five, only t1 adds an error, and only
  // once; t3 belongs to Bash and t9 to no call, so neither may create an entry or raise a count.
  const auto m = metrics::claude::parse(lines({
      assistant("a", "opus", "{}",
                R"([{"type":"tool_use","id":"t1","name":"mcp__docs__search"},
                    {"type":"tool_use","id":"t2","name":"mcp__docs__open"},
                    {"type":"tool_use","id":"t3","name":"Bash"}])"),
      result("t1", R"(,"is_error":true)"),
      result("t1", R"(,"is_error":true)"),  // the same result again
      result("t2", R"(,"is_error":false)"),
      result("t3", R"(,"is_error":true)"),  // not an MCP call
      result("t9", R"(,"is_error":true)"),  // no such call
  }));
  ASSERT_EQ(m.mcp.size(), 1u);
  EXPECT_EQ(m.mcp[0].calls, 2u);
  EXPECT_EQ(m.mcp[0].errors, 1u);
  // The result records carry no timestamp, so the time remains that of the call.
  EXPECT_EQ(m.mcp[0].last_time, "2026-03-01T10:00:00Z");
}

TEST(CodexUsage, AnMcpCallEndsInAnErrorByItsResult) {
  // An error is either an "Err" member or an "Ok" whose isError is true. A missing isError, or a
  // result that is not an object at all, counts as success, and the call itself is still tallied.
  struct Case {
    const char* result;
    std::uint32_t errors;
  } cases[] = {
      {R"({"Err":"timed out"})", 1},
      {R"({"Ok":{"content":[],"isError":true}})", 1},
      {R"({"Ok":{"content":[],"isError":false}})", 0},
      {R"({"Ok":{"content":[]}})", 0},
      {R"("odd")", 0},
  };
  for (const Case& c : cases) {
    const auto m = metrics::codex::parse(lines({event(
        std::string(R"({"type":"mcp_tool_call_end","call_id":"c1","invocation":{"server":"docs","tool":"search"},"result":)") +
        c.result + "}")}));
    ASSERT_EQ(m.mcp.size(), 1u) << c.result;
    EXPECT_EQ(m.mcp[0].errors, c.errors) << c.result;
  }
}

TEST(CodexUsage, SkillReadNames) {
  struct Case {
    const char* part;
    std::optional<std::string> want;
  };
  // The skill's name is the folder that directly holds SKILL.md, with the file name matched by
  // case. A file at the root has no such folder, and a part of the wrong type or shape gives
  // nullopt, not an exception.
  const std::vector<Case> cases = {
      {R"({"type":"read","path":"/s/pdf/SKILL.md"})", "pdf"},
      {R"({"type":"read","path":"a/SKILL.md"})", "a"},
      {R"({"type":"read","path":"/SKILL.md"})", std::nullopt},
      {R"({"type":"read","path":"/s/pdf/skill.md"})", std::nullopt},
      {R"({"type":"search","path":"/s/pdf/SKILL.md"})", std::nullopt},
      {R"({"type":"read"})", std::nullopt},
      {R"([1,2])", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(metrics::codex::skill_read_name(nlohmann::json::parse(c.part)), c.want) << c.part;
  }
}

}  // namespace
