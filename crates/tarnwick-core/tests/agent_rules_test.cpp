/*
 * Compares the strings the agent module builds for command lines, hooks, permission lists and
 * failure messages with literal text, so a change of wording or quoting there has to be made here
 * too. The session rule is spelled out in full once, and longer rules are then checked as
 * compositions of it. No test depends on another, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <tarnwick_core/agent/agent.hpp>
#include <tarnwick_core/lang/agent_text.hpp>

namespace agent = tarnwick_core::agent;
using agent::Agent;

TEST(AgentRules, SessionRuleWithoutDash) {
  EXPECT_EQ(agent::session_rule("abc"),
            "tarnwick rule: the plan of this session is the file docs/plans/*-abc.md. If it does not exist, create "
            "it as docs/plans/plan-abc.md. Before working on a task, write a numbered checklist (1. [ ] …) in that "
            "file if it does not have one yet. Mark an item [~] when you start it and [x] when you finish it, and "
            "save the file.");
  // Either optional text alone is joined by exactly one blank line; the absent one leaves no
  // separator behind.
  EXPECT_EQ(agent::session_rules("abc", "X", std::nullopt), agent::session_rule("abc") + "\n\nX");
  EXPECT_EQ(agent::session_rules("abc", std::nullopt, "C"), agent::session_rule("abc") + "\n\nC");
}

TEST(AgentRules, GuidedHookRules) {
  tarnwick_core::model::Session s;
  s.id = "ab-cd";
  s.guide = tarnwick_core::guide::GuideState{};
  // Only the part of the id before the dash reaches the rule, so "ab-cd" gives the rule for "ab".
  EXPECT_EQ(agent::hook_rules(s, "extra", std::nullopt),
            agent::session_rule("ab") + " " + std::string(agent::guided_text()) + "\n\nextra");
}

TEST(AgentRules, CodexDeveloperInstructions) {
  auto cmd = agent::with_rule("codex", Agent::Codex, "ab-cd", "it's", std::nullopt);
  EXPECT_TRUE(cmd.starts_with("codex -c 'developer_instructions=\"tarnwick rule:"));
  EXPECT_NE(cmd.find("«tarnwick rule»"), std::string::npos);
  // Two layers of quoting meet here: the blank line is escaped inside the double-quoted config
  // value, and the apostrophe is closed, escaped and reopened for the shell.
  EXPECT_NE(cmd.find("\\n\\nit'\\''s\"'"), std::string::npos);
  EXPECT_EQ(agent::with_rule("x", Agent::Gemini, "ab", std::nullopt, std::nullopt), "x");
}

TEST(AgentRules, KbRuleAndPermissions) {
  auto rule = agent::kb_rule("/opt/my app/tarnwick", "proj1", "ab12-x");
  EXPECT_NE(rule.find("run `'/opt/my app/tarnwick' kb summary proj1 --session ab12`."), std::string::npos);
  EXPECT_NE(rule.find("`'/opt/my app/tarnwick' kb remember --global proj1 \"<fact>\" --session ab12`"), std::string::npos);
  auto perms = agent::kb_permissions("/opt/my app/tarnwick", "proj1");
  ASSERT_EQ(perms.size(), 14u);
  EXPECT_EQ(perms[0], "Bash(/opt/my app/tarnwick kb summary proj1:*)");
  EXPECT_EQ(perms[1], "Bash('/opt/my app/tarnwick' kb summary proj1:*)");
  EXPECT_EQ(perms[13], "Bash('/opt/my app/tarnwick' kb remember --global proj1:*)");
}

TEST(AgentRules, DroppedPaths) {
  auto d = agent::dropped_text({"/a/it's", "/b/tab\there"});
  // A path with an apostrophe is quoted and ends in a space; one with a tab is refused instead of
  // being quoted.
  EXPECT_EQ(d.text, "'/a/it'\\''s' ");
  ASSERT_EQ(d.refused.size(), 1u);
  EXPECT_EQ(d.refused[0], std::filesystem::path("/b/tab\there"));
  EXPECT_EQ(agent::dropped_text({}).text, "");
}

TEST(AgentRules, FailureText) {
  auto ch = platform::channel::make_channel<agent::StreamResult>();
  // Each failure_text call uses up one message, so sends and checks must stay paired; the last
  // call finds the channel empty and must still return.
  ch->send(std::string("  \n "));
  EXPECT_EQ(agent::failure_text(ch), "it printed nothing");
  ch->send(std::string(" boom \n"));
  EXPECT_EQ(agent::failure_text(ch), "boom");
  ch->send(std::unexpected(std::string("Input/output error")));
  EXPECT_EQ(agent::failure_text(ch), "Input/output error");
  EXPECT_EQ(agent::failure_text(ch), "its error output did not end");
}
