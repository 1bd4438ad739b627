#include "process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

using namespace platform::process;
using namespace std::chrono_literals;

TEST(Process, CollectsOutputAndExitCode) {
  auto out = run({.argv = {"sh", "-c", "printf 'a b'; printf err >&2; exit 3"}});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->out, "a b");
  EXPECT_EQ(out->err, "err");
  EXPECT_EQ(out->exit_code, 3);
}

TEST(Process, PassesStdinAndEnvironment) {
  auto out = run({.argv = {"sh", "-c", "cat; printf \"$X\""}, .env_set = {{"X", "a'b\"$c"}}, .stdin_data = "in|"});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->out, "in|a'b\"$c");
}

TEST(Process, MissingProgramIsNotFound) {
  auto out = run({.argv = {"no-such-program-tarnwick"}});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, ErrorKind::NotFound);
  EXPECT_EQ(out.error().text(), "no-such-program-tarnwick was not found");
}

TEST(Process, TimeoutKillsTheWholeGroup) {
  // The shell starts a grandchild that would keep the pipe open for a minute.
  auto start = std::chrono::steady_clock::now();
  auto out = run({.argv = {"sh", "-c", "sleep 60 & echo $!; wait"}, .timeout = 300ms});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, ErrorKind::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  pid_t grandchild = std::stoi(out.error().partial.out);
  std::this_thread::sleep_for(50ms);
  // Gone, or a zombie waiting for whoever adopted it.
  std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
  std::string line;
  std::getline(stat, line);
  auto state = line.empty() ? 'X' : line[line.rfind(')') + 2];
  EXPECT_TRUE(state == 'X' || state == 'Z') << "the sleep outlived its group: " << line;
}

TEST(Process, KillGroupRefusesOwnAndInitGroups) {
  EXPECT_FALSE(kill_group(0));
  EXPECT_FALSE(kill_group(1));
  EXPECT_FALSE(kill_group(-5));
}
