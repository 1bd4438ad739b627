// The status pass on real parts: tmux sessions on a private socket whose
// panes print the agents' screens, hook token files, Claude Code transcripts
// and Codex rollouts in a temporary HOME, and a real git worktree.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_home.hpp"
#include <platform/process.hpp>
#include <tarnwick_app/status/status.hpp>
#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/host/git.hpp>
#include <tarnwick_core/metrics/claude.hpp>
#include <tarnwick_core/host/tmux.hpp>

namespace tarnwick::status {
namespace {

namespace tmux = tarnwick_core::tmux;
using tarnwick_core::model::Agent;
using namespace std::chrono_literals;

// The text replaces the whole file and the temporary stream closes at the end of the statement, so
// the next pass finds it complete. Each write also moves the modification time to now, so a test
// that wants an older file calls age afterwards.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Sets a file's modification time `ago` before now.
void age(const fs::path& p, std::chrono::seconds ago) {
  auto t = std::chrono::system_clock::now() - ago;
  // The cast drops the fraction of a second, so a file can come out up to a second older than
  // asked. The tests therefore keep the times they compare seconds apart.
  auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch());
  struct timespec times[2] = {{s.count(), 0}, {s.count(), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// A prompt with no end after it is an open turn. Each record ends in a newline, so joining these
// strings with + gives a file of one JSON record per line.
const std::string CLAUDE_PROMPT =
    R"({"type":"user","origin":{"kind":"human"},"message":{"content":"please fix the login form"}})" "\n";
const std::string CLAUDE_DONE = R"({"type":"assistant","message":{"stop_reason":"end_turn","content":"done"}})" "\n";
const std::string CODEX_OPEN = R"({"type":"event_msg","payload":{"type":"task_started","turn_id":"1"}})" "\n";
const std::string CODEX_DONE = R"({"type":"event_msg","payload":{"type":"task_complete","turn_id":"1"}})" "\n";
// Follows CODEX_OPEN with the same turn_id, so it closes that turn: the session then counts as
// idle, and the error's message becomes the text of its halt.
const std::string CODEX_FAILED =
    R"({"type":"event_msg","payload":{"type":"turn_aborted","turn_id":"1","error":{"message":"stream disconnected"}}})" "\n";

// Runs status passes against real tmux sessions and files under one temporary folder. The reader,
// the branch answers and the logged failures live as long as the test, so a second pass shows what
// is remembered from the first.
class StatusPass : public ::testing::Test {
 protected:
  // The environment comes before the reader, because sources_from_env takes its places from it. A
  // test that changes HOME or XDG_DATA_HOME later has to build the reader again.
  void SetUp() override {
    setenv("HOME", (tmp_.path() / "home").c_str(), 1);
    setenv("TMUX_TMPDIR", tmp_.path().c_str(), 1);
    // With the system configuration off and HOME in the temporary folder, git sees no settings of
    // the machine or its user.
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    // When the tests run inside tmux, TMUX names the surrounding server, and a client given no
    // socket of its own would go there instead of under TMUX_TMPDIR.
    unsetenv("TMUX");
    fs::create_directories(tmp_.path() / "home");
    fs::create_directories(work());
    reader_.emplace(sources_from_env(hooks()));
  }
  // The tmux server outlives the process that started it, so it is ended here, along with the
  // panes still sleeping. The result is dropped because a test may have ended the server itself.
  void TearDown() override { (void)tmux::run(tmux::TmuxServer::Own, {"kill-server"}); }

  fs::path hooks() const { return tmp_.path() / "state"; }
  fs::path work() const { return tmp_.path() / "work"; }
  fs::path home() const { return tmp_.path() / "home"; }

