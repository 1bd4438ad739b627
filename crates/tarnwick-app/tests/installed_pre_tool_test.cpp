// The two pre-tool checks a session's settings install (the safety floor and
// the danger check) under hostile input, run as Claude Code runs them: each
// command taken from the written settings file, through `sh -c`, with the
// agent's hook input on standard input. Whatever arrives, neither check
// hangs, crashes into an allowed call, or writes outside its calls file.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include <platform/process.hpp>
#include <tarnwick_core/agent_state/hook_settings.hpp>
#include <tarnwick_core/hooks/hook_input.hpp>
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace as = tarnwick_core::agent_state;
using Json = nlohmann::json;

const std::string TOO_DEEP = "the command nests substitutions too deeply to check";
const std::string TOO_LARGE = "the hook input is larger than 1 MiB";

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string floor_block(const std::string& reason) {
  return "tarnwick safety floor: blocked: " + reason + ". Ask the user to run it.\n";
}

// With `program`, each level runs "echo": a substitution standing as a
// program name is refused for that alone.
std::string nested(int levels, bool program = false) {
  std::string text = "echo ";
  for (int i = 0; i < levels; ++i) text += program ? "$(echo " : "$(";
  return text + "ls" + std::string(size_t(levels), ')');
}

class InstalledPreTool : public ::testing::Test {
 public:
  /// Writes the settings of session "s1" with the floor and the danger
  /// check run by `exe`, and keeps the two commands.
  void install(const fs::path& exe) {
    fs::create_directories(work);
    auto written = as::ensure_hook_settings(state, "s1", std::nullopt, std::nullopt, {}, {}, {}, exe,
                                            as::DangerHook{exe.string(), work.string()}, work);
    ASSERT_TRUE(written) << written.error().message;
    Json settings = Json::parse(read(*written));
    for (const auto& group : settings.at("hooks").at("PreToolUse")) {
      std::string matcher = group.value("matcher", "");
      for (const auto& hook : group.at("hooks")) {
        std::string command = hook.at("command").get<std::string>();
        if (command.find(" hook pre-tool ") != std::string::npos) floor = command;
        if (command.find(" danger-hook ") != std::string::npos) danger = command;
        if (command.find(exe.string()) != std::string::npos) {
          EXPECT_TRUE(matcher == "*" || matcher == "Bash") << command;
        }
      }
    }
    ASSERT_FALSE(floor.empty());
    ASSERT_FALSE(danger.empty());
  }

  /// One installed command as the agent runs it, with a generous limit in
  /// place of waiting forever.
  platform::process::Output run(const std::string& command, const std::string& input) {
    platform::process::Command c;
    c.argv = {"sh", "-c", command};
    c.cwd = work;
    c.stdin_data = input;
    c.env_unset = {"DISPLAY", "WAYLAND_DISPLAY", "TARNWICK_WORKTREE"};
    c.env_set = {{"HOME", (tmp.path() / "home").string()}};
    c.timeout = std::chrono::seconds(60);
    auto out = platform::process::run(c);
    EXPECT_TRUE(out) << command << ": " << (out ? "" : out.error().text());
    return out ? *out : platform::process::Output{-1, 0, "", "did not finish"};
  }

  std::string bash(const std::string& command) {
    Json j = {{"session_id", "0f8fad5b-d9cb-469f-a165-70867728950e"},
              {"transcript_path", "/home/u/.claude/projects/-w/0f8fad5b-d9cb-469f-a165-70867728950e.jsonl"},
              {"cwd", work.string()},
              {"permission_mode", "default"},
              {"hook_event_name", "PreToolUse"},
              {"tool_name", "Bash"},
              {"tool_input", {{"command", command}, {"description", "run it"}}}};
    return j.dump();
  }

  tw_test::TempHome tmp;
  fs::path state = tmp.path() / "state";
  fs::path work = tmp.path() / "work";
  fs::path calls = state / "agent-state" / "s1.calls";
  std::string floor, danger;
};

