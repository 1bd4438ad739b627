/*
 * Checks the shell command lines that start, resume, fork and review with each kind of agent. The
 * helpers make a bare session, call the builder and turn a failure into text that begins with
 * "ERR:", so one string comparison covers both outcomes. The session rule and the shell quoting in
 * the expected lines come from the program's own functions, so the tests pin where the rule goes
 * and not its wording. One test also runs a built line in a real shell.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <platform/process.hpp>

#include <tarnwick_core/agent/agent.hpp>
#include <tarnwick_core/lang/agent_text.hpp>
#include <platform/shell.hpp>

namespace agent = tarnwick_core::agent;
using agent::Agent;
using agent::AgentErrorKind;
using tarnwick_core::control::ControlDelivery;
using tarnwick_core::model::Effort;
using tarnwick_core::model::Session;
using tarnwick_core::provider::Provider;
using tarnwick_core::provider::ProviderSettings;

namespace {

const std::string SID = "0b7c9a3e-1f2d-4c5b-8a6e-9d0f1e2a3b4c";
// The agent's own conversation id, kept different from the session id so that a line using the
// wrong one of the two fails.
const std::string AID = "5f0e8d7c-6b5a-4932-8170-fedcba987654";

Session session(Agent kind) {
  Session s;
  s.id = SID;
  s.agent = kind;
  s.cwd = "/work/repo";
  return s;
}

std::string rules_of(const std::string& id) { return agent::session_rule(id); }
std::string q(const std::string& t) { return platform::shell::quote(t); }

std::string launch(const Session& s, std::optional<std::string> prompt = std::nullopt,
                   const ControlDelivery& d = {}, const ProviderSettings& p = {}) {
  auto r = agent::launch_for(s, {}, std::nullopt, prompt, std::nullopt, p, d);
  return r ? *r : "ERR:" + r.error().text();
}

// Io is returned when the launch unexpectedly succeeds; the caller expects another kind, so it
// cannot match by chance.
AgentErrorKind launch_error(const Session& s) {
  auto r = agent::launch_for(s, {}, std::nullopt, std::nullopt, std::nullopt, {}, {});
  EXPECT_FALSE(r.has_value());
  return r ? AgentErrorKind::Io : r.error().kind;
}

}  // namespace

TEST(AgentLaunch, BasesOfEveryKind) {
  auto claude = session(Agent::ClaudeCode);
  // With no agent_session_id, Claude Code gets the session's own id.
  EXPECT_EQ(launch(claude), "claude --session-id " + SID);
  // A UUID without dashes and in capitals is accepted and written in the usual lower-case form
  // with dashes.
  claude.agent_session_id = "5F0E8D7C6B5A49328170FEDCBA987654";
  EXPECT_EQ(launch(claude), "claude --session-id " + AID);
  claude.agent_session_id = "abc";
  EXPECT_EQ(launch(claude), "ERR:agent_session_id is not a valid UUID: \"abc\"");

  // The prompt is dropped for a terminal. The variable is left unexpanded in the line, to be
  // resolved by the shell that reads it.
  EXPECT_EQ(launch(session(Agent::Shell), "ignored"), R"(exec "${SHELL:-/bin/bash}" -l)");
  auto codex = session(Agent::Codex);
  // There are two layers of quoting, and their order matters: the rule is first quoted as a JSON
  // string for the value of the -c option, then the whole option is quoted for the shell.
  const std::string codex_rules =
      q("developer_instructions=" + tarnwick_core::agent_text::json_quote(rules_of(SID) + std::string(agent::codex_continuation())));
  EXPECT_EQ(launch(codex), "codex -c " + codex_rules);
  EXPECT_EQ(launch(codex, "fix it"), "codex -c " + codex_rules + " 'fix it'");

  auto oc = session(Agent::OpenCode);
  // The rule itself serves as the prompt when the user gave none.
  EXPECT_EQ(launch(oc), "opencode --prompt " + q(rules_of(SID)));

  // These kinds have no fallback to the session id: without an agent_session_id the launch is
  // refused.
  for (Agent kind : {Agent::Cursor, Agent::Gemini, Agent::Grok}) {
    auto s = session(kind);
    EXPECT_EQ(launch_error(s), AgentErrorKind::MissingAgentSessionId);
    s.agent_session_id = AID;
    EXPECT_FALSE(launch(s).starts_with("ERR")) << launch(s);
  }
  auto cursor = session(Agent::Cursor);
  cursor.agent_session_id = AID;
  // The rule goes in front of the prompt with a blank line between, as one argument.
  EXPECT_EQ(launch(cursor, "go"), "cursor-agent --resume " + AID + " " + q(rules_of(SID) + "\n\ngo"));
  auto gemini = session(Agent::Gemini);
  gemini.agent_session_id = AID;
  EXPECT_EQ(launch(gemini), "gemini --session-id " + AID + " -i " + q(rules_of(SID)));
  auto grok = session(Agent::Grok);
  grok.agent_session_id = AID;
  // Here the rule has an option of its own, so the prompt stands alone at the end.
  EXPECT_EQ(launch(grok, "p"), "grok --session-id " + AID + " --rules " + q(rules_of(SID)) + " 'p'");
  auto agy = session(Agent::Antigravity);
  EXPECT_EQ(launch(agy), "agy --settings '{\"agentMode\":\"\"}' -i " + q(rules_of(SID)));
}

// The terminal's line names no shell of its own: the shell that reads it
// (a local pane, or one on a remote host) starts the SHELL it has as a
// login shell, and bash where SHELL is unset or empty.
TEST(AgentLaunch, TheTerminalRunsTheLoginShellOfWhereverItRuns) {
  // A mutable array, as mkdtemp writes the real name into it.
  char folder[] = "/tmp/tw-shell-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  // The space in the name proves that the expansion of SHELL is quoted; unquoted, it would split
  // into two words.
  const std::string fake = std::string(folder) + "/my shell";
  {
    // The block closes the stream before the script is run. Until then the text may not be written
    // out, and Linux can refuse to execute a file that is open for writing.
    std::ofstream out(fake);
    out << "#!/bin/sh\nprintf 'mine %s\\n' \"$*\"\n";
  }
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  auto line = agent::launch_for(session(Agent::Shell), {}, std::nullopt, std::nullopt, std::nullopt, {}, {});
  ASSERT_TRUE(line);
  struct Case {
    std::optional<std::string> shell;
    std::string out;
  };
  // Unset and empty must both lead to bash, which is what the colon in ":-" does; a bare "-" would
  // cover only the unset case and try to run an empty name.
  for (const Case& c : {Case{fake, "mine -l\n"}, Case{std::nullopt, "ran /bin/bash\n"}, Case{"", "ran /bin/bash\n"}}) {
    platform::process::Command run;
    run.argv = {"/bin/sh", "-c", *line};
    if (c.shell) run.env_set = {{"SHELL", *c.shell}};
    else run.env_unset = {"SHELL"};
    // Added after the branch above, which assigns the whole list and would wipe it out. An empty
    // home keeps the login shell from reading the profile files of whoever runs the tests.
    run.env_set.emplace_back("HOME", folder);
    run.stdin_data = "echo ran $0\n";  // what a bash reading its commands from standard input runs
    // Ends the test if a shell should sit waiting for input.
    run.timeout = std::chrono::seconds(60);
    auto done = platform::process::run(run);
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(done->out, c.out) << (c.shell ? *c.shell : "unset") << ": " << done->err;
  }
  std::filesystem::remove_all(folder);
}

TEST(AgentLaunch, SettingsAutoModelEffort) {
  auto s = session(Agent::ClaudeCode);
  s.auto_mode = true;
  s.model = "opus";
  s.effort = Effort::XHigh;
  // The apostrophes test the quoting: each one closes the quoted part, adds an escaped quote and
  // opens a new part, so it's becomes 'it'\''s'. The prompt comes last, after all the options.
  auto r = agent::launch_for(s, {}, std::filesystem::path("/state/it's.json"), "it's", std::nullopt, {}, {});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "claude --session-id " + SID +
                    " --settings '/state/it'\\''s.json' --dangerously-skip-permissions --model 'opus' --effort xhigh "
                    "'it'\\''s'");
  auto guided = session(Agent::ClaudeCode);
  // The mere presence of a guide state, even a default one, asks for manual permissions.
  guided.guide = tarnwick_core::guide::GuideState{};
  EXPECT_EQ(launch(guided), "claude --session-id " + SID + " --permission-mode manual");

  auto codex = session(Agent::Codex);
  codex.auto_mode = true;
  codex.model = "gpt-5.1";
  codex.effort = Effort::High;
  EXPECT_TRUE(launch(codex).starts_with("codex --approve-for-me -m 'gpt-5.1' -c 'model_reasoning_effort=\"high\"' -c "));
  // With browser control on, the approval option disappears although auto mode is still set.
  codex.control.browser = true;
  EXPECT_TRUE(launch(codex).starts_with("codex -m 'gpt-5.1'"));

  auto gemini = session(Agent::Gemini);
  gemini.agent_session_id = AID;
  gemini.model = "gemini-3-pro";
  // The effort leaves no trace: the expected line goes from the model straight to -i, and the
  // launch does not fail over it.
  gemini.effort = Effort::High;
  gemini.auto_mode = true;
  EXPECT_TRUE(launch(gemini).starts_with("gemini --session-id " + AID + " --approval-mode yolo -m 'gemini-3-pro' -i "));

  auto oc = session(Agent::OpenCode);
  oc.auto_mode = true;
  // The model does not appear in the launch line, where --prompt follows --auto directly.
  oc.model = "x";
  EXPECT_TRUE(launch(oc).starts_with("opencode --auto --prompt "));
}

TEST(AgentLaunch, ProviderAndControl) {
  auto s = session(Agent::Codex);
  s.provider = Provider::OpenRouter;
  auto line = launch(s);
  // The provider's settings are passed as -c overrides directly after the program name, and are
  // searched for because what precedes them is not pinned here.
  EXPECT_NE(line.find("codex -c 'model_provider=\"openrouter\"' -c 'model_providers.openrouter.name=\"OpenRouter\"'"),
            std::string::npos);
  auto gemini = session(Agent::Gemini);
  gemini.agent_session_id = AID;
  gemini.provider = Provider::OpenRouter;
  EXPECT_EQ(launch(gemini), "ERR:Gemini does not work with OpenRouter");

  ControlDelivery d;
  // The value contains an apostrophe, so it must be quoted; the name starts with an underscore,
  // which is allowed.
  d.env = {{"_X9", "a'b"}};
  d.args = {"--mcp-config", "/p q"};
  // Unlike args, which are quoted one by one, raw_args go into the line as they are, so whoever
  // fills them must have quoted them already.
  d.raw_args = {"--raw 'x'"};
  d.rule = "control rule";
  auto claude = session(Agent::ClaudeCode);
  // The order is variables, program and id, quoted arguments, raw arguments, prompt. Variables
  // must come first for the shell to read them as assignments.
  EXPECT_EQ(launch(claude, "hi", d), "_X9='a'\\''b' claude --session-id " + SID + " '--mcp-config' '/p q' --raw 'x' 'hi'");
  // A leading digit, a lower-case letter and an empty name are refused. A name cannot be quoted in
  // an assignment, so it has to be checked instead.
  for (const char* bad : {"9X", "x", ""}) {
    d.env = {{bad, "v"}};
    EXPECT_EQ(launch(claude, "hi", d), std::string("ERR:the computer control variable name is not valid: \"") + bad + "\"");
  }
  // The provider is checked before the control names.
  claude.provider = Provider::Bedrock;
  // The delivery still holds the empty name left by the loop, so both errors apply and the
  // provider's is the one reported.
  EXPECT_EQ(launch(claude, "hi", d), "ERR:Providers: bedrock.region is missing in Settings");
}

TEST(AgentResume, Lines) {
  auto r = [](const Session& s, std::optional<std::string> prompt = std::nullopt, const ControlDelivery& d = {}) {
    auto out = agent::resume_command_with_prompt(s.agent, s, std::nullopt, prompt, std::nullopt, {}, d);
    return out ? *out : "ERR:" + out.error().text();
  };
  auto claude = session(Agent::ClaudeCode);
  // Resuming needs the agent's own id; unlike a launch, it does not fall back to the session id.
  EXPECT_EQ(r(claude), "ERR:session has no agent_session_id: no context to resume");
  claude.agent_session_id = AID;
  EXPECT_EQ(r(claude), "claude --resume " + AID);
  auto codex = session(Agent::Codex);
  codex.agent_session_id = AID;
  // Codex is given its instructions again on resume, whereas the Claude Code line above carries no
  // rule.
  EXPECT_TRUE(r(codex).starts_with("codex resume " + AID + " -c 'developer_instructions="));
  EXPECT_EQ(r(session(Agent::Shell)), "ERR:a terminal has no conversation to resume");
  auto oc = session(Agent::OpenCode);
  // OpenCode ids are not UUIDs: "ses_" must be followed by at least one character, and a dash
  // among them is refused.
  for (const char* ok : {"ses_a1B2"}) {
    oc.agent_session_id = ok;
    EXPECT_EQ(r(oc, "p"), std::string("opencode -s ") + ok + " --prompt 'p'");
  }
  for (const char* bad : {"ses_", "ses", "ses_a-b", ""}) {
    oc.agent_session_id = bad;
    EXPECT_TRUE(r(oc).starts_with("ERR:agent_session_id is not a valid UUID")) << bad;
  }
  auto gemini = session(Agent::Gemini);
  gemini.agent_session_id = AID;
  ControlDelivery d;
  d.rule = "ctl";
  // Only the control rule and the prompt are sent; the session rule is not repeated. With neither
  // of them, -i is left out, as the next check shows.
  EXPECT_EQ(r(gemini, "p", d), "gemini --resume " + AID + " -i 'ctl\n\np'");
  EXPECT_EQ(r(gemini), "gemini --resume " + AID);
  auto agy = session(Agent::Antigravity);
  // The id is passed on in the capitals it was stored in, not rewritten as at a Claude Code
  // launch.
  agy.agent_session_id = "5F0E8D7C-6B5A-4932-8170-FEDCBA987654";
  EXPECT_EQ(r(agy), "agy --settings '{\"agentMode\":\"\"}' --conversation=5F0E8D7C-6B5A-4932-8170-FEDCBA987654");

  tarnwick_core::settings::CustomAgent custom{"c1", "Mine", "mine --go", std::nullopt, {}};
  auto cs = session(Agent::Custom);
  cs.custom_agent = "c1";
  // A custom agent has no resume form, so its plain command is started again. Without a prompt
  // flag the prompt "p" has nowhere to go and is left out.
  auto fresh = agent::resume_for(cs, {custom}, std::nullopt, "p", std::nullopt, {}, {});
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(*fresh, "mine --go");
  // An id that matches none of the configured agents is an error, not an empty command.
  cs.custom_agent = "gone";
  EXPECT_EQ(agent::resume_for(cs, {custom}, std::nullopt, "p", std::nullopt, {}, {}).error().text(),
            "This agent no longer exists in Settings");
}

TEST(AgentFork, Lines) {
  auto f = [](Agent kind, const Session& s, std::string_view id) {
    auto out = agent::fork_command(kind, s, id, std::nullopt, std::nullopt, {}, {});
    return out ? *out : "ERR:" + out.error().text();
  };
  auto s = session(Agent::ClaudeCode);
  s.agent_session_id = AID;
  s.model = "opus";
  // The old conversation follows --resume and the new one gets the id passed in. The session's
  // model is not repeated.
  EXPECT_EQ(f(Agent::ClaudeCode, s, SID), "claude --resume " + AID + " --fork-session --session-id " + SID);
  // This form takes no option for the new id, so only the rule mentions it.
  EXPECT_EQ(f(Agent::Codex, s, SID), "codex fork " + AID + " " + q(rules_of(SID)));
  EXPECT_EQ(f(Agent::Grok, s, SID),
            "grok --resume " + AID + " --fork-session --session-id " + SID + " --rules " + q(rules_of(SID)));
  EXPECT_EQ(f(Agent::Gemini, s, SID), "ERR:this agent cannot fork a conversation");
  EXPECT_EQ(f(Agent::Shell, s, SID), "ERR:a terminal has no conversation to resume");
  EXPECT_EQ(f(Agent::ClaudeCode, s, "nope"), "ERR:agent_session_id is not a valid UUID: \"nope\"");

  // Here the roles are reversed: the conversation to copy is the argument, and the session's own
  // id names the new one.
  auto rf = agent::resume_fork_command(session(Agent::ClaudeCode), AID, std::nullopt, {}, {});
  ASSERT_TRUE(rf.has_value());
  EXPECT_EQ(*rf, "claude --resume " + AID + " --fork-session --session-id " + SID);
  EXPECT_EQ(agent::resume_fork_command(session(Agent::Codex), AID, std::nullopt, {}, {}).error().kind,
            AgentErrorKind::ForkUnsupported);
}

TEST(AgentReviewer, Lines) {
  auto rv = [](Agent kind, const Session& s, std::optional<std::string> model) {
    auto out = agent::reviewer_launch_command(kind, s, std::nullopt, model, "review");
    return out ? *out : "ERR:" + out.error().text();
  };
  auto s = session(Agent::Gemini);
  s.agent_session_id = AID;
  // A reviewer gets the review text alone, without the session rule, and the default permission
  // mode.
  EXPECT_EQ(rv(Agent::ClaudeCode, session(Agent::ClaudeCode), "opus"),
            "claude --session-id " + SID + " --permission-mode default --model 'opus' 'review'");
  EXPECT_EQ(rv(Agent::OpenCode, s, "m"), "opencode -m 'm' --prompt 'review'");
  // A model that cannot be honoured is refused and not silently ignored; without one the same
  // agent can review.
  EXPECT_EQ(rv(Agent::Gemini, s, "m"), "ERR:Gemini cannot review with a chosen model");
  EXPECT_EQ(rv(Agent::Gemini, s, std::nullopt), "gemini --session-id " + AID + " -i 'review'");
  EXPECT_EQ(rv(Agent::Shell, s, std::nullopt), "ERR:a terminal cannot review a plan");
  auto agy = rv(Agent::Antigravity, s, std::nullopt);
  // The settings allow reading files and a short list of commands, deny writing files, and take
  // the trusted folder from the session's cwd. The JSON is then quoted as one shell argument.
  EXPECT_EQ(agy,
            "agy --settings '{\"agentMode\":\"\",\"permissions\":{\"allow\":[\"read_file(*)\",\"command(git status)\","
            "\"command(git diff)\",\"command(git log)\",\"command(git show)\",\"command(ls)\",\"command(cat)\","
            "\"command(grep)\",\"command(wc)\",\"command(head)\",\"command(tail)\"],\"deny\":[\"write_file(*)\"]},"
            "\"trustedWorkspaces\":[\"/work/repo\"]}' -i 'review'");
}

TEST(AgentCustom, PromptFlag) {
  tarnwick_core::settings::CustomAgent a{"c1", "Mine", "env FOO=1 mine", std::string("--prompt"), {}};
  // The rule, the extra text and the prompt are joined by blank lines into one argument after the
  // flag. The command is kept as typed, so a prefix such as env FOO=1 still works.
  EXPECT_EQ(agent::custom_launch_command(a, SID, "do", "extra"),
            "env FOO=1 mine --prompt " + q(rules_of(SID) + "\n\nextra\n\ndo"));
  // Without a flag there is no way to hand over text, so all three parts are left out.
  a.prompt_flag.reset();
  EXPECT_EQ(agent::custom_launch_command(a, SID, "do", "extra"), "env FOO=1 mine");
  auto s = session(Agent::Custom);
  s.custom_agent = "c1";
  s.provider = Provider::Vertex;
  auto r = agent::launch_for(s, {a}, std::nullopt, std::nullopt, std::nullopt, {}, {});
  EXPECT_EQ(r.error().text(), "personalizado does not work with Google Vertex AI");
}

TEST(AgentModel, Names) {
  EXPECT_EQ(agent::valid_model("  gpt-5.1 \t").value(), std::optional<std::string>("gpt-5.1"));
  // A blank name means that no model was chosen, which is a valid answer and not an error.
  EXPECT_EQ(agent::valid_model("   ").value(), std::nullopt);
  EXPECT_EQ(agent::valid_model(std::string(120, 'a')).value(), std::optional<std::string>(std::string(120, 'a')));
  // A leading dash would be read as an option by the agent, and 121 characters is one more than
  // the longest accepted name.
  for (std::string bad : {std::string("-m"), std::string("a b"), std::string(121, 'a'), std::string("x;y")}) {
    auto r = agent::valid_model(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().kind, AgentErrorKind::InvalidModel);
  }
  EXPECT_EQ(agent::valid_model("a b").error().text(), "the model name is not valid: \"a b\"");
}

TEST(AgentModel, CodexLink) {
  auto s = session(Agent::Codex);
  // The pattern ends in the first eight characters of the session id, by which the plan file is
  // recognised.
  EXPECT_EQ(agent::codex_link(s), (agent::CodexLink{agent::CodexLink::Kind::Marker, "docs/plans/*-0b7c9a3e.md"}));
  s.forked_from_agent_id = AID;
  // Once the session has a parent conversation, the link goes by that id and the file pattern is
  // no longer used.
  EXPECT_EQ(agent::codex_link(s), (agent::CodexLink{agent::CodexLink::Kind::ForkOf, AID}));
}

