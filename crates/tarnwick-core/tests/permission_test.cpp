// Permission requests: the window side's queue, statuses and cleanup, the
// descriptions, and the hook script end to end under dash and bash with a
// fake agent feeding it a request.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <thread>

#include "hook_test_util.hpp"
#include <tarnwick_core/lang/lang.hpp>
#include <tarnwick_core/hooks/permission.hpp>
#include <platform/process.hpp>

namespace pm = tarnwick_core::permission;
namespace as = tarnwick_core::agent_state;
using hook_test::TempDir;
using namespace std::chrono_literals;

namespace {

const std::string SID = "sess";
// A valid id is sixteen lowercase hexadecimal digits; RID and RID2 both fit, and RID sorts before
// RID2.
const std::string RID = "0123456789abcdef";
const std::string RID2 = "fedcba9876543210";

// Must run after the file is written, since writing sets a new time. utime takes whole seconds, so
// the fraction is cut off, and tests that compare for equality round their times down first. A
// failed ASSERT here leaves only this helper, not the calling test.
void set_mtime(const std::filesystem::path& p, as::Clock::time_point t) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  struct utimbuf times {secs, secs};
  ASSERT_EQ(::utime(p.c_str(), &times), 0);
}

// The state of a request lives in file times: the request file's time is its arrival, and the
// alive file's time is the last sign from the waiting hook. Without a value for alive, no alive
// file is written.
void put_request(const TempDir& dir, const std::string& rid, const std::string& body, as::Clock::time_point arrived,
                 std::optional<as::Clock::time_point> alive) {
  hook_test::write(pm::request_path(dir.path, SID, rid), body);
  set_mtime(pm::request_path(dir.path, SID, rid), arrived);
  if (alive) {
    hook_test::write(pm::alive_path(dir.path, SID, rid), "");
    set_mtime(pm::alive_path(dir.path, SID, rid), *alive);
  }
}

// The first line repeats the id from the file name and the rest is the JSON. read_queue reports an
// error when the two ids differ.
std::string request_body(const std::string& rid, const std::string& json = R"({"tool_name":"Bash","tool_input":{"command":"ls"}})") {
  return rid + "\n" + json;
}

TEST(PermissionIds, ValidAndListed) {
  EXPECT_TRUE(pm::valid_id(RID));
  EXPECT_FALSE(pm::valid_id("0123456789abcde"));
  EXPECT_FALSE(pm::valid_id("0123456789ABCDEF"));
  TempDir dir;
  auto now = as::Clock::now();
  put_request(dir, RID, request_body(RID), now, now);
  // These four files must not be listed: an id one digit short, an id in capitals, a name with a
  // ".tmp" ending, and a valid id that belongs to another session.
  hook_test::write(dir.path / (SID + ".permission.request.0123456789abcde"), "x");
  hook_test::write(dir.path / (SID + ".permission.request.0123456789ABCDEF"), "x");
  hook_test::write(dir.path / (SID + ".permission.request." + RID2 + ".tmp"), "x");
  hook_test::write(dir.path / ("other.permission.request." + RID2), "x");
  EXPECT_EQ(pm::request_ids(dir.path, SID), std::vector<std::string>{RID});
  // A folder that does not exist counts as having no requests and is not an error.
  EXPECT_EQ(pm::request_ids(dir.path / "missing", SID), std::vector<std::string>{});
}

TEST(PermissionStatus, AliveSilentGone) {
  TempDir dir;
  auto now = as::Clock::now();
  // Rounded down to a whole second because file times are set that way; with a fraction left in,
  // the comparison with t0 below would fail.
  auto t0 = std::chrono::floor<std::chrono::seconds>(now) - 100s;
  put_request(dir, RID, request_body(RID), t0, t0 + 95s);
  using K = pm::RequestStatus::Kind;
  // The last sign came at t0 + 95s, so it is exactly 5 seconds old here and still counts as alive.
  // Half a second later the request is silent, and the time reported with it is its arrival, t0,
  // not the last sign.
  EXPECT_EQ(pm::status(dir.path, SID, RID, t0 + 100s)->kind, K::Alive);
  EXPECT_EQ(*pm::status(dir.path, SID, RID, t0 + 100s + 500ms), (pm::RequestStatus{K::Silent, t0}));
  EXPECT_EQ(pm::status(dir.path, SID, RID, t0 + 10s)->kind, K::Alive);  // touched in the future
  // With no alive file the age of the request decides: silent at 660 seconds, gone at 661.
  std::filesystem::remove(pm::alive_path(dir.path, SID, RID));
  EXPECT_EQ(pm::status(dir.path, SID, RID, t0 + 660s)->kind, K::Silent);
  EXPECT_EQ(pm::status(dir.path, SID, RID, t0 + 661s)->kind, K::Gone);
  // Asking for the status also removes a request that is gone, so status is not a pure query. An
  // earlier time passed in afterwards does not bring the request back.
  EXPECT_FALSE(std::filesystem::exists(pm::request_path(dir.path, SID, RID)));
  EXPECT_EQ(pm::status(dir.path, SID, RID, t0)->kind, K::Gone);
}

