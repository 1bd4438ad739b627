// Stuck detection on real files and git: repeated tool calls from the calls
// file the hooks write, and ten busy minutes without a change in `git status`.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "temp_home.hpp"
#include <tarnwick_app/supervision/stuck_worker.hpp>
#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/host/git.hpp>

namespace tarnwick::stuck_worker {
namespace {

namespace fs = std::filesystem;
using tarnwick_core::agent_state::AgentState;
using tarnwick_core::model::Agent;
using namespace std::chrono_literals;

// Replaces the whole file, creating its folders when needed. The stream is a temporary that closes
// at the end of the statement, so the text is complete before the code under test reads it.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Each test gets a fresh git repository inside a temporary home and one local Claude Code session,
// s1, that works in it.
class StuckCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A temporary HOME and no system configuration keep the machine's own git settings out, so
    // `git status` gives the same result everywhere.
    setenv("HOME", tmp_.path().c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    repo_ = tmp_.path() / "repo";
    fs::create_directories(repo_);
    ASSERT_TRUE(tarnwick_core::git::git_in(repo_, {"init", "-q"}));
    session_.id = "s1";
    session_.agent = Agent::ClaudeCode;
    session_.cwd = repo_;
  }
  fs::path hooks() const { return tmp_.path() / "state"; }
  // Writes the calls file in the form the reader accepts: 64 characters, a space, the count and a
  // line end. Until a test calls this, s1 has no such file.
  void calls(std::uint32_t n) {
    write(tarnwick_core::agent_state::calls_path(hooks(), "s1"), std::string(64, 'a') + " " + std::to_string(n) + "\n");
  }
  tw_test::TempHome tmp_;
  fs::path repo_;
  tarnwick_core::model::Session session_;
};

// The three other sessions are copies of s1 with one difference each: the agent, the host, or the
// idle state. Each condition is thus shown to be enough to leave a session out.
TEST_F(StuckCheckTest, OnlyBusyLocalClaudeCodeSessionsAreAsked) {
  auto other = session_;
  other.id = "s2";
  other.agent = Agent::Codex;
  auto remote = session_;
  remote.id = "s3";
  remote.remote = tarnwick_core::model::Remote{.host_id = "h"};
  auto idle = session_;
  idle.id = "s4";
  const std::map<std::string, AgentState> states = {
      {"s1", AgentState::Busy}, {"s2", AgentState::Busy}, {"s3", AgentState::Busy}, {"s4", AgentState::Idle}};
  EXPECT_EQ(requests({session_, other, remote, idle}, states), (std::vector<Request>{{"s1", repo_}}));
}

TEST_F(StuckCheckTest, TheReaderCountsCallsAndRunsGitStatusAtMostOnceAMinute) {
  // Time is passed into `answer`, so the one-minute spacing is tested by adding seconds to t0
  // without waiting.
  Reader reader{hooks(), {}, {}};
  const Instant t0{std::chrono::hours(1)};
  calls(4);
  Report first = reader.answer({{"s1", repo_}}, t0);
  EXPECT_EQ(first.batch_ids, std::vector<std::string>{"s1"});
  EXPECT_EQ(first.repeats.at("s1"), 4u);
  ASSERT_TRUE(first.fingerprints.contains("s1"));
  // An untracked file changes what `git status` prints. At 30 seconds the session has no
  // fingerprint at all, which means not looked at, not unchanged; at 61 seconds the new one must
  // differ.
  write(repo_ / "new.txt", "x");
  EXPECT_FALSE(reader.answer({{"s1", repo_}}, t0 + 30s).fingerprints.contains("s1"));  // within the minute
  Report later = reader.answer({{"s1", repo_}}, t0 + 61s);
  ASSERT_TRUE(later.fingerprints.contains("s1"));
  EXPECT_NE(later.fingerprints.at("s1"), first.fingerprints.at("s1"));
  // An unsafe configuration is refused before git reads the folder, once in the log.
  ASSERT_TRUE(tarnwick_core::git::git_in(repo_, {"config", "core.worktree", "/"}));
  // 200 seconds is well over a minute after the last run at 61, so a git check is due again and
  // its absence comes from the refusal, not from the spacing.
  Report refused = reader.answer({{"s1", repo_}}, t0 + 200s);
  EXPECT_FALSE(refused.fingerprints.contains("s1"));
  EXPECT_NE(reader.logged.at("s1:git").find("define core.worktree"), std::string::npos) << reader.logged.at("s1:git");
  // A malformed calls file is a logged failure, no count.
  write(tarnwick_core::agent_state::calls_path(hooks(), "s1"), "junk");
  EXPECT_FALSE(reader.answer({{"s1", repo_}}, t0 + 201s).repeats.contains("s1"));
  EXPECT_TRUE(reader.logged.contains("s1:calls"));
}

TEST_F(StuckCheckTest, RepeatedCallsAndTenQuietBusyMinutesFlagASession) {
  auto clock = std::make_shared<tarnwick_core::attention::WaitClock>();
  Instant now{std::chrono::hours(1)};
  // The clock function reads `now` by reference, so the test moves time by changing that variable.
  Stuck stuck(hooks(), clock, [&] { return now; });
  const std::map<std::string, AgentState> busy = {{"s1", AgentState::Busy}};
  clock->observe(busy, now);
  // Sleeps for up to 200 rounds of 10 ms of real time while `now` stands still, so waiting for the
  // worker adds nothing to the quiet minutes.
  auto settle = [&] {
    // Lets the worker answer the batch sent by the last update.
    for (int i = 0; i < 200; ++i) {
      std::this_thread::sleep_for(10ms);
      stuck.update({session_}, busy);
      if (stuck.marks().changes.contains("s1")) return;
    }
  };
  stuck.update({session_}, busy);
  settle();
  EXPECT_TRUE(stuck.marks().flagged.empty());
  // One second past ten minutes, with no change in the repository since the fingerprint `settle`
  // waited for.
  now += 601s;
  stuck.update({session_}, busy);
  EXPECT_EQ(stuck.marks().flagged, std::set<std::string>{"s1"});
  stuck.update({session_}, {{"s1", AgentState::Idle}});
  EXPECT_TRUE(stuck.marks().flagged.empty());
  EXPECT_TRUE(stuck.marks().changes.empty());
  calls(3);
  clock->observe(busy, now);
  // The tries add at most 200 × 2 = 400 seconds, less than ten minutes, so it is the count of 3
  // that flags the session here.
  for (int i = 0; i < 200 && !stuck.marks().repeats.contains("s1"); ++i) {
    now += 2s;
    std::this_thread::sleep_for(10ms);
    stuck.update({session_}, busy);
  }
  EXPECT_EQ(stuck.marks().flagged, std::set<std::string>{"s1"});
}

}  // namespace
}  // namespace tarnwick::stuck_worker