TEST_F(InstalledPreTool, DeepNestingIsBlockedWithTheFloorsReason) {
  install(TW_TARNWICK_EXE);
  for (int levels : {65, 15000, 200000}) {
    SCOPED_TRACE(levels);
    auto out = run(floor, bash(nested(levels)));
    EXPECT_EQ(out.exit_code, 2);
    EXPECT_EQ(out.err, floor_block(TOO_DEEP));
    // The call was still counted.
    EXPECT_TRUE(read(calls).ends_with(" 1\n")) << read(calls);
    fs::remove(calls);
    // The danger check answers too, rather than dying.
    auto asked = run(danger, bash(nested(levels)));
    EXPECT_EQ(asked.exit_code, 0) << asked.err;
    EXPECT_NE(asked.out.find("\"permissionDecision\":\"ask\""), std::string::npos) << asked.out;
  }
  auto out = run(floor, bash(nested(64, true)));
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(out.err, "");
}

TEST_F(InstalledPreTool, InputPastTheLimitIsBlockedUnread) {
  install(TW_TARNWICK_EXE);
  std::string at_limit = bash("ls");
  at_limit.resize(tarnwick_core::hook_input::INPUT_LIMIT, ' ');
  auto out = run(floor, at_limit);
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(out.err, "");
  const std::string refused = "tarnwick hook: could not record the call in " + calls.string() + ": " + TOO_LARGE +
                              "\n" + floor_block(TOO_LARGE);
  for (const std::string& input : {at_limit + " ", bash(std::string(10 << 20, 'a')), at_limit + "\xff"}) {
    SCOPED_TRACE(input.size());
    fs::remove(calls);
    out = run(floor, input);
    EXPECT_EQ(out.exit_code, 2);
    EXPECT_EQ(out.err, refused);
    EXPECT_FALSE(fs::exists(calls));
  }
  // An input that never ends is refused the same way once the limit is read.
  fs::remove(calls);
  out = run("{ " + floor + "; } < /dev/zero", "");
  EXPECT_EQ(out.exit_code, 2);
  EXPECT_EQ(out.err, refused);
  EXPECT_FALSE(fs::exists(calls));
}

// What stands in the calls file's place when it is no plain file, and
// whether it is still there, untouched, after the call.
TEST_F(InstalledPreTool, ACallsFileThatIsNoPlainFileIsNeitherWaitedOnNorFollowed) {
  install(TW_TARNWICK_EXE);
  fs::path victim = tmp.path() / "victim";
  std::ofstream(victim) << "keep me\n";
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::function<bool()> intact;
  };
  const std::vector<Case> cases = {
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(calls.c_str(), 0600), 0); },
       [&] { return fs::is_fifo(fs::symlink_status(calls)); }},
      {"a link to an endless device", [&] { fs::create_symlink("/dev/zero", calls); },
       [&] { return fs::is_symlink(fs::symlink_status(calls)); }},
      {"a link to another file", [&] { fs::create_symlink(victim, calls); },
       [&] { return fs::is_symlink(fs::symlink_status(calls)) && read(victim) == "keep me\n"; }},
      {"a folder", [&] { fs::create_directory(calls); }, [&] { return fs::is_directory(fs::symlink_status(calls)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(calls);
    c.plant();
    auto out = run(floor, bash("ls"));
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_TRUE(out.err.starts_with("tarnwick hook: could not record the call in " + calls.string() + ": "))
        << out.err;
    EXPECT_TRUE(c.intact());
    out = run(floor, bash("rm -rf /"));
    EXPECT_EQ(out.exit_code, 2);
    EXPECT_TRUE(out.err.ends_with(floor_block("rm -rf /: the root directory"))) << out.err;
    EXPECT_TRUE(c.intact());
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(calls.parent_path()), {}), 1);
  }
  // A plain file far longer than a calls line is unexpected content: only its
  // start is read, and a fresh count replaces it.
  fs::remove_all(calls);
  { std::ofstream(calls) << std::string(64 << 20, '7'); }
  auto out = run(floor, bash("ls"));
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.err, "");
  EXPECT_EQ(read(calls).size(), 67u);
  EXPECT_TRUE(read(calls).ends_with(" 1\n"));
}

// A check that dies (here by a signal, as on a stack overflow) blocks the
// call rather than letting it run unchecked.
TEST_F(InstalledPreTool, BothChecksFailClosedWhenTheyDie) {
  fs::path dying = tmp.path() / "bin" / "tarnwick";
  fs::create_directories(dying.parent_path());
  std::ofstream(dying) << "#!/bin/sh\nkill -SEGV $$\n";
  fs::permissions(dying, fs::perms::owner_all);
  install(dying);
  for (const std::string* command : {&floor, &danger}) {
    auto out = run(*command, bash("ls"));
    EXPECT_EQ(out.exit_code, 2) << *command;
  }
}

}  // namespace