TEST(PermissionQueue, OrderAndSilent) {
  TempDir dir;
  auto now = std::chrono::floor<std::chrono::seconds>(as::Clock::now());
  put_request(dir, RID, request_body(RID), now - 3s, now);
  // Arrived 17 seconds before RID, so it must come first although its id sorts after RID; an order
  // by name would fail here. A tool_input that is present but null is accepted, while a missing
  // one is an error.
  put_request(dir, RID2, request_body(RID2, R"({"tool_name":"Read","tool_input":null})"), now - 20s, now);
  std::string silent = "00000000000000aa";
  // The last sign is 10 seconds old, past the limit of 5, so this request is left out of the list.
  // It shows up only in latest_silent, by its arrival 30 seconds ago.
  put_request(dir, silent, request_body(silent), now - 30s, now - 10s);
  auto queue = pm::read_queue(dir.path, SID, now);
  ASSERT_TRUE(queue.has_value()) << queue.error().message;
  ASSERT_EQ(queue->requests.size(), 2u);
  EXPECT_EQ(queue->requests[0].id, RID2);
  EXPECT_EQ(queue->requests[0].tool_name, "Read");
  EXPECT_TRUE(queue->requests[0].tool_input.is_null());
  EXPECT_EQ(queue->requests[1].id, RID);
  EXPECT_EQ(queue->latest_silent, now - 30s);
}

TEST(PermissionQueue, MalformedRequestsFail) {
  struct Case {
    std::string body;
    std::string reason;
  };
  // One bad request makes the whole read fail. The checks have an order: the id line comes before
  // the JSON, and "[1]" is valid JSON, so it is reported for its missing tool_name.
  for (const Case& c : std::vector<Case>{{RID, "no id line"},
                                         {"xyz\n{}", "bad id"},
                                         {RID2 + "\n{}", "the id differs from the file name"},
                                         {RID + "\n{", "bad JSON"},
                                         {RID + "\n[1]", "no tool_name"},
                                         {RID + "\n{\"tool_name\":\"Bash\"}", "no tool_input"},
                                         // Nested too deep to copy without overflowing the stack.
                                         {RID + "\n{\"tool_name\":\"Bash\",\"tool_input\":" + std::string(200000, '[') +
                                              std::string(200000, ']') + "}",
                                          "bad JSON"}}) {
    // A new folder for each case, so that only one bad file is there to cause the error.
    TempDir dir;
    auto now = as::Clock::now();
    put_request(dir, RID, c.body, now, now);
    auto queue = pm::read_queue(dir.path, SID, now);
    ASSERT_FALSE(queue.has_value()) << c.body;
    EXPECT_EQ(queue.error().message, "permission request: " + c.reason);
  }
}

TEST(PermissionQueue, VanishedRequestIsSkipped) {
  TempDir dir;
  auto now = as::Clock::now();
  put_request(dir, RID, request_body(RID), now, now);
  // Only the alive file exists for this id, as when a request is removed while its alive file is
  // still there. The queue must neither fail nor list it.
  hook_test::write(pm::alive_path(dir.path, SID, RID2), "");  // alive, request already removed
  auto queue = pm::read_queue(dir.path, SID, now);
  ASSERT_TRUE(queue.has_value());
  EXPECT_EQ(queue->requests.size(), 1u);
}