  // A tmux session whose pane runs `command` under sh.
  void start(const std::string& name, const std::string& command) {
    // Returns once the session exists, which can be before its command has printed anything; a
    // test that needs the screen calls shows next. No client is attached, so the size is given
    // here.
    ASSERT_TRUE(tmux::run_ok(tmux::TmuxServer::Own, {"new-session", "-d", "-x", "120", "-y", "30", "-s", name, "-c",
                                                      work().string(), command}));
  }
  // Waits until the pane shows `text`.
  void shows(const std::string& name, const std::string& text) {
    // Tries 250 times with 20 ms between, so about five seconds. A failed capture counts as not
    // shown yet. FAIL leaves only this helper, and the test goes on after it.
    for (int i = 0; i < 250; ++i) {
      auto pane = tmux::capture_pane(name);
      if (pane && pane->find(text) != std::string::npos) return;
      std::this_thread::sleep_for(20ms);
    }
    FAIL() << name << " never showed " << text;
  }
  // The file is named by the session's id, not its tmux name. Writing the same word again still
  // renews the file's time, which matters where the token's age decides.
  void token(const std::string& id, const std::string& word) {
    write(tarnwick_core::agent_state::token_path(hooks(), id), word);
  }
  // The path depends on the work folder as well as the conversation, which is why request() gives
  // the same work() as the session's folder.
  fs::path claude_transcript(const std::string& conversation) {
    return tarnwick_core::metrics::claude::transcript_path_in(home() / ".claude" / "projects", work(), conversation);
  }
  // The date in the path is fixed and has no tie to the file's modification time, which write and
  // age set. A request carries just the conversation, the last part of the name.
  fs::path rollout(const std::string& conversation) {
    return home() / ".codex" / "sessions" / "2026" / "12" / ("rollout-2026-12-17T10-00-00-" + conversation + ".jsonl");
  }
  // The session must have been started as "tarnwick-" plus this id to count as alive. The default
  // branch is left empty, so no branch is compared unless a test sets one.
  StatusRequest request(const std::string& id, Agent agent, std::optional<std::string> conversation = std::nullopt) {
    return StatusRequest{id, "tarnwick-" + id, agent, work(), std::move(conversation), std::nullopt};
  }
  // The batch is taken by value, so a test can hand the same one to several passes. What carries
  // over between them is in the three members passed along.
  StatusReport pass(std::vector<StatusRequest> batch) { return check(*reader_, changes_, logged_, std::move(batch)); }

