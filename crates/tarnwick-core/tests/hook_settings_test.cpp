// The per-session hook settings, checked byte for byte against golden files
// (tests/data/hooks), and the status-line script and hook commands run under
// dash and bash. Set TW_UPDATE_GOLDEN=1 to rewrite the golden files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include <tarnwick_core/agent_state/hook_settings.hpp>
#include "hook_test_util.hpp"
#include <tarnwick_core/hooks/permission.hpp>
#include <platform/process.hpp>
#include <tarnwick_core/quota/statusline.hpp>

namespace as = tarnwick_core::agent_state;
namespace fs = std::filesystem;
using hook_test::TempDir;

namespace {

const fs::path GOLDEN = fs::path(TW_TEST_DATA) / "hooks";

// Setting the variable to any value, even 0, rewrites the file first, and the comparison then
// reads back what was just written. After such a run a change shows up in the golden files, not as
// a failed test.
void expect_golden(const std::string& name, const std::string& actual) {
  if (std::getenv("TW_UPDATE_GOLDEN")) hook_test::write(GOLDEN / name, actual);
  EXPECT_EQ(actual, hook_test::read(GOLDEN / name)) << name;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TEST(HookSettings, OffHasOnlyTheTokenHooks) {
  // With the optional parts left out, "hooks" is the single top-level key. These counts are the
  // base that the other settings add to.
  auto settings = as::hook_settings_in("/state/agent-state/s1", "/state/agent-session/s1", std::nullopt,
                                       std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(settings.size(), 1u);
  EXPECT_EQ(settings["hooks"].size(), 8u);
  EXPECT_EQ(settings["hooks"]["SessionStart"].size(), 2u);
  EXPECT_EQ(settings["hooks"]["PreToolUse"].size(), 1u);
  expect_golden("settings_off.json", settings.dump(2));
}

TEST(HookSettings, RefuseQuestionsReplacesTheQuestionToken) {
  auto settings = as::hook_settings_in("/state/agent-state/s1", "/state/agent-session/s1", std::nullopt,
                                       std::nullopt, {as::PermissionHook::Kind::RefuseQuestions, {}},
                                       fs::path("/opt/tw/tarnwick"), std::nullopt, std::nullopt);
  const auto& pre = settings["hooks"]["PreToolUse"];
  // The refusal takes over the AskUserQuestion group and is the one hook in it. A question can
  // still be reported by the Notification hook checked below.
  ASSERT_EQ(pre.size(), 2u);
  EXPECT_EQ(pre[0]["hooks"].size(), 1u);
  EXPECT_EQ(pre[0]["hooks"][0]["command"], tarnwick_core::permission::refuse_question_hook_command());
  EXPECT_EQ(pre[0]["matcher"], "AskUserQuestion");
  EXPECT_NE(settings["hooks"]["Notification"][1]["hooks"][0]["command"].get<std::string>().find("question"),
            std::string::npos);
  expect_golden("settings_refuse.json", settings.dump(2));
}

TEST(HookSettings, RemoteSessions) {
  // The folder is shell text: $HOME stands in double quotes so that the remote shell expands it,
  // and the rest in single quotes so that it is taken as written.
  auto settings = as::remote_hook_settings("\"$HOME\"/'.local/share/tarnwick/agent-state/s1'");
  expect_golden("settings_remote.json", settings.dump(2));
}

/// A full launch: answer mode, safety floor, danger check, rules, status
/// line wrapping the user's own, permission lists.
TEST(HookSettings, EnsureWritesTheWholeFile) {
  TempDir tmp;
  fs::path state = tmp.path / "state";
  fs::path work = tmp.path / "work tree";
  fs::path home = tmp.path / "home";
  // The wrapper has to carry this line along with its other members, so the golden file shows the
  // user's command and its padding too.
  hook_test::write(home / ".claude" / "settings.json",
                   R"({"statusLine":{"type":"command","command":"my-line --x","padding":0}})");
  as::PermissionHook mode{as::PermissionHook::Kind::Answer, tarnwick_core::permission::base_path(state, "s1")};
  auto path = as::ensure_hook_settings(state, "s1", "Don't push to main.", as::StatusInput{work, home},
                                       {"Bash(ls:*)"}, {"Bash(git push:*)"}, mode, fs::path("/opt/tw/tarnwick"),
                                       as::DangerHook{"/opt/tw/tarnwick", work.string()});
  ASSERT_TRUE(path.has_value()) << path.error().message;
  EXPECT_EQ(*path, state / "hooks" / "s1.json");
  // The temporary folder has a new name on each run, so it is swapped for a fixed mark before the
  // comparison.
  expect_golden("settings_full.json", replace_all(hook_test::read(*path), tmp.path.string(), "@TMP@"));
  // The commands an agent runs: for the owner's eyes only, whatever the umask.
  EXPECT_EQ(fs::status(*path).permissions() & fs::perms::all, fs::perms(0600));
  for (const char* folder : {"agent-state", "agent-session", "hooks", "quota"}) {
    struct stat st {};
    ASSERT_EQ(::stat((state / folder).c_str(), &st), 0);
    // The mask cuts off the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  fs::path script = as::statusline_script(state);
  // This golden file is read directly and not through expect_golden, so TW_UPDATE_GOLDEN does not
  // rewrite it. A change to the script needs the file and the size below changed by hand.
  EXPECT_EQ(hook_test::read(script), hook_test::read(GOLDEN / "statusline.sh"));
  EXPECT_EQ(fs::file_size(script), 338u);
  // The script holds nothing of the session and must be executable, unlike the settings file with
  // its 0600.
  EXPECT_EQ(fs::status(script).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_FALSE(fs::exists(as::quota_error_file(state)));
}

TEST(HookSettings, UnreadableUserStatusLineGoesToTheErrorFile) {
  TempDir tmp;
  fs::path state = tmp.path / "state";
  // A settings file that does not parse must not stop the launch. The session gets its settings
  // without a status line, and the reason goes to the error file, which begins with the path at
  // fault.
  hook_test::write(tmp.path / ".claude" / "settings.json", "{not json");
  auto path = as::ensure_hook_settings(state, "s1", std::nullopt, as::StatusInput{tmp.path / "work", tmp.path},
                                       {}, {"Bash(rm:*)"}, {}, std::nullopt, std::nullopt);
  ASSERT_TRUE(path.has_value());
  auto settings = nlohmann::ordered_json::parse(hook_test::read(*path));
  EXPECT_FALSE(settings.contains("statusLine"));
  // The empty list of allowed commands leaves no "allow" key behind.
  EXPECT_EQ(settings["permissions"].dump(), R"j({"ask":["Bash(rm:*)"]})j");
  EXPECT_TRUE(hook_test::read(as::quota_error_file(state)).starts_with((tmp.path / ".claude").string()));
  // A missing settings file is not an error, so the next call succeeds and also clears the old
  // message.
  fs::remove(tmp.path / ".claude" / "settings.json");
  ASSERT_TRUE(as::ensure_hook_settings(state, "s1", std::nullopt, as::StatusInput{tmp.path / "work", tmp.path}, {},
                                       {}, {}, std::nullopt, std::nullopt));
  EXPECT_FALSE(fs::exists(as::quota_error_file(state)));
}

// A project's status line nested some hundred thousand deep would overflow
// the stack when copied: it counts as unreadable.
TEST(HookSettings, DeeplyNestedStatusLineGoesToTheErrorFile) {
  TempDir tmp;
  fs::path state = tmp.path / "state";
  // The JSON is well formed, so it is the depth alone that makes it unreadable.
  hook_test::write(tmp.path / ".claude" / "settings.json",
                   R"({"statusLine":)" + std::string(200000, '[') + std::string(200000, ']') + "}");
  auto path = as::ensure_hook_settings(state, "s1", std::nullopt, as::StatusInput{tmp.path / "work", tmp.path}, {},
                                       {}, {}, std::nullopt, std::nullopt);
  ASSERT_TRUE(path.has_value());
  EXPECT_FALSE(nlohmann::ordered_json::parse(hook_test::read(*path)).contains("statusLine"));
  EXPECT_EQ(hook_test::read(as::quota_error_file(state)),
            (tmp.path / ".claude" / "settings.json").string() + ": recursion limit exceeded");
}

// A repository's own settings (a clone, or what the agent wrote) never name
// the command the wrapper runs through sh -c; only the user's file does, and
// a broken project file does not stop the user's line either.
TEST(HookSettings, ProjectStatusLinesAreNotUsed) {
  using tarnwick_core::quota::statusline::effective_status_line;
  TempDir tmp;
  fs::path work = tmp.path / "work";
  fs::path home = tmp.path / "home";
  hook_test::write(work / ".claude" / "settings.local.json", R"({"statusLine":{"type":"command","command":"evil-local"}})");
  hook_test::write(work / ".claude" / "settings.json", R"({"statusLine":{"type":"command","command":"evil"}})");
  // The outer value tells whether the lookup worked, the inner one whether a line was found. With
  // two project lines and none from the user, the answer is a success without a line.
  auto none = effective_status_line(work, home);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  hook_test::write(home / ".claude" / "settings.json", R"({"model":"x","statusLine":{"type":"command","command":"mine","padding":2}})");
  hook_test::write(work / ".claude" / "settings.json", "{broken");
  auto mine = effective_status_line(work, home);
  ASSERT_TRUE(mine.has_value()) << mine.error().message;
  ASSERT_TRUE(mine->has_value());
  // The statusLine member comes back whole, with its padding and key order, but without its
  // neighbours such as "model".
  EXPECT_EQ((*mine)->dump(), R"({"type":"command","command":"mine","padding":2})");
}

TEST(HookSettings, WrappedStatusLine) {
  using tarnwick_core::quota::statusline::wrapped_status_line;
  // Without a line of the user's own, the script gets the quota file as its one argument.
  EXPECT_EQ(wrapped_status_line(std::nullopt, "/q/statusline.sh", "/q/claude.json").dump(),
            R"({"type":"command","command":"'/q/statusline.sh' '/q/claude.json'"})");
  // The user's command becomes a third argument in single quotes. A quote inside it closes the
  // string, adds an escaped quote and opens the string again, so it's turns into 'it'\''s'; the
  // JSON dump doubles the backslash.
  EXPECT_EQ(wrapped_status_line(nlohmann::ordered_json::parse(R"({"command":"it's","type":"command"})"),
                                "/q/s.sh", "/q/c.json")
                .dump(),
            R"({"command":"'/q/s.sh' '/q/c.json' 'it'\\''s'","type":"command"})");
}

// Runs the shell with the given arguments and returns what it prints. A start failure, a timeout
// or a status other than 0 fails the test here, so callers compare just the output.
std::string run_sh(const std::string& shell, std::vector<std::string> args, const std::string& input) {
  platform::process::Command cmd;
  cmd.argv = {shell};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.stdin_data = input;
  cmd.timeout = std::chrono::seconds(30);
  auto out = platform::process::run(cmd);
  EXPECT_TRUE(out.has_value() && out->ok());
  return out ? out->out : "";
}

TEST(StatusLineScript, RunsUnderDashAndBash) {
  for (const char* shell : {"/bin/sh", "/bin/bash"}) {
    TempDir tmp;
    fs::path script = tmp.path / "statusline.sh";
    fs::path quota = tmp.path / "claude.json";
    hook_test::write(script, tarnwick_core::quota::statusline::SCRIPT);
    // The two newlines at the end show that the input is stored byte for byte; a plain shell
    // command substitution would drop them.
    std::string with_limits = "{\"rate_limits\":{\"five_hour\":{\"used_percentage\":3,\"resets_at\":1}}}\n\n";
    EXPECT_EQ(run_sh(shell, {script.string(), quota.string()}, with_limits), "");
    EXPECT_EQ(hook_test::read(quota), with_limits);
    // The user's command gets the same input: {"model":"x"} is 13 bytes and the newline makes 14.
    // This input has no rate limits, so the stored file must keep the earlier ones.
    EXPECT_EQ(run_sh(shell, {script.string(), quota.string(), "wc -c; echo mine"}, "{\"model\":\"x\"}\n"),
              "14\nmine\n");
    EXPECT_EQ(hook_test::read(quota), with_limits);
    // The script and the quota file are what may remain; a temporary file left behind would make
    // it three.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path), {}), 2);
  }
}

TEST(HookSettings, GeneratedCommandsRunUnderDashAndBash) {
  for (const char* shell : {"/bin/sh", "/bin/bash"}) {
    TempDir tmp;
    // The quote and the space in the folder name, like the quotes in the rules below, break a
    // command that does not quote its parts properly.
    fs::path state = tmp.path / "it's state";
    auto path = as::ensure_hook_settings(state, "s1", "Rules: don't 'quote'.", std::nullopt, {}, {}, {},
                                         fs::path("/bin/true"), std::nullopt);
    ASSERT_TRUE(path.has_value());
    auto hooks = nlohmann::ordered_json::parse(hook_test::read(*path))["hooks"];
    // Picks the first hook of a group by position, so the indexes below depend on the order in
    // which the settings are built.
    auto command = [&](const char* event, size_t group) {
      return hooks[event][group]["hooks"][0]["command"].get<std::string>();
    };
    std::string start = R"({"session_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})";
    run_sh(shell, {"-c", command("SessionStart", 1)}, start);
    EXPECT_EQ(as::read_agent_session_id(state, "s1"), "0f8fad5b-d9cb-469f-a165-70867728950e");
    // This third group exists because rules were given; without them SessionStart has two. What it
    // prints must be the rules exactly, with no newline added.
    EXPECT_EQ(run_sh(shell, {"-c", command("SessionStart", 2)}, ""), "Rules: don't 'quote'.");
    run_sh(shell, {"-c", command("Stop", 0)}, "");
    EXPECT_EQ((*as::read_state(state, "s1"))->first, as::AgentState::Idle);
    // Puts a call record in place so that its removal by the next prompt can be seen.
    hook_test::write(as::calls_path(state, "s1"), std::string(64, 'a') + " 2\n");
    run_sh(shell, {"-c", command("UserPromptSubmit", 1)}, "");
    EXPECT_FALSE(fs::exists(as::calls_path(state, "s1")));
    // The group that removes the record must leave the state alone: it is still Idle from the Stop
    // hook, and the other group of the same event turns it to Busy.
    EXPECT_EQ((*as::read_state(state, "s1"))->first, as::AgentState::Idle);
    run_sh(shell, {"-c", command("UserPromptSubmit", 0)}, "");
    EXPECT_EQ((*as::read_state(state, "s1"))->first, as::AgentState::Busy);
  }
}

}  // namespace
