/*
 * Checks the shell scripts that start a session's program in a tmux pane. The first cases look at
 * the text of script_text and at the files that write_script leaves. Later cases use a real tmux
 * through TmuxWorld: they have a command typed into a pane and then wait for a file or for screen
 * text, because the pane's shell runs on its own time. agent_program supplies the name and program
 * that relaunch needs to report a missing agent.
 */
#include <tarnwick_core/session/launch_script.hpp>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include <tarnwick_core/agent/agent_cli.hpp>
#include <tarnwick_core/scripts/scripts.hpp>
#include <tarnwick_core/session/open.hpp>
#include <tarnwick_core/host/tmux.hpp>
#include <platform/shell.hpp>

namespace {

using namespace tarnwick_core;
using namespace tarnwick_core::session;
using namespace session_test;

TEST(LaunchScript, TextWithoutSecret) {
  Delivery d;
  d.env = {{"A", "x'y"}};
  std::string t = script_text("/s/launch/tarnwick-0f3c9a1e.sh", "tarnwick-0f3c9a1e", "claude", d);
  // A single quote in a value closes the quoted text, adds an escaped quote and opens it again.
  // The rm line stands before the command, so the script is gone even while a long command is
  // still running.
  EXPECT_EQ(t, "\trm -f -- '/s/launch/tarnwick-0f3c9a1e.sh'\nexport A='x'\\''y'\nclaude\n");
}

// The file holds only a tmux call that fetches the named variable from the session's environment.
// The value of the key must not appear in the file.
TEST(LaunchScript, TextWithSecretImportsOnlyThatVariable) {
  Delivery d;
  d.key_env = "OPENROUTER_API_KEY";
  d.key = "sk-secret";
  std::string t = script_text("/s/it's.sh", "tarnwick-0f3c9a1e", "claude", d);
  // Searching backwards from position 0 can match only at the start, so this is a test for a
  // prefix.
  EXPECT_EQ(t.rfind("eval \"$(", 0), 0u);
  EXPECT_NE(t.find("'-L' 'tarnwick' 'show-environment' '-s' '-t' '=tarnwick-0f3c9a1e' 'OPENROUTER_API_KEY')\"\n"),
            std::string::npos);
  EXPECT_NE(t.find("\trm -f -- '/s/it'\\''s.sh'\n"), std::string::npos);
  EXPECT_EQ(t.find("sk-secret"), std::string::npos);
}

TEST(LaunchScript, FileIsPrivateAndReplaced) {
  TempDir d;
  auto p = write_script(d.path, "tarnwick-x", "true", {});
  ASSERT_TRUE(p);
  struct stat st;
  ASSERT_EQ(::stat(p->c_str(), &st), 0);
  // Only the owner may read the script or enter its folder.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((d.path / "launch").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A second write under the same session name must replace the first script, which is then read
  // through the path returned earlier.
  EXPECT_TRUE(write_script(d.path, "tarnwick-x", "false", {}));
  EXPECT_NE(read_file(*p).find("false"), std::string::npos);
}

TEST(LaunchScript, LinkInPlaceOfTheScriptIsNotFollowed) {
  TempDir d;
  fs::create_directories(d.path / "launch");
  fs::permissions(d.path / "launch", fs::perms::owner_all, fs::perm_options::replace);
  write_file(d.path / "victim", "keep");
  // The link takes the name the script will have. The write must succeed without passing through
  // the link to the other file.
  fs::create_symlink(d.path / "victim", d.path / "launch" / "tarnwick-y.sh");
  ASSERT_TRUE(write_script(d.path, "tarnwick-y", "true", {}));
  EXPECT_EQ(read_file(d.path / "victim"), "keep");
}

TEST(LaunchScript, TypedIntoTmuxExportsAndDeletesItself) {
  TmuxWorld w;
  const std::string name = "tarnwick-launch01";
  ASSERT_TRUE(tmux::new_session(name, w.tmp.path));
  Delivery d;
  // The space, quote, command substitution and line break must arrive unchanged. If the shell
  // expanded the value, "$(echo no)" would turn into "no".
  d.env = {{"VALUE", "a b'c $(echo no)\nsecond"}};
  d.key_env = "SECRET_KEY";
  d.key = "s3cr3t";
  fs::path out = w.tmp.path / "out.txt";
  std::string command = "printf '%s|%s' \"$VALUE\" \"$SECRET_KEY\" > " + platform::shell::quote(out.string());
  auto r = type_command(w.state, name, command, d);
  ASSERT_TRUE(r) << r.error().text();
  // The output file appears when the command runs, and the script's rm line comes before the
  // command, so the script must be gone by then.
  ASSERT_TRUE(wait_for_file(out));
  EXPECT_EQ(read_file(out), "a b'c $(echo no)\nsecond|s3cr3t");
  EXPECT_FALSE(fs::exists(script_path(w.state, name)));
}

// Waits up to 30 s for what a pane shows.
bool pane_until(const std::string& name, const std::function<bool(const std::string&)>& done, std::string& screen) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The pane is captured at least once. The last screen, or the error from tmux, stays in the
  // caller's string for the failure message.
  do {
    auto text = tmux::capture_pane(name);
    screen = text ? *text : text.error().text();
    if (text && done(*text)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

// An agent whose program is not on the PATH: its pane names the agent and
// says it was not found, and stays at its shell; one that is found runs.
TEST(LaunchScript, AMissingAgentSaysSoInItsPaneWhichStays) {
  TmuxWorld w;
  // The pane's shell is a login shell: its profile puts the user's folder first.
  const fs::path bin = w.home / "bin";
  fs::create_directories(bin);
  write_file(w.home / ".profile", "PATH=\"$HOME/bin:$PATH\"\n");
  settings::CustomAgent helper{.id = "c1", .name = "Night Helper", .command = "tw-night-helper --fast", .prompt_flag = {}, .look = {}};
  settings::CustomAgent found{.id = "c2", .name = "Day Helper", .command = "tw-day-helper", .prompt_flag = {}, .look = {}};
  // The marker file proves that the program started, and the sleep keeps it running while the pane
  // is examined.
  write_file(bin / "tw-day-helper", "#!/bin/sh\necho started > \"$HOME/day-helper\"\nexec sleep 60\n");
  fs::permissions(bin / "tw-day-helper", fs::perms::owner_all);
  const std::vector<settings::CustomAgent> agents = {helper, found};
  struct Case {
    const char* name;
    model::Agent agent;
    std::optional<std::string> custom;
    const char* command;
    std::string line;  // empty: the agent runs
  };
  const std::vector<Case> cases = {
      {"Claude Code", model::Agent::ClaudeCode, std::nullopt, "claude --session-id 0f3c9a1e-0000-4000-8000-000000000001",
       "Claude Code was not found: the claude command is not on the PATH."},
      {"a custom agent", model::Agent::Custom, "c1", "tw-night-helper --fast",
       "Night Helper was not found: the tw-night-helper command is not on the PATH."},
      {"a custom agent that is found", model::Agent::Custom, "c2", "tw-day-helper", ""},
  };
  // The standard folders are added because the pane's login shell may have them on its PATH even
  // when this process does not. If claude is found in any of them, the first case cannot hold and
  // the test is skipped.
  const std::string path = std::string(std::getenv("PATH") ? std::getenv("PATH") : "") +
                           ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  if (agent_cli::missing_tools(path, {"claude"}).empty()) GTEST_SKIP() << "this machine has a claude command";
  int n = 0;
  for (const auto& c : cases) {
    model::Session s;
    s.agent = c.agent;
    s.custom_agent = c.custom;
    // Each case gets its own session name, so no case sees the pane of another.
    const std::string name = "tarnwick-missing0" + std::to_string(n++);
    const auto agent = agent_program(s, agents);
    ASSERT_TRUE(agent) << c.name;
    auto r = relaunch(w.state, name, w.tmp.path, c.command, {}, agent);
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    std::string screen;
    if (c.line.empty()) {
      EXPECT_TRUE(wait_for_file(w.home / "day-helper")) << c.name;
      // The condition is true for any text, so this takes the first capture that succeeds.
      ASSERT_TRUE(pane_until(name, [](const std::string&) { return true; }, screen));
      EXPECT_EQ(screen.find("not found"), std::string::npos) << c.name << "\n" << screen;
      continue;
    }
    EXPECT_TRUE(pane_until(name, [&](const std::string& t) { return t.find(c.line) != std::string::npos; }, screen))
        << c.name << "\n" << screen;
    // The pane stays at its shell, which still answers.
    ASSERT_TRUE(w.has(name)) << c.name;
    // The typed text contains only the sum. A line that starts with 42 must come from the shell
    // having worked it out.
    ASSERT_TRUE(tmux::send_keys(name, "echo $((6 * 7))"));
    EXPECT_TRUE(pane_until(name, [](const std::string& t) { return t.find("\n42") != std::string::npos; }, screen))
        << c.name << "\n" << screen;
  }
}

TEST(LaunchScript, OnlyAPlainProgramIsLookedUp) {
  const std::vector<settings::CustomAgent> agents = {
      {.id = "a", .name = "A", .command = "  ~/bin/agent run", .prompt_flag = {}, .look = {}},
      {.id = "b", .name = "B", .command = "KEY=1 agent", .prompt_flag = {}, .look = {}},
      {.id = "c", .name = "C", .command = "/opt/tools/agent-2.1 --x", .prompt_flag = {}, .look = {}}};
  model::Session s;
  s.agent = model::Agent::Shell;
  EXPECT_EQ(agent_program(s, agents), std::nullopt) << "a terminal has no agent";
  s.agent = model::Agent::Codex;
  EXPECT_EQ(agent_program(s, agents), (AgentProgram{"Codex", "codex"}));
  s.agent = model::Agent::Custom;
  // A path with a tilde, a command that begins with an assignment and an id missing from the list
  // all give no program to look up, so no missing agent can be reported for them.
  for (const char* id : {"a", "b", "gone"}) {
    s.custom_agent = id;
    EXPECT_EQ(agent_program(s, agents), std::nullopt) << id;
  }
  s.custom_agent = "c";
  // The arguments are dropped, and an absolute path counts as a plain program.
  EXPECT_EQ(agent_program(s, agents), (AgentProgram{"C", "/opt/tools/agent-2.1"}));
  // Without an agent to check, the command is passed on unchanged.
  EXPECT_EQ(checked_command("run it", std::nullopt), "run it");
}

}  // namespace
