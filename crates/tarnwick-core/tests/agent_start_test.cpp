// An agent started the whole way in a real tmux pane: the command line of
// the agent module typed through a launch script, a stand-in `claude` on the
// PATH recording its arguments and environment, and the provider key handed
// over on standard input, read by the agent, and gone from tmux afterwards.

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <tarnwick_core/agent/agent.hpp>
#include <tarnwick_core/host/host.hpp>
#include <tarnwick_core/provider/provider.hpp>
#include <tarnwick_core/host/tmux.hpp>
#include <platform/shell.hpp>

#include "session_fixture.hpp"

namespace fs = std::filesystem;
namespace tmux = tarnwick_core::tmux;
namespace agent = tarnwick_core::agent;
using tarnwick_core::model::Agent;

namespace {

std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

TEST(AgentStart, ClaudeThroughOpenRouterInATmuxPane) {
  char tmpl[] = "/tmp/tw-start-XXXXXX";
  fs::path root = ::mkdtemp(tmpl);
  ::setenv("TMUX_TMPDIR", root.c_str(), 1);
  ::setenv("HOME", root.c_str(), 1);
  ::unsetenv("TMUX");
  fs::create_directories(root / "bin");
  const fs::path record = root / "record";
  // The stand-in agent: one argument per line, then its key and base URL, then
  // its own command line as /proc shows it; it stays alive to be looked at.
  std::ofstream(root / "bin" / "claude")
      << "#!/bin/sh\n"
         "{ for a in \"$@\"; do printf 'arg:%s\\n' \"$a\"; done\n"
         "  printf 'key:%s\\nurl:%s\\n' \"$ANTHROPIC_AUTH_TOKEN\" \"$ANTHROPIC_BASE_URL\"\n"
         "  printf 'pid:%s\\n' $$; } > " << record.string() << ".tmp\n"
         "mv " << record.string() << ".tmp " << record.string() << "\nexec sleep 30\n";
  fs::permissions(root / "bin" / "claude", fs::perms::owner_all);
  const std::string saved = std::getenv("PATH");
  ::setenv("PATH", ((root / "bin").string() + ":" + saved).c_str(), 1);

  tarnwick_core::model::Session s;
  s.id = "0b7c9a3e-1f2d-4c5b-8a6e-9d0f1e2a3b4c";
  s.agent = Agent::ClaudeCode;
  s.model = "opus";
  s.provider = tarnwick_core::provider::Provider::OpenRouter;
  s.auto_mode = true;
  const std::string prompt = "fix it's \"bug\" $HOME `id`";
  auto line = agent::launch_for(s, {}, root / "settings file.json", prompt, std::nullopt, {}, {});
  ASSERT_TRUE(line.has_value());
  auto launch = tarnwick_core::provider::provider_launch(Agent::ClaudeCode, *s.provider, {}).value();

  const std::string name = "tarnwick-0b7c9a3e";
  const std::string key = "sk-or-v1-0123456789abcdef";
  ASSERT_TRUE(tmux::new_session(name, root).has_value());
  ASSERT_TRUE(tmux::set_environment_from_stdin(name, *launch.key_var, key).has_value());
  // A launch script: import the one variable, drop it from tmux, export the
  // provider environment, run the agent.
  const fs::path script = root / "launch.sh";
  {
    std::ofstream f(script);
    // A login shell's start files may reset PATH; the stand-in must come first.
    f << "export PATH=" << platform::shell::quote((root / "bin").string()) << ":\"$PATH\"\n";
    f << "eval \"$(tmux -L tarnwick show-environment -s -t =" << name << " " << *launch.key_var << ")\"\n"
      << "tmux -L tarnwick set-environment -u -t =" << name << " " << *launch.key_var << "\n";
    for (const auto& [k, v] : launch.env) f << "export " << k << "=" << platform::shell::quote(v) << "\n";
    f << *line << "\n";
  }
  ASSERT_TRUE(tmux::send_keys(name, ". " + platform::shell::quote(script.string())).has_value());
  for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::setenv("PATH", saved.c_str(), 1);
  const std::string got = read(record);
  ASSERT_FALSE(got.empty()) << tmux::capture_pane(name).value_or("");
  const std::string want_args = "arg:--session-id\narg:" + s.id + "\narg:--settings\narg:" + (root / "settings file.json").string() +
                                "\narg:--dangerously-skip-permissions\narg:--model\narg:opus\narg:" + prompt + "\n";
  EXPECT_TRUE(got.starts_with(want_args)) << got;
  EXPECT_NE(got.find("key:" + key + "\n"), std::string::npos);
  EXPECT_NE(got.find("url:https://openrouter.ai/api\n"), std::string::npos);

  // The key is on no command line of the agent and no longer in tmux.
  auto pid = got.substr(got.find("pid:") + 4);
  pid = pid.substr(0, pid.find('\n'));
  EXPECT_EQ(read(fs::path("/proc") / pid / "cmdline").find(key), std::string::npos);
  auto env = tmux::run(tmux::TmuxServer::Own, {"show-environment", "-t", "=" + name});
  ASSERT_TRUE(env.has_value());
  EXPECT_EQ(env->out.find(key), std::string::npos);

  ASSERT_TRUE(tmux::set_environment_from_stdin(name, "TW_OTHER", "x").has_value());
  ASSERT_TRUE(tmux::unset_environment(name, "TW_OTHER").has_value());
  auto other = tmux::run(tmux::TmuxServer::Own, {"show-environment", "-t", "=" + name, "TW_OTHER"});
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->out, "");
  (void)tmux::run(tmux::TmuxServer::Own, {"kill-server"});
  session_test::remove_when_quiet(root);
}
