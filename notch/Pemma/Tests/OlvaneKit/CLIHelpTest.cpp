// Every flag the chat relay passes a command line is one that command line
// knows: the real programs from npm (Claude Code, Gemini CLI, Codex, Copilot
// CLI; scripts/agent_clis) are asked for their help, and each "-…" argument
// of the relay's lists, with and without web access, must be in it. The
// Antigravity and Cursor command lines are not on npm.

#include <OlvaneKit/Agents/CLIRelay.hpp>

#include <filesystem>

#include <gtest/gtest.h>

#include <platform/process.hpp>

#include "temp_home.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path MODULES = fs::path(TW_SOURCE_DIR) / "third_party/fetched/agents/node_modules";

std::string help(const std::vector<std::string>& argv, const fs::path& home) {
  platform::process::Command command{.argv = argv};
  command.env_set = {{"HOME", home.string()}, {"NO_COLOR", "1"}};
  command.timeout = 120s;
  auto out = platform::process::run(command);
  return out ? out->out + out->err : std::string();
}

TEST(CLIHelp, TheRelaysFlagsAreTheCommandLinesOwn) {
  struct Case {
    SubscriptionCLI cli;
    std::vector<std::string> program;  ///< relative to node_modules
    std::vector<std::string> extraHelp;  ///< a sub-command's help asked too
  };
  const Case cases[] = {
      {SubscriptionCLI::claude, {"node", "@anthropic-ai/claude-code/cli.js"}, {}},
      {SubscriptionCLI::gemini, {".bin/gemini"}, {}},
      {SubscriptionCLI::codex, {".bin/codex"}, {"exec"}},
      {SubscriptionCLI::copilot, {".bin/copilot"}, {}},
  };
  tw_test::TempHome home;
  int asked = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(info(c.cli).displayName));
    std::vector<std::string> argv = c.program;
    const fs::path entry = MODULES / argv.back();
    if (!fs::exists(entry)) continue;
    argv.back() = entry.string();
    std::string text = help([&] { auto a = argv; a.push_back("--help"); return a; }(), home.path());
    if (!c.extraHelp.empty()) {
      auto a = argv;
      a.insert(a.end(), c.extraHelp.begin(), c.extraHelp.end());
      a.push_back("--help");
      text += help(a, home.path());
    }
    ASSERT_FALSE(text.empty());
    ++asked;
    for (bool web : {false, true}) {
      CLIRequest request{.model = "a-model", .system = "be brief", .prompt = "hello", .web = web};
      if (c.cli == SubscriptionCLI::claude) request.readDir = home.path();
      if (c.cli == SubscriptionCLI::gemini) request.noWebPolicy = home.path() / "policy.toml";
      for (const std::string& arg : CLIRelay::arguments(c.cli, request)) {
        if (arg.size() < 2 || arg[0] != '-' || arg == "-") continue;
        const bool known = text.find(arg + " ") != std::string::npos || text.find(arg + ",") != std::string::npos ||
                           text.find(arg + "\n") != std::string::npos || text.find(arg + "=") != std::string::npos ||
                           text.find(arg + " <") != std::string::npos;
        EXPECT_TRUE(known) << arg << (web ? " (with web access)" : "");
      }
    }
  }
  if (asked == 0) FAIL() << "the command lines are missing: run ./scripts/deps (it runs scripts/agent_clis)";
}

// The real command lines run through the relay for a user who has not
// signed in (a fresh home, no keys or tokens): each answer is the sign-in
// instruction with the command to run, read from each tool's own failure
// (Claude Code's result object, Gemini's error object, the last line Codex
// and Copilot write to standard error), also with a backtrace asked for.
TEST(CLIHelp, EachRealCommandLineSignedOutTellsTheUserToSignIn) {
  struct Case {
    SubscriptionCLI cli;
    const char* program;  ///< in node_modules/.bin
    const char* expected;
  };
  const Case cases[] = {
      {SubscriptionCLI::claude, "claude", "Claude Code is not signed in. Sign in once in Terminal: claude"},
      {SubscriptionCLI::gemini, "gemini", "Gemini CLI is not signed in. Sign in once in Terminal: gemini"},
      {SubscriptionCLI::codex, "codex", "Codex CLI is not signed in. Sign in once in Terminal: codex login"},
      {SubscriptionCLI::copilot, "copilot", "Copilot CLI is not signed in. Sign in once in Terminal: copilot"},
  };
  // Whatever the machine holds, the command lines see no account.
  const char* ACCOUNTS[] = {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "CLAUDE_CODE_OAUTH_TOKEN", "GEMINI_API_KEY",
                            "GOOGLE_API_KEY", "GOOGLE_GENAI_USE_VERTEXAI", "GOOGLE_GENAI_USE_GCA", "OPENAI_API_KEY",
                            "CODEX_API_KEY", "CODEX_HOME", "GH_TOKEN", "GITHUB_TOKEN", "COPILOT_GITHUB_TOKEN", "HOME",
                            "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "RUST_BACKTRACE"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* name : ACCOUNTS) {
    const char* value = std::getenv(name);
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    ::unsetenv(name);
  }
  tw_test::TempHome home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("RUST_BACKTRACE", "1", 1);
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const fs::path exe = MODULES / ".bin" / c.program;
    if (!fs::exists(exe)) continue;
    ++ran;
    CLIRequest request{.system = "Answer in one word.", .prompt = "Say hello.", .timeout = 120};
    auto answer = CLIRelay::ask(c.cli, request, exe, home.path() / "relay");
    ASSERT_FALSE(answer.has_value()) << *answer;
    EXPECT_EQ(answer.error().text(), c.expected);
  }
  for (const auto& [name, value] : saved) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  if (ran == 0) FAIL() << "the command lines are missing: run ./scripts/deps (it runs scripts/agent_clis)";
}

}  // namespace
}  // namespace pemma
