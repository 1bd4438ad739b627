/*
 * Runs the real relay as a Codex hook and watches whether a permission request reaches the server
 * or is left to Codex. Each case writes a rollout file out of session and turn records, names it
 * as the request's transcript and starts the relay with CODEX_HOME set. The handler notes that it
 * was asked, and the test drains the queue while the relay runs. One test varies what the rollout
 * says, the other where the file lies and what kind of file it is.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "HookTestSupport.hpp"

namespace pemma::test {
namespace {

using nlohmann::json;

// The newline completes a record. The case "last line unfinished" leaves it out, and that record
// then proves nothing.
std::string record(const json& value) { return value.dump() + "\n"; }

// Keys in `extra` are added to the payload or replace its own.
json meta(const std::string& id, json extra = json::object()) {
  json payload = {{"id", id}, {"cwd", "/w"}};
  payload.update(extra);
  return {{"type", "session_meta"}, {"payload", payload}};
}

// An empty reviewer leaves the key out instead of writing an empty string.
json turn(const std::string& id, const std::string& reviewer) {
  json payload = {{"turn_id", id}, {"cwd", "/w"}};
  if (!reviewer.empty()) payload["approvals_reviewer"] = reviewer;
  return {{"type", "turn_context"}, {"payload", payload}};
}

// A Codex permission request is left to Codex's own reviewer only when the
// rollout proves the turn is reviewed automatically; any doubt shows a card.
TEST(CodexAutoReview, OnlyAProvenAutoReviewSkipsTheCard) {
  RelayRig rig;
  std::vector<json> asked;
  HookHandlers h;
  h.permissionRequest = [&](HookClientRef c, json p) {
    asked.push_back(std::move(p));
    c->reply(HookWire::allowReply);
  };
  rig.startServer(std::move(h));
  const fs::path codexHome = rig.home.path() / "codex";
  const fs::path sessions = codexHome / "sessions" / "2026" / "12";
  // This session record is enough by itself: the case has no turn record for t1.
  const std::string guardian = record(meta("s1", {{"thread_source", "guardian_review"}, {"source", {{"subagent", {{"other", "guardian"}}}}}}));
  // Only records of the request's own turn count, so t0 with "user" does no harm in the first
  // case, while two different reviewers for t1 cancel each other. Skipped means that the handler
  // is not called and the relay prints nothing.
  struct Case {
    std::string name;
    std::string rollout;  // written into sessions/…/rollout.jsonl
    json change;          // on the request
    bool skipped;
  } cases[] = {
      {"auto review", record(meta("s1")) + record(turn("t1", "auto_review")) + record(turn("t0", "user")), {}, true},
      {"strict auto review", record(meta("s1")) + record(turn("t1", "strict_auto_review")), {}, true},
      {"guardian reviewer session", guardian, {}, true},
      {"two reviewers", record(meta("s1")) + record(turn("t1", "auto_review")) + record(turn("t1", "strict_auto_review")), {}, false},
      {"user reviews", record(meta("s1")) + record(turn("t1", "user")), {}, false},
      {"no turn record", record(meta("s1")) + record(turn("t2", "auto_review")), {}, false},
      {"no reviewer", record(meta("s1")) + record(turn("t1", "")), {}, false},
      {"other session", record(meta("other")) + record(turn("t1", "auto_review")), {}, false},
      {"session_id in meta", record(meta("x", {{"session_id", "s1"}})) + record(turn("t1", "auto_review")), {}, true},
      {"meta not first", record(turn("t1", "auto_review")) + record(meta("s1")), {}, false},
      {"last line unfinished", record(meta("s1")) + turn("t1", "auto_review").dump(), {}, false},
      {"no turn id", record(meta("s1")) + record(turn("t1", "auto_review")), {{"turn_id", nullptr}}, false},
      {"tool server", record(meta("s1")) + record(turn("t1", "auto_review")), {{"tool_name", "mcp__fs__write"}}, false},
      {"not a permission request", record(meta("s1")) + record(turn("t1", "auto_review")), {{"hook_event_name", "PreToolUse"}}, false},
  };
  for (const Case& c : cases) {
    asked.clear();
    fs::path rollout = sessions / "rollout.jsonl";
    put(rollout, c.rollout);
    json request = {{"hook_event_name", "PermissionRequest"}, {"session_id", "s1"}, {"turn_id", "t1"},
                    {"tool_name", "shell"}, {"tool_input", {{"command", "ls"}}}, {"transcript_path", rollout.string()}};
    // A case without changes holds a null here, and update() would throw on that.
    if (c.change.is_object()) request.update(c.change);
    // A null in `change` stands for a missing field: "turn_id" is first overwritten with null and
    // then erased. erase() returns the next position, so the loop must not advance again.
    for (auto it = request.begin(); it != request.end();) it = it->is_null() ? request.erase(it) : std::next(it);
    auto relay = rig.startRelay({"--agent", "codex"}, request.dump(), "dash", {{"CODEX_HOME", codexHome.string()}});
    while (relay.wait_for(10ms) != std::future_status::ready) rig.queue.drain();
    rig.queue.drain();
    auto out = relay.get();
    EXPECT_EQ(out.exit_code, 0) << c.name;
    const bool permission = !c.change.is_object() || !c.change.contains("hook_event_name");
    // For another event neither `asked` nor the output tells anything about the reviewer, so just
    // the exit code is checked.
    if (!permission) continue;
    EXPECT_EQ(asked.empty(), c.skipped) << c.name;
    EXPECT_EQ(out.out.empty(), c.skipped) << c.name << ": " << out.out;
  }
}

TEST(CodexAutoReview, TranscriptsOutsideTheSessionsOrNotRegularAreNotTrusted) {
  RelayRig rig;
  int asked = 0;
  HookHandlers h;
  h.permissionRequest = [&](HookClientRef c, json) {
    ++asked;
    c->reply(HookWire::askReply);
  };
  rig.startServer(std::move(h));
  const fs::path codexHome = rig.home.path() / "codex";
  // The same convincing content goes into each regular file, so only place and kind of file can
  // decide.
  const std::string proof = record(meta("s1")) + record(turn("t1", "auto_review"));
  put(rig.home.path() / "elsewhere" / "rollout.jsonl", proof);
  fs::create_directories(codexHome / "sessions");
  // Lies inside the sessions folder by name but leads out of it.
  fs::create_symlink(rig.home.path() / "elsewhere" / "rollout.jsonl", codexHome / "sessions" / "linked.jsonl");
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here. The
  // time limit below would catch a relay stuck on it.
  ASSERT_EQ(::mkfifo((codexHome / "sessions" / "fifo.jsonl").c_str(), 0600), 0);
  put(codexHome / "archived_sessions" / "old.jsonl", proof);
  // The path with ".." begins inside the sessions folder yet ends in "elsewhere". Archived
  // sessions are accepted like current ones.
  struct Case {
    fs::path transcript;
    bool skipped;
  } cases[] = {
      {rig.home.path() / "elsewhere" / "rollout.jsonl", false},
      {codexHome / "sessions" / "linked.jsonl", false},
      {codexHome / "sessions" / "fifo.jsonl", false},
      {codexHome / "sessions" / ".." / ".." / "elsewhere" / "rollout.jsonl", false},
      {codexHome / "archived_sessions" / "old.jsonl", true},
  };
  for (const Case& c : cases) {
    asked = 0;
    json request = {{"hook_event_name", "PermissionRequest"}, {"session_id", "s1"}, {"turn_id", "t1"},
                    {"tool_name", "shell"}, {"transcript_path", c.transcript.string()}};
    auto started = std::chrono::steady_clock::now();
    auto relay = rig.startRelay({"--agent", "codex"}, request.dump(), "dash", {{"CODEX_HOME", codexHome.string()}});
    while (relay.wait_for(10ms) != std::future_status::ready) rig.queue.drain();
    rig.queue.drain();
    relay.get();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << c.transcript;
    EXPECT_EQ(asked == 0, c.skipped) << c.transcript;
  }
}

}  // namespace
}  // namespace pemma::test
