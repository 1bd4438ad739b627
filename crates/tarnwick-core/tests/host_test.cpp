#include <tarnwick_core/host/host.hpp>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace host = tarnwick_core::host;
using namespace std::chrono_literals;

namespace {

host::Command sh(const std::string& script) {
  auto c = host::command("sh");
  c.argv.push_back("-c");
  c.argv.push_back(script);
  return c;
}

}  // namespace

// The extra folder list is process-wide and only grows, so every case that
// adds a folder runs in this one test, in a fixed order. Other tests of this
// program add only "/opt/tools".
TEST(HostPath, EffectivePathAppendsOnlyMissingFolders) {
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", "/usr/bin:/opt/tools", 1);
  host::add_path_dir("/opt/tools");
  host::add_path_dir("/opt/tools");
  host::add_path_dir("");
  EXPECT_EQ(host::effective_path(), std::nullopt);
  EXPECT_TRUE(host::command("git").env_set.empty());

  ::setenv("PATH", "/usr/bin:/bin:/opt/tools/", 1);
  EXPECT_EQ(host::effective_path(), "/usr/bin:/bin:/opt/tools/:/opt/tools");

  ::unsetenv("PATH");
  EXPECT_EQ(host::effective_path(), "/opt/tools");

  ::setenv("PATH", "/usr/bin:/bin", 1);
  auto c = host::command("git", std::filesystem::path("/tmp"));
  ASSERT_EQ(c.env_set.size(), 1u);
  EXPECT_EQ(c.env_set[0].second, "/usr/bin:/bin:/opt/tools");
  EXPECT_EQ(c.cwd, std::filesystem::path("/tmp"));

  // A program that lives only in an extra folder is found.
  auto dir = std::filesystem::temp_directory_path() / ("tw-host-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream f(dir / "only-here");
    f << "#!/bin/sh\necho found\n";
  }
  std::filesystem::permissions(dir / "only-here", std::filesystem::perms::owner_all);
  host::add_path_dir(dir.string());
  auto out = host::run_killing(host::command("only-here"), 5s, true);
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.stdout, "found\n");
  std::filesystem::remove_all(dir);
  ::setenv("PATH", saved.c_str(), 1);
}

struct RunCase {
  const char* name;
  std::string script;
  std::optional<int> code;
  bool timed_out;
};

class HostRunCases : public ::testing::TestWithParam<RunCase> {};

TEST_P(HostRunCases, StatusAndFlags) {
  const auto& p = GetParam();
  auto out = host::run_killing(sh(p.script), 1s, true);
  EXPECT_EQ(out.code, p.code);
  EXPECT_EQ(out.timed_out, p.timed_out);
  EXPECT_FALSE(out.not_found);
}

INSTANTIATE_TEST_SUITE_P(Table, HostRunCases,
                         ::testing::Values(RunCase{"exit3", "exit 3", 3, false},
                                           RunCase{"signal", "kill -9 $$", std::nullopt, false},
                                           RunCase{"sleeps", "sleep 10", std::nullopt, true},
                                           RunCase{"ok", "echo hi; echo err >&2", 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostRun, MissingProgramOrFolderIsNotFound) {
  auto a = host::run_killing(host::command("no-such-program-tw"), 1s, false);
  EXPECT_TRUE(a.not_found);
  EXPECT_EQ(a.code, std::nullopt);
  EXPECT_TRUE(a.stdout.empty() && a.stderr.empty());
  auto b = host::run_killing(host::command("sh", std::filesystem::path("/no/such/folder")), 1s, false);
  EXPECT_TRUE(b.not_found);
}

TEST(HostRun, OwnGroupKillLeavesNoBackgroundProgram) {
  auto out = host::run_killing(sh("sleep 300 & echo $!; sleep 30"), 1s, true);
  EXPECT_TRUE(out.timed_out);
  ASSERT_FALSE(out.stdout.empty());
  auto stat = std::filesystem::path("/proc") / std::string(out.stdout.substr(0, out.stdout.size() - 1)) / "stat";
  // A killed orphan may linger as a zombie until init reaps it; it must not
  // run. SIGKILL is delivered when the program is next scheduled, so on a
  // busy machine it may still show "R" for a moment: wait a bounded time for
  // it to turn into a zombie or go.
  std::string state;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    std::ifstream f(stat);
    std::string pid, comm;
    if (!(f >> pid >> comm >> state) || state == "Z") break;
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(10ms);
  }
  if (!state.empty()) {
    EXPECT_EQ(state, "Z");
  }
}

TEST(HostRun, PipeHeldByBackgroundProgramEndsAfterGrace) {
  auto out = host::run_killing(sh("(sleep 4) & echo done"), 10s, false);
  EXPECT_EQ(out.code, 0);
  EXPECT_TRUE(out.output_incomplete);
}

TEST(HostRun, LargeOutputOnBothPipes) {
  auto out = host::run_killing(sh("head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2"), 20s, true);
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.stdout.size(), 1048576u);
  EXPECT_EQ(out.stderr.size(), 1048576u);
  EXPECT_FALSE(out.output_incomplete);
}

TEST(HostStatus, Text) {
  EXPECT_EQ(host::status_text(3, 0), "exit status: 3");
  EXPECT_EQ(host::status_text(-1, SIGKILL), "signal: 9 (SIGKILL)");
}