  // Declared first and so destroyed last: the folder is still there while the other members go.
  tw_test::TempHome tmp_;
  // Optional because it can be built only after SetUp has set the environment, and so that a test
  // can replace it with one that has read nothing yet.
  std::optional<AgentReader> reader_;
  // Holds the branch answers between passes; without it the thirty seconds between comparisons
  // could not be kept.
  ChangeWatch changes_;
  // The failures already logged, by session id. An entry goes when a pass no longer meets its
  // failure, so an empty map also means that the last pass had none.
  LoggedFailures logged_;
};

TEST_F(StatusPass, TheTableOfAgentsTokensAndFiles) {
  struct Case {
    const char* name;
    Agent agent;
    // Empty means that no token file is written, which differs from a file with an unknown word,
    // though both leave the state to the transcript.
    std::optional<std::string> token;
    std::string transcript;
    bool transcript_newer;
    // Empty means that the report must have no entry for the session.
    std::optional<AgentState> state;
  };
  // The cases pair tokens with transcripts that disagree. An idle token stands even against a
  // newer open turn, while a busy token gives way to a closed turn, but only when the transcript
  // is the newer file.
  const std::vector<Case> cases = {
      {"shell token", Agent::Shell, "permission", "", false, AgentState::Permission},
      {"shell without token", Agent::Shell, std::nullopt, "", false, std::nullopt},
      {"idle token wins", Agent::ClaudeCode, "idle", CLAUDE_PROMPT, true, AgentState::Idle},
      {"claude busy, turn ended after the token", Agent::ClaudeCode, "busy", CLAUDE_PROMPT + CLAUDE_DONE, true,
       AgentState::Idle},
      {"claude busy, turn ended before the token", Agent::ClaudeCode, "busy", CLAUDE_PROMPT + CLAUDE_DONE, false,
       AgentState::Busy},
      {"claude question token", Agent::ClaudeCode, "question", CLAUDE_PROMPT, false, AgentState::Question},
      {"claude no token, open turn", Agent::ClaudeCode, std::nullopt, CLAUDE_PROMPT, true, AgentState::Busy},
      {"codex no token, open turn", Agent::Codex, std::nullopt, CODEX_OPEN, true, AgentState::Busy},
      {"codex no token, closed turn", Agent::Codex, std::nullopt, CODEX_OPEN + CODEX_DONE, true, AgentState::Idle},
      {"codex unknown word is no token", Agent::Codex, "sleeping", CODEX_OPEN + CODEX_DONE, true, AgentState::Idle},
      {"codex no files at all", Agent::Codex, std::nullopt, "", true, std::nullopt},
      {"cursor token", Agent::Cursor, "busy", "", false, AgentState::Busy},
  };
  std::vector<StatusRequest> batch;
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "s" + std::to_string(n++);
    // n has already moved on here, so s0 gets a conversation ending in 1, and so does s10. The id
    // appended where it is used keeps their files apart.
    const std::string conversation = "0199aaaa-bbbb-7ccc-8ddd-00000000000" + std::to_string(n % 10);
    start("tarnwick-" + id, "sleep 60");
    if (c.token) token(id, *c.token);
    if (!c.transcript.empty()) {
      const fs::path file = c.agent == Agent::Codex ? rollout(conversation + id) : claude_transcript(conversation + id);
      write(file, c.transcript);
      // The ages are set after both writes, since writing resets the time. With transcript_newer
      // the token is 10 s old and the transcript 5 s, so the transcript is later; otherwise they
      // are 0 s and 20 s, and the token is later.
      if (c.token) age(tarnwick_core::agent_state::token_path(hooks(), id), c.transcript_newer ? 10s : 0s);
      age(file, c.transcript_newer ? 5s : 20s);
    }
    // The conversation is given even when no transcript was written, so the batch also covers a
    // session whose file does not exist.
    batch.push_back(request(id, c.agent, conversation + id));
  }
  StatusReport report = pass(batch);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto found = report.states.find(batch[i].id);
    std::optional<AgentState> state = found == report.states.end() ? std::nullopt : std::optional(found->second);
    EXPECT_EQ(state, cases[i].state) << cases[i].name;
  }
  // A missing token, a missing transcript and an unknown word all occur in the table, and none of
  // them counts as a failure.
  EXPECT_TRUE(logged_.empty());
  // Nothing changed on disk: the second pass reads no transcript again.
  const std::size_t reads = reader_->reads();
  EXPECT_EQ(pass(batch).states, report.states);
  EXPECT_EQ(reader_->reads(), reads);
}

// Each running Claude Code and Codex session's current turn, named by its
// transcript: the same key while the turn goes on and however often the
// file is read, also with an idle token (when the state needs no
// transcript); a new prompt gives a new key, a cut head keeps it.
TEST_F(StatusPass, TheTurnKeysComeFromTheTranscripts) {
  const std::string prompt =
      R"({"parentUuid":null,"userType":"external","type":"user","message":{"role":"user","content":"fix the form"},"uuid":"5f0c1a2e-0000-4000-8000-000000000001","timestamp":"2026-12-17T10:00:00.000Z"})" "\n";
  // A tool's result is also a record of type user with a uuid of its own, but it belongs to the
  // running turn. Its uuid ending in 2 must never turn up as a key.
  const std::string tool_result =
      R"({"parentUuid":"x","type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_1","type":"tool_result","content":"ok"}]},"uuid":"5f0c1a2e-0000-4000-8000-000000000002","timestamp":"2026-12-17T10:00:05.000Z"})" "\n";
  const std::string next =
      R"({"parentUuid":"y","type":"user","message":{"role":"user","content":"now the tests"},"uuid":"5f0c1a2e-0000-4000-8000-000000000003","timestamp":"2026-12-17T10:01:00.000Z"})" "\n";
  start("tarnwick-claude", "sleep 60");
  start("tarnwick-codex", "sleep 60");
  start("tarnwick-shell", "sleep 60");
  token("claude", "idle");
  write(claude_transcript("c1"), prompt + CLAUDE_DONE);
  write(rollout("x1"), CODEX_OPEN + CODEX_DONE);
  // The session "gone" names the same conversation as "claude" but has no tmux session, so it must
  // get no key although the transcript is there. The shell has no transcript to name a turn.
  const std::vector<StatusRequest> batch = {request("claude", Agent::ClaudeCode, "c1"), request("codex", Agent::Codex, "x1"),
                                            request("shell", Agent::Shell), request("gone", Agent::ClaudeCode, "c1")};
  StatusReport report = pass(batch);
  // Claude Code's key is the uuid of the prompt that opened the turn, and Codex's is its turn_id.
  EXPECT_EQ(report.turn_keys, (std::map<std::string, std::string>{{"claude", "5f0c1a2e-0000-4000-8000-000000000001"},
                                                                  {"codex", "1"}}));
  const std::size_t reads = reader_->reads();
  EXPECT_EQ(pass(batch).turn_keys, report.turn_keys) << "read again";
  EXPECT_EQ(reader_->reads(), reads) << "from the files' unchanged stamps";
  write(claude_transcript("c1"), prompt + tool_result + CLAUDE_DONE);
  EXPECT_EQ(pass(batch).turn_keys.at("claude"), "5f0c1a2e-0000-4000-8000-000000000001") << "the turn grew";
  // The first prompt is no longer in the file and the new one is its last record, so the key has
  // to come from the latest prompt found, not from the first record of type user.
  write(claude_transcript("c1"), tool_result + CLAUDE_DONE + next);
  EXPECT_EQ(pass(batch).turn_keys.at("claude"), "5f0c1a2e-0000-4000-8000-000000000003") << "a new prompt";
  write(claude_transcript("c1"), next + CLAUDE_DONE);
  EXPECT_EQ(pass(batch).turn_keys.at("claude"), "5f0c1a2e-0000-4000-8000-000000000003") << "the head cut";
  EXPECT_TRUE(logged_.empty());
}

TEST_F(StatusPass, AGoneSessionIsPolledButNotAliveWhateverItsFilesSay) {
  start("tarnwick-live", "sleep 60");
  token("live", "idle");
  token("gone", "permission");
  StatusReport report = pass({request("gone", Agent::Shell), request("live", Agent::Shell)});
  // The polled names keep the batch's order and include the dead session, so a reader of the
  // report can tell "asked and not alive" from "not asked".
  EXPECT_EQ(report.polled, (std::vector<std::string>{"tarnwick-gone", "tarnwick-live"}));
  EXPECT_EQ(report.alive, (std::set<std::string>{"tarnwick-live"}));
  EXPECT_EQ(report.states, (std::map<std::string, AgentState>{{"live", AgentState::Idle}}));
  // No tmux server at all: nothing lives, nothing is logged.
  (void)tmux::run(tmux::TmuxServer::Own, {"kill-server"});
  // The live session's token file is still there and says idle, so the empty states below come
  // from tmux alone.
  report = pass({request("live", Agent::Shell)});
  EXPECT_TRUE(report.alive.empty());
  EXPECT_TRUE(report.states.empty());
  EXPECT_TRUE(logged_.empty());
}

TEST_F(StatusPass, ARewoundClaudeCodeIsIdleOnlyWhenItsBoxHoldsThePromptAgain) {
  // The doubled backslashes leave the octal escapes to printf in the pane's shell. The text
  // between the two drawn lines is the same as the content of CLAUDE_PROMPT, and that match is
  // what the pass looks for.
  const std::string box =
      "printf 'older output\\n\\342\\224\\200\\342\\224\\200\\342\\224\\200\\n\\342\\235\\257 please fix the login form\\n"
      "\\342\\224\\200\\342\\224\\200\\n'; sleep 60";
  start("tarnwick-rewound", box);
  shows("tarnwick-rewound", "please fix");
  token("rewound", "busy");
  // The transcript is made older than the token and its turn is open, so neither file can give
  // idle. Only the prompt standing in the box again can.
  age(tarnwick_core::agent_state::token_path(hooks(), "rewound"), 5s);
  write(claude_transcript("c1"), CLAUDE_PROMPT);
  age(claude_transcript("c1"), 10s);
  StatusReport report = pass({request("rewound", Agent::ClaudeCode, "c1")});
  EXPECT_EQ(report.states.at("rewound"), AgentState::Idle);
  // A fresh token (under a second old) is not checked against the pane.
  token("rewound", "busy");
  // The pane and the transcript are as before; only the token's time moved to now. That alone
  // turns the answer back to busy.
  report = pass({request("rewound", Agent::ClaudeCode, "c1")});
  EXPECT_EQ(report.states.at("rewound"), AgentState::Busy);
}

TEST_F(StatusPass, TrustPromptsAndCodexErrorsAreHalts) {
  start("tarnwick-cursor", "printf '  [a] Trust this workspace\\n  [q] Quit\\n'; sleep 60");
  start("tarnwick-gemini", "printf '1. Trust folder (work)\\n'; sleep 60");
  start("tarnwick-codex", "sleep 60");
  // The wait is for the last line printed, so the whole prompt is on the screen when the pass
  // captures it.
  shows("tarnwick-cursor", "[q] Quit");
  shows("tarnwick-gemini", "Trust folder");
  write(rollout("c2"), CODEX_OPEN + CODEX_FAILED);
  StatusReport report =
      pass({request("cursor", Agent::Cursor), request("gemini", Agent::Gemini), request("codex", Agent::Codex, "c2")});
  // The whole map is compared, so this also holds that the Gemini pane, whose text speaks of
  // trusting a folder, gives no halt.
  EXPECT_EQ(report.halts, (std::map<std::string, Halt>{{"cursor", Halt{Halt::Kind::Trust, {}}},
                                                      {"codex", Halt{Halt::Kind::Error, "stream disconnected"}}}));
  // The failed turn is over, so the session has a state of idle beside its halt; one does not
  // replace the other.
  EXPECT_EQ(report.states.at("codex"), AgentState::Idle);
}

// A pane is read again only after its window showed output; until then the
// text read before stands, halts included.
TEST_F(StatusPass, APaneIsCapturedAgainOnlyAfterItsWindowShowedOutput) {
  // The read keeps the pane still until the test sends a line. Then the screen is cleared before
  // "Working" is printed, so nothing of the prompt is left for the second capture to find.
  start("tarnwick-cursor", "printf '  [a] Trust this workspace\\n  [q] Quit\\n'; read x; printf '\\033[2J\\033[HWorking\\n'; sleep 60");
  shows("tarnwick-cursor", "[q] Quit");
  // The capture must fall in a later second than the output for the kept text to count.
  auto listed_second = [] {
    // The first pane is enough because this test has one session. Zero stands for a list that
    // failed or was empty, which the assertion below rejects.
    auto panes = tmux::list_pane_modes(tmux::TmuxServer::Own);
    return panes && !panes->empty() ? panes->front().activity : std::int64_t(0);
  };
  const std::int64_t printed = listed_second();
  ASSERT_GT(printed, 0) << "tmux reports the window's activity";
  // The window's activity is given in whole seconds, so output following a capture within the same
  // second would bear the same stamp. If the output came in second 1000, this waits until the
  // clock says 1001, for about three seconds at most.
  for (int i = 0; i < 300 && std::time(nullptr) <= printed; ++i) std::this_thread::sleep_for(10ms);
  const std::vector<StatusRequest> batch{request("cursor", Agent::Cursor)};
  StatusReport report = pass(batch);
  EXPECT_EQ(report.halts.count("cursor"), 1u);
  // shows() captures the pane through tmux directly, so its many captures do not count here; only
  // the reader's own do.
  EXPECT_EQ(reader_->captures(), 1u);
  for (int i = 0; i < 3; ++i) {
    report = pass(batch);
    EXPECT_EQ(report.halts.count("cursor"), 1u) << "the kept text still shows the prompt";
  }
  EXPECT_EQ(reader_->captures(), 1u) << "an unchanged pane is not captured again";
  ASSERT_TRUE(tmux::run_ok(tmux::TmuxServer::Own, {"send-keys", "-t", "tarnwick-cursor", "a", "Enter"}));
  // Without this wait the pass could run before the pane's shell has taken the line, and still
  // read the old prompt.
  shows("tarnwick-cursor", "Working");
  report = pass(batch);
  EXPECT_EQ(report.halts.count("cursor"), 0u) << "the new output was read";
  EXPECT_EQ(reader_->captures(), 2u);
}

TEST_F(StatusPass, ACodexOnTheAlternateScreenWithoutMouseReportingLosesTheWheel) {
  // tmux names a pane's command after its process's argv[0]: a shell
  // started through a link named codex stays in front, reading its input.
  // It is exec'd, so no shell of tmux's (dash keeps one in front) names it.
  const fs::path bin = tmp_.path() / "bin";
  fs::create_directories(bin);
  fs::create_symlink("/bin/sh", bin / "codex");
  // The script enters the alternate screen, then prints its first argument, which is empty for one
  // session and turns on mouse reporting for the other. The loop uses only what is built into the
  // shell, so no other process comes to the front.
  write(bin / "screen.sh", "printf '\\033[?1049h'; printf \"$1\"; echo ready; while read -r line; do :; done\n");
  start("tarnwick-plain", "exec " + (bin / "codex").string() + " " + (bin / "screen.sh").string());
  // The single quotes carry the backslash unchanged to the script, whose printf makes the escape
  // from it.
  start("tarnwick-mouse", "exec " + (bin / "codex").string() + " " + (bin / "screen.sh").string() + " '\\033[?1000h'");
  // "ready" is printed after both escapes, so once it shows, the pane's modes are set.
  shows("tarnwick-plain", "ready");
  shows("tarnwick-mouse", "ready");
  StatusReport report = pass({request("plain", Agent::Codex), request("mouse", Agent::Codex)});
  // The wheel names sessions by id, unlike the alive set, which holds tmux names.
  EXPECT_EQ(report.wheel, (std::set<std::string>{"plain"}));
}

TEST_F(StatusPass, FailuresAreLoggedOncePerKeyAndText) {
  start("tarnwick-broken", "sleep 60");
  fs::create_directories(tarnwick_core::agent_state::token_path(hooks(), "broken"));  // unreadable as a file
  StatusReport report = pass({request("broken", Agent::Shell)});
  EXPECT_TRUE(report.states.empty());
  // The entry is kept under the session's id, while its text begins with the tmux name.
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_TRUE(logged_.at("broken").starts_with("tarnwick-broken: could not read ")) << logged_.at("broken");
  pass({request("broken", Agent::Shell)});
  EXPECT_EQ(logged_.size(), 1u);
  // A token that does not exist is no failure, so this pass clears the entry rather than replacing
  // it with another.
  fs::remove_all(tarnwick_core::agent_state::token_path(hooks(), "broken"));
  pass({request("broken", Agent::Shell)});
  EXPECT_TRUE(logged_.empty());  // gone, so its next occurrence is logged again
  // A token of garbage gives no state and, pass after pass, no failure:
  // an unknown token is no state, not an error.
  std::ofstream(tarnwick_core::agent_state::token_path(hooks(), "broken")) << "zzz\n";
  for (int i = 0; i < 3; ++i) {
    report = pass({request("broken", Agent::Shell)});
    EXPECT_TRUE(report.states.empty());
    EXPECT_TRUE(logged_.empty());
  }
}

TEST_F(StatusPass, AnIdleSessionsBranchIsComparedAtMostEveryThirtySeconds) {
  auto git = [&](std::vector<std::string> args) { ASSERT_TRUE(tarnwick_core::git::git_in(work(), args)) << args[0]; };
  git({"init", "-q", "-b", "main"});
  // A commit needs a name and an address, and the temporary HOME has no git configuration to
  // supply them.
  git({"config", "user.email", "t@example.invalid"});
  git({"config", "user.name", "t"});
  write(work() / "a.txt", "a\n");
  git({"add", "a.txt"});
  git({"commit", "-qm", "one"});
  // The new branch starts at main's only commit, so the first comparison finds no difference.
  git({"checkout", "-qb", "session"});
  start("tarnwick-idle", "sleep 60");
  token("idle", "idle");
  StatusRequest r = request("idle", Agent::Shell);
  r.default_branch = "main";
  EXPECT_EQ(pass({r}).changes, (std::map<std::string, bool>{{"idle", false}}));
  // From here a fresh comparison would answer true, so a false in the next pass can only be the
  // answer kept from the first.
  write(work() / "b.txt", "b\n");
  EXPECT_EQ(pass({r}).changes, (std::map<std::string, bool>{{"idle", false}}));  // within 30 s: kept
  token("idle", "busy");
  EXPECT_TRUE(pass({r}).changes.empty());  // not idle: forgotten
  token("idle", "idle");
  // The busy pass in between dropped the kept answer, so the thirty seconds do not apply. The new
  // file counts as a change though it was never added to git.
  EXPECT_EQ(pass({r}).changes, (std::map<std::string, bool>{{"idle", true}}));  // idle again: compared at once
  r.default_branch.reset();
  // With no branch to compare against the session has no entry at all, which is not the same as
  // false.
  EXPECT_TRUE(pass({r}).changes.empty());
}


// OpenCode, Grok and Antigravity have no hook of ours: their state comes from
// their own files, read again only when a file (or the database's log) changed.
class HooklessAgents : public StatusPass {
 protected:
  fs::path database() const { return tmp_.path() / "data" / "opencode" / "opencode.db"; }
  // Each call runs the sqlite3 program on its own connection and waits for it to end, so the rows
  // are committed when it returns, as if OpenCode had written them.
  void sqlite(const std::string& text) {
    fs::create_directories(database().parent_path());
    platform::process::Command c;
    c.argv = {"sqlite3", database().string()};
    c.stdin_data = text;
    c.timeout = 20s;
    auto out = platform::process::run(c);
    // The result can lack a value, when the program could not be run, or hold a failed exit; the
    // message takes its text from whichever applies.
    ASSERT_TRUE(out && out->ok()) << (out ? out->err : out.error().text());
  }
  std::optional<AgentState> state_in(const StatusReport& report, const std::string& id) {
    auto found = report.states.find(id);
    return found == report.states.end() ? std::nullopt : std::optional(found->second);
  }
};

TEST_F(HooklessAgents, EachAgentsOwnFileGivesItsState) {
  // The database lies outside HOME here, so it is found only through this variable, and only by a
  // reader built after it is set.
  setenv("XDG_DATA_HOME", (tmp_.path() / "data").c_str(), 1);
  reader_.emplace(sources_from_env(hooks()));
  const std::string grok_id = "6f0e4c1a-2b3d-4e5f-8a9b-0c1d2e3f4a5b";
  const std::string agy_id = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
  // In WAL mode a write goes to the log beside the database first. The last row of each session
  // decides: ses_one1 ends with idle, ses_two2 with an assistant's message and no idle after it,
  // so it is busy.
  sqlite("PRAGMA journal_mode=WAL;\n"
         "CREATE TABLE session_message (session_id TEXT NOT NULL, seq INTEGER NOT NULL, type TEXT NOT NULL, data TEXT);\n"
         "INSERT INTO session_message VALUES ('ses_one1', 1, 'user', NULL), "
         "('ses_one1', 2, 'idle', '{\"outcome\":\"succeeded\"}'), ('ses_two2', 1, 'assistant', NULL);\n");
  // The last event decides: the turn started and then asked for permission. The folder's name is
  // not made from the full path of work(), so the file has to be found by the session's id.
  write(home() / ".grok" / "sessions" / "-work" / grok_id / "events.jsonl",
        R"({"type":"turn_started"})" "\n" R"({"type":"permission_requested","tool":"bash"})" "\n");
  const fs::path agy = home() / ".gemini" / "antigravity-cli" / "brain" / agy_id / ".system_generated" / "logs" /
                       "transcript.jsonl";
  write(agy, R"({"status":"DONE","type":"PLANNER_RESPONSE","tool_calls":[]})" "\n");
  // The last two requests cover what has no answer from a file: gk0 has a well-formed id but no
  // events file, and "bad" has a dash in an id where it is not accepted.
  const std::vector<StatusRequest> batch = {
      request("oc1", Agent::OpenCode, "ses_one1"), request("oc2", Agent::OpenCode, "ses_two2"),
      request("gk", Agent::Grok, grok_id),         request("ag", Agent::Antigravity, agy_id),
      request("gk0", Agent::Grok, "7f0e4c1a-2b3d-4e5f-8a9b-0c1d2e3f4a5b"),
      request("bad", Agent::OpenCode, "ses_one-1")};
  for (const StatusRequest& r : batch) start(r.tmux_name, "sleep 60");
  token("gk0", "busy");  // no events file: the token stands
  StatusReport report = pass(batch);
  EXPECT_EQ(state_in(report, "oc1"), AgentState::Idle);
  EXPECT_EQ(state_in(report, "oc2"), AgentState::Busy);
  EXPECT_EQ(state_in(report, "gk"), AgentState::Permission);
  EXPECT_EQ(state_in(report, "ag"), AgentState::Idle);
  EXPECT_EQ(state_in(report, "gk0"), AgentState::Busy);
  EXPECT_EQ(state_in(report, "bad"), std::nullopt);
  ASSERT_EQ(logged_.size(), 1u) << "only the invalid id fails";
  EXPECT_TRUE(logged_.contains("bad"));

  // Nothing changed: no file is read again.
  std::size_t reads = reader_->reads();
  EXPECT_EQ(pass(batch).states, report.states);
  EXPECT_EQ(reader_->reads(), reads);
  // One write to the shared database: both of its sessions are read again.
  sqlite("INSERT INTO session_message VALUES ('ses_one1', 3, 'user', NULL);\n");
  report = pass(batch);
  // The count rises by two for oc1 and oc2, although only ses_one1 got a row, because the change
  // is seen on the shared files. The Grok and Antigravity files kept their stamps and add nothing.
  EXPECT_EQ(reader_->reads(), reads + 2);
  EXPECT_EQ(state_in(report, "oc1"), AgentState::Busy);
  // The events file goes away: the remembered path is dropped, no failure.
  fs::remove_all(home() / ".grok" / "sessions" / "-work");
  report = pass(batch);
  EXPECT_EQ(state_in(report, "gk"), std::nullopt);
  // The one entry left is still that of "bad"; the vanished events file added none.
  EXPECT_EQ(logged_.size(), 1u);

  // Without a home folder nothing is read, even with XDG_DATA_HOME set.
  setenv("HOME", "", 1);
  reader_.emplace(sources_from_env(hooks()));
  report = pass(batch);
  EXPECT_EQ(state_in(report, "oc1"), std::nullopt);
  EXPECT_EQ(state_in(report, "ag"), std::nullopt);
  // Even the invalid id is no longer looked at, so its old failure is dropped too.
  EXPECT_TRUE(logged_.empty());
  // SetUp does not touch this variable, so it would otherwise stay set for later tests in the same
  // process.
  unsetenv("XDG_DATA_HOME");
}

// While OpenCode holds its database locked the pass logs the failure once,
// goes on with the other sessions, and reads the state once the lock is gone.
TEST_F(HooklessAgents, ALockedOpenCodeDatabaseIsLoggedOnceAndNeverEndsThePass) {
  setenv("XDG_DATA_HOME", (tmp_.path() / "data").c_str(), 1);
  reader_.emplace(sources_from_env(hooks()));
  sqlite("PRAGMA journal_mode=WAL;\n"
         "CREATE TABLE session_message (session_id TEXT NOT NULL, seq INTEGER NOT NULL, type TEXT NOT NULL, data TEXT);\n"
         "INSERT INTO session_message VALUES ('ses_one1', 1, 'user', NULL);\n");
  // The locked session comes first, so the shell's state in the report shows that the pass went on
  // after the failure.
  const std::vector<StatusRequest> batch = {request("oc", Agent::OpenCode, "ses_one1"), request("sh", Agent::Shell)};
  for (const StatusRequest& r : batch) start(r.tmux_name, "sleep 60");
  token("sh", "question");
  const fs::path held = tmp_.path() / "held";
  const fs::path release = tmp_.path() / "release";
  platform::process::Command c;
  c.argv = {"sqlite3", database().string()};
  // In WAL mode a plain write transaction does not keep readers out, hence the exclusive locking
  // mode. The .shell line blocks sqlite3 between the insert and the commit: it creates one file to
  // say that the lock is held, then waits for the other to appear.
  c.stdin_data = "PRAGMA locking_mode=EXCLUSIVE;\nBEGIN EXCLUSIVE;\n"
                 "INSERT INTO session_message VALUES ('ses_one1', 2, 'idle', '{\"outcome\":\"succeeded\"}');\n"
                 ".shell touch '" + held.string() + "'; until [ -e '" + release.string() + "' ]; do sleep 0.05; done\n"
                 "COMMIT;\n";
  c.timeout = 60s;
  // The command is copied into the thread, which blocks in run until the lock has been given up.
  std::thread holder([c] { (void)platform::process::run(c); });
  // The file appears only after the insert has run, so a pass made from here on meets the lock.
  // The wait ends after 20 s in any case.
  for (auto deadline = std::chrono::steady_clock::now() + 20s; !fs::exists(held) && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(held));
  StatusReport first = pass(batch);
  // A copy, because the second pass works on the same map and is compared with this below.
  const LoggedFailures after_first = logged_;
  StatusReport second = pass(batch);
  // The lock is released before the results are checked, and the join waits for the commit, so the
  // last pass finds the new row and no lock.
  write(release, "");
  holder.join();
  EXPECT_EQ(first.states, (std::map<std::string, AgentState>{{"sh", AgentState::Question}}));
  EXPECT_EQ(second.states, first.states);
  ASSERT_EQ(after_first.size(), 1u);
  EXPECT_NE(after_first.at("oc").find("locked"), std::string::npos) << after_first.at("oc");
  EXPECT_EQ(logged_, after_first) << "the same failure is not logged again";
  StatusReport after = pass(batch);
  // Idle comes from the row the holder inserted under the lock; the row before it, a user's
  // message, would have given busy.
  EXPECT_EQ(after.states.at("oc"), AgentState::Idle);
  EXPECT_TRUE(logged_.empty());
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace tarnwick::status