TEST(PermissionCleanup, AnswerAndRemoval) {
  TempDir dir;
  auto now = std::chrono::floor<std::chrono::seconds>(as::Clock::now());
  EXPECT_EQ(pm::write_answer(dir.path, SID, "bad", pm::PermissionAnswer::Allow).error().message,
            "permission answer: bad id");
  // An answer can be written although no request with this id exists yet. The file stays in place
  // until the cleanup below removes it together with the request.
  ASSERT_TRUE(pm::write_answer(dir.path, SID, RID, pm::PermissionAnswer::AskInChat).has_value());
  EXPECT_EQ(hook_test::read(pm::answer_path(dir.path, SID, RID)), "ask-in-chat");
  put_request(dir, RID, request_body(RID), now - 60s, now - 30s);   // silent
  put_request(dir, RID2, request_body(RID2), now - 60s, now);       // alive
  // Busy or unknown state: nothing is settled.
  ASSERT_TRUE(pm::remove_settled_requests(dir.path, SID, std::make_pair(as::AgentState::Busy, now), now));
  ASSERT_TRUE(pm::remove_settled_requests(dir.path, SID, std::nullopt, now));
  EXPECT_EQ(pm::request_ids(dir.path, SID)->size(), 2u);
  // Idle since before the request arrived: not settled by that turn.
  ASSERT_TRUE(pm::remove_settled_requests(dir.path, SID, std::make_pair(as::AgentState::Idle, now - 90s), now));
  EXPECT_EQ(pm::request_ids(dir.path, SID)->size(), 2u);
  // Both requests arrived 60 seconds ago, before the agent became idle 10 seconds ago, so both
  // could be settled. Only RID is removed because its hook is silent; RID2 still has a waiting
  // hook and must stay.
  ASSERT_TRUE(pm::remove_settled_requests(dir.path, SID, std::make_pair(as::AgentState::Idle, now - 10s), now));
  EXPECT_EQ(pm::request_ids(dir.path, SID), std::vector<std::string>{RID2});
  EXPECT_FALSE(std::filesystem::exists(pm::answer_path(dir.path, SID, RID)));
  put_request(dir, RID, request_body(RID), now - 60s, now - 30s);
  // Takes no agent state: silence alone is enough to remove RID here, and the living RID2 is again
  // left alone.
  ASSERT_TRUE(pm::remove_dead_requests(dir.path, SID, now));
  EXPECT_EQ(pm::request_ids(dir.path, SID), std::vector<std::string>{RID2});
}

// parse throws on bad JSON, so a typing error in a test's input shows up as a failure of that
// test.
pm::PermissionRequest req(std::string tool, const char* input) {
  return {RID, std::move(tool), nlohmann::json::parse(input)};
}

