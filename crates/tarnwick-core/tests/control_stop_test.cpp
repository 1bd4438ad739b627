// The stop of computer control: the stop file, and the end of the control
// servers of one state folder among real processes whose command lines are
// near misses.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <tarnwick_core/control/stop.hpp>

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace control = tarnwick_core::control;

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/tw-controlstop-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A process whose arguments after the program are `args`: tee, which under
// POSIXLY_CORRECT takes every argument as a file and waits on its input.
struct Waiting {
  pid_t pid = -1;
  int input = -1;
  Waiting(const fs::path& cwd, const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<std::string> env_text = {"POSIXLY_CORRECT=1", "PATH=/usr/bin:/bin"};
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> argv_text = {"tee"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid, "tee", &actions, nullptr, argv.data(), env.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    input = fds[1];
  }
  // Ends the process by closing its input; answers the signal that ended it (0: it exited).
  int finish() {
    ::close(input);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
};

// Waits until every process shows its arguments (the spawn has reached exec).
void started(const std::vector<Waiting*>& processes) {
  for (Waiting* p : processes) {
    ASSERT_GT(p->pid, 0);
    for (int i = 0; i < 1000; ++i) {
      std::ifstream in("/proc/" + std::to_string(p->pid) + "/cmdline", std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text.starts_with("tee")) break;
      ::usleep(10000);
    }
  }
}

TEST(ControlStop, OnlyTheServersOfThisStateFolderAreSignalled) {
  TempDir tmp;
  const fs::path cwd = tmp.path / "cwd";
  fs::create_directories(cwd);
  const std::string state = (tmp.path / "state").string();
  Waiting server(cwd, {"control", "mcp", "--state-dir", state});
  Waiting other_state(cwd, {"control", "mcp", "--state-dir", state + "/sub"});
  Waiting extra(cwd, {"control", "mcp", "--state-dir", state, "--verbose"});
  Waiting inside(cwd, {"x control mcp --state-dir " + state});
  started({&server, &other_state, &extra, &inside});
  auto count = control::stop_servers(state);
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 1u);
  EXPECT_EQ(server.finish(), SIGTERM);
  EXPECT_EQ(other_state.finish(), 0) << "a command line that only contains the words is left alone";
  EXPECT_EQ(extra.finish(), 0);
  EXPECT_EQ(inside.finish(), 0);
  auto none = control::stop_servers(state);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
}

TEST(ControlStop, TheStopFileIsWrittenAndRemoved) {
  TempDir tmp;
  const fs::path file = control::stop_file(tmp.path);
  EXPECT_EQ(file, tmp.path / "control" / "stop");
  ASSERT_TRUE(control::set_stopped(tmp.path, false)) << "resuming without a stop file";
  ASSERT_TRUE(control::set_stopped(tmp.path, true));
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(fs::file_size(file), 0u);
  std::ofstream(file) << "left over";
  ASSERT_TRUE(control::set_stopped(tmp.path, true));
  EXPECT_EQ(fs::file_size(file), 0u);
  ASSERT_TRUE(control::set_stopped(tmp.path, false));
  EXPECT_FALSE(fs::exists(file));
  // A file where the folder should be: the failure names the stop file.
  TempDir blocked;
  std::ofstream(blocked.path / "control") << "";
  auto failed = control::set_stopped(blocked.path, true);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with(control::stop_file(blocked.path).string() + ": ")) << failed.error();
}

}  // namespace
