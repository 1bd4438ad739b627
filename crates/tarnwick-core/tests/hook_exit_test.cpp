// Every hook command Tarnwick writes for Claude Code, run by dash the way the
// agent runs it, with the state folder gone: status 2 means "block" to the
// agent, so only the safety floor may give it; the state reports succeed.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <tarnwick_core/agent_state/hook_settings.hpp>
#include "hook_test_util.hpp"
#include <platform/process.hpp>

namespace as = tarnwick_core::agent_state;
namespace fs = std::filesystem;

namespace {

struct HookCommand {
  std::string event;
  std::string command;
};

// Flattens the settings, event by event and in file order, into a list of commands. The settings
// are const, so the "hooks" key must exist: nlohmann's const operator[] does not add a missing
// one.
std::vector<HookCommand> commands_of(const nlohmann::ordered_json& settings) {
  std::vector<HookCommand> out;
  for (const auto& [event, groups] : settings["hooks"].items())
    for (const auto& group : groups)
      for (const auto& hook : group["hooks"]) out.push_back({event, hook["command"].get<std::string>()});
  return out;
}

// Gives the exit status of the command, or -1 when it could not be run, which cannot be mistaken
// for 0 or 2. The hook input goes in on standard input.
int run_sh(const std::string& command, const fs::path& cwd) {
  platform::process::Command c;
  c.argv = {"/bin/sh", "-c", command};
  c.cwd = cwd;
  c.stdin_data = R"({"session_id":"s","hook_event_name":"Stop","cwd":")" + cwd.string() + R"("})";
  c.timeout = std::chrono::seconds(20);
  auto out = platform::process::run(c);
  EXPECT_TRUE(out) << command;
  return out ? out->exit_code : -1;
}

TEST(HookExit, StateReportsSucceedWhenTheStateFolderIsGone) {
  hook_test::TempDir dir;
  fs::path gone = dir.path / "gone";  // never made: the user removed the state folder
  struct Case {
    const char* name;
    nlohmann::ordered_json settings;
  };
  as::PermissionHook answer{as::PermissionHook::Kind::Answer, gone / "s1.permission"};
  // /bin/false stands in for the tarnwick program, so a command that relies on it sees a failure.
  // The cloud case passes its folder as shell text, which is why it brings its own quotes.
  const Case cases[] = {
      {"local", as::hook_settings_in(gone / "agent-state" / "s1", gone / "agent-session" / "s1", std::string("be kind"),
                                     std::nullopt, {}, fs::path("/bin/false"), std::nullopt, std::nullopt)},
      {"local asking", as::hook_settings_in(gone / "agent-state" / "s1", gone / "agent-session" / "s1", std::nullopt,
                                            std::nullopt, answer, std::nullopt, std::nullopt, std::nullopt)},
      {"cloud", as::remote_hook_settings("'" + (gone / ".tarnwick" / "agent-state" / "s1").string() + "'")},
  };
  for (const Case& c : cases) {
    auto list = commands_of(c.settings);
    // With an empty list the loop below would pass without having run anything.
    ASSERT_FALSE(list.empty()) << c.name;
    for (const HookCommand& h : list) {
      int status = run_sh(h.command, dir.path);
      // The kind of a command is read from its text, so a change in how the commands are written
      // must be followed here, or they are held to the wrong status.
      bool floor = h.command.find(" hook pre-tool ") != std::string::npos;
      // The command that passes on an answer may fail when its folder is gone, but not with 2,
      // which would block.
      bool answers = h.event == "PermissionRequest" && h.command.starts_with("umask");
      if (floor) EXPECT_EQ(status, 2) << c.name << ": the floor fails closed: " << h.command;
      else if (answers) EXPECT_NE(status, 2) << c.name << ": " << h.command;
      else EXPECT_EQ(status, 0) << c.name << " " << h.event << ": " << h.command;
    }
  }
}

}  // namespace