TEST(PermissionDescribe, Parts) {
  // Fixes the language, because the descriptions are translated and the expected texts below are
  // English.
  tarnwick_core::lang::OverrideGuard english(tarnwick_core::lang::Lang::En);
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(pm::describe_parts(req("Bash", R"({"command":"ls -la"})")),
            (P{"The agent wants to run this command:", "ls -la"}));
  EXPECT_EQ(pm::describe_parts(req("Write", R"({"file_path":"a.txt","content":"hi"})")),
            (P{"The agent wants to write this file:", "a.txt\n\nhi"}));
  // With replace_all set, a sentence about every occurrence goes between the file name and the two
  // texts.
  EXPECT_EQ(pm::describe_parts(req("Edit", R"({"file_path":"a","old_string":"x","new_string":"y","replace_all":true})")),
            (P{"The agent wants to change this file:",
               "a\n\nEvery occurrence in the file is replaced.\n\nBefore:\nx\n\nAfter:\ny"}));
  // Falls back to the general form, which prints the whole input as JSON with an indent of two.
  // The keys come out in alphabetical order because nlohmann::json keeps objects sorted, so
  // "edits" stands before "file_path".
  EXPECT_EQ(pm::describe_parts(req("MultiEdit", R"({"file_path":"a","edits":[{"old_string":"x"}]})")),
            (P{"The agent wants to use the tool MultiEdit with these data:",
               "{\n  \"edits\": [\n    {\n      \"old_string\": \"x\"\n    }\n  ],\n  \"file_path\": \"a\"\n}"}));
  // Takes effect although the English guard is still in scope, so the newest guard wins.
  tarnwick_core::lang::OverrideGuard spanish(tarnwick_core::lang::Lang::Es);
  EXPECT_EQ(pm::describe_parts(req("WebFetch", R"({"url":"https://x"})")),
            (P{"El agente quiere abrir esta dirección web:", "https://x"}));
  EXPECT_EQ(pm::describe_parts(req("Glob", R"({"pattern":"*"})")).first,
            "El agente quiere usar la herramienta Glob con estos datos:");
}

/// Runs the hook script as the agent would, with `input` on stdin.
std::string run_hook(const std::string& shell, const std::string& script, const std::string& input) {
  platform::process::Command cmd;
  cmd.argv = {shell, "-c", script};
  cmd.stdin_data = input;
  // Ends a hook that never gets its answer, so that a broken script fails the test instead of
  // hanging it.
  cmd.timeout = 60s;
  auto out = platform::process::run(cmd);
  // EXPECT is needed here because ASSERT cannot be used in a function that returns a value. After
  // a failed start the caller gets an empty string.
  EXPECT_TRUE(out.has_value() && out->ok());
  return out ? out->out : "";
}

// The script blocks until it is answered, so it runs on a thread of its own while the test's
// thread plays the window: it polls the queue, checks the request, writes an answer and then waits
// for the script to end.
TEST(PermissionHookScript, EndToEndWithAFakeAgent) {
  struct Case {
    std::optional<pm::PermissionAnswer> answer;
    std::string raw_answer;  ///< written instead when not empty
    std::string output;
  };
  // Shared start of each deny output, up to the message; the cases add the quoted message and the
  // closing braces.
  const std::string deny = R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"deny","message":)";
  const std::vector<Case> cases = {
      {pm::PermissionAnswer::Allow, "", R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}})" "\n"},
      {pm::PermissionAnswer::Deny, "", deny + R"("The person did not allow this in Tarnwick."}}})" "\n"},
      {pm::PermissionAnswer::AskInChat, "", deny + R"("ask the question as plain text in the chat, one question per turn"}}})" "\n"},
      {std::nullopt, "allow\n", deny + R"("the person did not answer in Tarnwick"}}})" "\n"},
  };
  for (const char* shell : {"/bin/sh", "/bin/bash"}) {
    for (const Case& c : cases) {
      TempDir dir;
      auto token = as::token_path(dir.path, SID);
      std::filesystem::create_directories(token.parent_path());
      std::string script = pm::answer_hook_command_in(pm::base_path(dir.path, SID), token, std::nullopt);
      std::string input = R"({"session_id":"x","tool_name":"Bash","tool_input":{"command":"rm -rf build"}})";
      std::string output;
      std::thread agent([&] { output = run_hook(shell, script, input); });
      std::optional<pm::PermissionRequest> seen;
      // Polls at most 200 times with 50 ms between tries, about 10 seconds, since the script needs
      // a moment to start and write its request.
      for (int i = 0; i < 200 && !seen; ++i) {
        auto queue = pm::read_queue(dir.path, SID, as::Clock::now());
        ASSERT_TRUE(queue.has_value()) << queue.error().message;
        if (!queue->requests.empty()) seen = queue->requests[0];
        else std::this_thread::sleep_for(50ms);
      }
      ASSERT_TRUE(seen.has_value());
      EXPECT_EQ(seen->tool_name, "Bash");
      EXPECT_EQ(pm::describe_parts(*seen).second, "rm -rf build");
      struct stat st {};
      ASSERT_EQ(::stat(pm::request_path(dir.path, SID, seen->id).c_str(), &st), 0);
      // The mask 0077 covers the rights of group and others. A mode of 0600 gives 0, while 0644
      // would give 044 and fail, so only the owner can read the request.
      EXPECT_EQ(st.st_mode & 0077, 0u);
      if (c.answer) ASSERT_TRUE(pm::write_answer(dir.path, SID, seen->id, *c.answer).has_value());
      else hook_test::write(pm::answer_path(dir.path, SID, seen->id), c.raw_answer);
      // The thread writes output, so it may be read only after the join. The checks on files also
      // need the script to have ended, since it removes the request, alive and answer files
      // itself.
      agent.join();
      EXPECT_EQ(output, c.output) << shell;
      EXPECT_EQ(hook_test::read(token), "busy");
      EXPECT_TRUE(pm::request_ids(dir.path, SID)->empty());
      EXPECT_FALSE(std::filesystem::exists(pm::alive_path(dir.path, SID, seen->id)));
      EXPECT_FALSE(std::filesystem::exists(pm::answer_path(dir.path, SID, seen->id)));
    }
  }
}

TEST(PermissionHookScript, RefusalCommand) {
  // Needs no input and no answer from the window. The reason is the same sentence that the
  // AskInChat answer sends, but the reply is shaped for the PreToolUse event.
  EXPECT_EQ(run_hook("/bin/sh", pm::refuse_question_hook_command(), ""),
            R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":"ask the question as plain text in the chat, one question per turn"}})" "\n");
}

}  // namespace
