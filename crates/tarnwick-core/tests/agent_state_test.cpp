// The hook folder's files: tokens, calls lines, agent-session ids, atomic
// writes, shell quoting and the token commands run by a real shell.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/supervision/attention.hpp>
#include "hook_test_util.hpp"
#include <platform/process.hpp>

namespace as = tarnwick_core::agent_state;
using hook_test::TempDir;

namespace {

TEST(AgentStateTokens, FromToken) {
  EXPECT_EQ(as::from_token("idle\n"), as::AgentState::Idle);
  EXPECT_EQ(as::from_token("  busy  "), as::AgentState::Busy);
  EXPECT_EQ(as::from_token("permission"), as::AgentState::Permission);
  // Surrounding whitespace is dropped but case is not folded, so "  busy  " is a token and "Idle"
  // is none.
  EXPECT_EQ(as::from_token("Idle"), std::nullopt);
  EXPECT_EQ(as::from_token("sleeping"), std::nullopt);
  EXPECT_EQ(as::from_token(""), std::nullopt);
}

TEST(AgentStateFiles, ReadState) {
  TempDir dir;
  // A missing file is a successful read that holds no state, not an error.
  EXPECT_EQ(as::read_state(dir.path, "s1"), std::nullopt);
  hook_test::write(as::token_path(dir.path, "s1"), "idle\n");
  auto state = as::read_state(dir.path, "s1");
  // The result has two layers: the outer one says whether the read worked, the inner one whether a
  // known token was found. Both must hold before the pair is used.
  ASSERT_TRUE(state.has_value() && state->has_value());
  EXPECT_EQ((*state)->first, as::AgentState::Idle);
  // The time in the pair has to lie close to the write just made; abs accepts a difference in
  // either direction.
  EXPECT_LT(std::chrono::abs((*state)->second - as::Clock::now()), std::chrono::minutes(5));
  for (std::string bad : {"Busy", "nothing", ""}) {
    hook_test::write(as::token_path(dir.path, "s1"), bad);
    EXPECT_EQ(as::read_state(dir.path, "s1"), std::nullopt) << bad;
  }
  // The byte 0xff cannot occur in UTF-8. Here the outer result fails, unlike the unknown words
  // above, which read as no state.
  hook_test::write(as::token_path(dir.path, "s1"), "busy\xff");
  EXPECT_FALSE(as::read_state(dir.path, "s1").has_value());
}

TEST(AgentStateFiles, RepeatCount) {
  TempDir dir;
  std::string hash(64, 'a');
  EXPECT_EQ(as::read_repeat_count(dir.path, "s"), std::nullopt);
  hook_test::write(as::calls_path(dir.path, "s"), hash + " 3\n");
  EXPECT_EQ(as::read_repeat_count(dir.path, "s"), 3u);
  // The count may carry a plus sign, and the closing newline may be absent.
  hook_test::write(as::calls_path(dir.path, "s"), hash + " +7");
  EXPECT_EQ(as::read_repeat_count(dir.path, "s"), 7u);
  // In order: a second number, no count, an empty hash, an empty file, and 4294967296, which is
  // 2^32 and so one more than 32 unsigned bits can hold.
  for (std::string bad : std::vector<std::string>{hash + " 1 2\n", hash + "\n", " 3\n", "", hash + " 4294967296\n"}) {
    hook_test::write(as::calls_path(dir.path, "s"), bad);
    auto got = as::read_repeat_count(dir.path, "s");
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_EQ(got.error().kind, as::IoKind::InvalidData);
    EXPECT_TRUE(got.error().message.starts_with("unknown content \"")) << got.error().message;
  }
  hook_test::write(as::calls_path(dir.path, "s"), "x\n");
  // The content is quoted with its newline escaped, which keeps the message on one line.
  EXPECT_EQ(as::read_repeat_count(dir.path, "s").error().message, "unknown content \"x\\n\"");
}

TEST(AgentStateFiles, AgentSessionId) {
  TempDir dir;
  auto path = as::agent_session_path(dir.path, "s");
  EXPECT_EQ(as::read_agent_session_id(dir.path, "s"), std::nullopt);
  struct Case {
    std::string content;
    std::optional<std::string> id;
  };
  // A UUID is accepted with braces, in upper case, without dashes or with the urn prefix, and is
  // returned exactly as written, not normalised. Content without a usable id, even broken JSON, is
  // still a successful read holding nullopt, which is why has_value is asserted before the value
  // is compared.
  for (const Case& c : std::vector<Case>{
           {R"({"session_id":"0f8fad5b-d9cb-469f-a165-70867728950e","cwd":"/w"})",
            "0f8fad5b-d9cb-469f-a165-70867728950e"},
           {R"({"session_id":"{0F8FAD5B-D9CB-469F-A165-70867728950E}"})", "{0F8FAD5B-D9CB-469F-A165-70867728950E}"},
           {R"({"session_id":"0f8fad5bd9cb469fa16570867728950e"})", "0f8fad5bd9cb469fa16570867728950e"},
           {R"({"session_id":"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"})",
            "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"},
           {R"({"session_id":"not-a-uuid"})", std::nullopt},
           {R"({"session_id":7})", std::nullopt},
           {R"(["0f8fad5b-d9cb-469f-a165-70867728950e"])", std::nullopt},
           {"not json", std::nullopt}}) {
    hook_test::write(path, c.content);
    auto got = as::read_agent_session_id(dir.path, "s");
    ASSERT_TRUE(got.has_value()) << c.content;
    EXPECT_EQ(*got, c.id) << c.content;
  }
}

TEST(AgentStateFiles, WriteAtomic) {
  TempDir dir;
  auto target = dir.path / "f.txt";
  ASSERT_TRUE(as::write_atomic(target, "one", 0640).has_value());
  EXPECT_EQ(hook_test::read(target), "one");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Replacing the file does not carry over its old mode: the 0640 of the first write gives way to
  // the default.
  ASSERT_TRUE(as::write_atomic(target, "two").has_value());
  EXPECT_EQ(hook_test::read(target), "two");
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // private unless a mode is asked for
  // A single entry in the folder shows that neither write left a temporary file beside the target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
  // A missing parent folder is a failure; write_atomic does not create it.
  EXPECT_FALSE(as::write_atomic(dir.path / "missing" / "f", "x").has_value());
  EXPECT_FALSE(std::filesystem::exists(dir.path / "missing"));
}

TEST(AgentStateFiles, Paths) {
  std::filesystem::path dir = "/state";
  EXPECT_EQ(as::calls_path(dir, "s"), "/state/agent-state/s.calls");
  // calls_file starts from the token path and calls_path from the state folder and id; both must
  // arrive at the same file.
  EXPECT_EQ(as::calls_file("/state/agent-state/s"), "/state/agent-state/s.calls");
  EXPECT_EQ(as::settings_path(dir, "s"), "/state/hooks/s.json");
  EXPECT_EQ(as::quota_file(dir), "/state/quota/claude.json");
  EXPECT_EQ(as::quota_error_file(dir), "/state/quota/claude.error");
  EXPECT_EQ(as::hook_dir(dir), dir);
  EXPECT_EQ(as::agent_path("/a/b", std::nullopt), "/a/b");
  // The invalid byte 0xff comes back as U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_EQ(as::agent_path(std::string("/a/\xff"), std::nullopt), "/a/\xEF\xBF\xBD");
  // With a WSL distribution named, the drive becomes a mount point with a lower-case letter and
  // the backslashes become slashes.
  EXPECT_EQ(as::agent_path("C:\\Users\\me\\x", std::string("Ubuntu")), "/mnt/c/Users/me/x");
}

TEST(AgentStateCommands, ShellQuoting) {
  EXPECT_EQ(as::rule_hook_command("Don't push"), "printf %s 'Don'\\''t push'");
  // The shell replaces $$ with its process id, so the token is first written to a file of its own
  // and then renamed over the target; a reader sees the old token or the whole new one. The
  // closing "|| true" makes the command exit with 0 even if the write fails.
  EXPECT_EQ(as::hook_command_in("/h/agent-state/s", as::AgentState::Idle, std::nullopt),
            "printf %s idle > '/h/agent-state/s'.$$ && mv -f '/h/agent-state/s'.$$ '/h/agent-state/s' || true");
}

TEST(AgentStateCommands, TokenCommandRunsUnderDashAndBash) {
  TempDir dir;
  // The space, the apostrophe and the dollar sign each break the command or change the path if the
  // quoting is wrong.
  auto token = dir.path / "agent-state" / "it's $x";
  std::filesystem::create_directories(token.parent_path());
  for (const char* shell : {"/bin/sh", "/bin/bash"}) {
    platform::process::Command cmd;
    cmd.argv = {shell, "-c", as::hook_command_in(token, as::AgentState::Question, std::nullopt)};
    auto out = platform::process::run(cmd);
    ASSERT_TRUE(out.has_value() && out->ok()) << shell;
    EXPECT_EQ(hook_test::read(token), "question");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(token.parent_path()), {}), 1);
    auto state = as::read_state(dir.path, "it's $x");
    ASSERT_TRUE(state && *state);
    EXPECT_EQ((*state)->first, as::AgentState::Question);
    // Without this removal the second shell could pass on the token the first one left.
    std::filesystem::remove(token);
  }
}

TEST(Attention, CallHashAndCalls) {
  auto a = tarnwick_core::attention::call_hash(R"({"tool_name":"Bash","tool_input":{"command":"ls","b":1}})");
  // The same call with its members in another order and an additional member "x" has to give the
  // same hash, because repeated calls are recognised by it.
  auto b = tarnwick_core::attention::call_hash(R"({"tool_input":{"b":1,"command":"ls"},"tool_name":"Bash","x":2})");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->size(), 64u);
  // SHA-256 of "Bash\0null".
  EXPECT_EQ(tarnwick_core::attention::call_hash(R"({"tool_name":"Bash"})"),
            "e8fdd477134fa23b47efdd32adb6ce1cf07cb1adc3cd91f9066ba7aabe4fd52d");
  // Valid JSON that is not an object is reported as lacking tool_name, not as a JSON error.
  EXPECT_EQ(tarnwick_core::attention::call_hash("[]").error(), "the hook input has no tool_name");
  EXPECT_TRUE(tarnwick_core::attention::call_hash("{").error().starts_with("the hook input is not valid JSON: "));
}

}  // namespace
