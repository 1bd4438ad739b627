#include <platform/process.hpp>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <span>
#include <thread>
#include <vector>

using namespace platform::process;
using namespace std::chrono_literals;

TEST(Process, CollectsOutputAndExitCode) {
  auto out = run({.argv = {"sh", "-c", "printf 'a b'; printf err >&2; exit 3"}});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->out, "a b");
  EXPECT_EQ(out->err, "err");
  EXPECT_EQ(out->exit_code, 3);
}

// A descriptor left open without close-on-exec (another thread's pipe,
// say) does not reach the child: only its three streams do.
TEST(Process, OnlyTheStandardStreamsReachTheChild) {
  int leaked[2];
  ASSERT_EQ(pipe(leaked), 0);  // no O_CLOEXEC, on purpose
  auto out = run({.argv = {"sh", "-c", "ls /proc/$$/fd"}});
  close(leaked[0]);
  close(leaked[1]);
  ASSERT_TRUE(out.has_value());
  std::istringstream names(out->out);
  std::vector<std::string> fds;
  for (std::string name; names >> name;) fds.push_back(name);
  for (const std::string& fd : fds) EXPECT_NE(std::stoi(fd), leaked[0]) << out->out;
  for (const std::string& fd : fds) EXPECT_NE(std::stoi(fd), leaked[1]) << out->out;
}

TEST(Process, PassesStdinAndEnvironment) {
  auto out = run({.argv = {"sh", "-c", "cat; printf \"$X\""}, .env_set = {{"X", "a'b\"$c"}}, .stdin_data = "in|"});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->out, "in|a'b\"$c");
}

// A child that ends without reading its input: the caller, whose SIGPIPE is
// the default here as in a test or a hook, carries on, and no SIGPIPE is left
// pending for it.
TEST(Process, AChildThatReadsNoInputDoesNotKillTheCaller) {
  for (int i = 0; i < 20; ++i) {
    auto out = run({.argv = {"true"}, .stdin_data = std::string(1 << 20, 'x')});
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->exit_code, 0);
  }
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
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

// The limit is written as printf's %g would: no trailing zeros, no point for
// whole seconds.
TEST(Process, TimeoutTextGivesTheLimitInSeconds) {
  const std::pair<std::chrono::milliseconds, const char*> cases[] = {
      {250ms, "sleep did not finish within 0.25 s"},
      {1000ms, "sleep did not finish within 1 s"},
  };
  for (const auto& [limit, text] : cases) {
    auto out = run({.argv = {"sleep", "30"}, .timeout = limit});
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().text(), text);
  }
}

TEST(Process, KillGroupRefusesOwnAndInitGroups) {
  EXPECT_FALSE(kill_group(0));
  EXPECT_FALSE(kill_group(1));
  EXPECT_FALSE(kill_group(-5));
}

namespace {

// A private temporary folder, removed with everything in it.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char tmpl[] = "/tmp/process-test-XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

void write_file(const std::filesystem::path& file, const std::string& text, mode_t mode) {
  std::ofstream(file) << text;
  chmod(file.c_str(), mode);
}

// The fields after the command name in a /proc/<pid>/stat line: state, ppid, pgrp, session.
struct ProcStat {
  pid_t pid = 0, pgrp = 0, session = 0;
};

ProcStat parse_stat(const std::string& line) {
  ProcStat s;
  s.pid = std::stoi(line);
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  char state = 0;
  pid_t ppid = 0;
  rest >> state >> ppid >> s.pgrp >> s.session;
  return s;
}

// The hexadecimal mask on the line "<name>:\t..." of /proc/<pid>/status text.
unsigned long long status_mask(const std::string& status, const std::string& name) {
  auto at = status.find("\n" + name + ":\t");
  if (at == std::string::npos) return 0;
  return std::stoull(status.substr(at + name.size() + 3), nullptr, 16);
}

unsigned long long bit(int sig) { return 1ull << (sig - 1); }

// Reads a descriptor to its end and closes it.
std::string read_all(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

int reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Closes some of our own standard descriptors for the life of the object and
// puts them back after.
struct ClosedStdFds {
  std::vector<std::pair<int, int>> saved;  // (std fd, copy)
  explicit ClosedStdFds(std::span<const int> fds) {
    for (int fd : fds) {
      saved.emplace_back(fd, fcntl(fd, F_DUPFD_CLOEXEC, 10));
      ::close(fd);
    }
  }
  ~ClosedStdFds() {
    for (auto [fd, copy] : saved) {
      dup2(copy, fd);
      ::close(copy);
    }
  }
};

}  // namespace

TEST(Process, ChildIsInItsOwnGroupOrSessionWhenAsked) {
  struct Case {
    const char* name;
    bool new_session, own_group;
  };
  constexpr Case cases[] = {{"own group", false, true}, {"new session", true, true}, {"ours", false, false}};
  for (const auto& c : cases) {
    auto out = run({.argv = {"cat", "/proc/self/stat"}, .new_session = c.new_session, .own_group = c.own_group});
    ASSERT_TRUE(out.has_value()) << c.name;
    auto s = parse_stat(out->out);
    if (c.new_session) {
      EXPECT_EQ(s.session, s.pid) << c.name;
      EXPECT_EQ(s.pgrp, s.pid) << c.name;
    } else if (c.own_group) {
      EXPECT_EQ(s.pgrp, s.pid) << c.name;
      EXPECT_EQ(s.session, getsid(0)) << c.name;
    } else {
      EXPECT_EQ(s.pgrp, getpgrp()) << c.name;
      EXPECT_EQ(s.session, getsid(0)) << c.name;
    }
  }
}

TEST(Process, WorkingFolderIsAppliedOrReported) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  write_file(tmp.path / "file", "", 0644);
  struct Case {
    std::filesystem::path cwd;
    std::optional<ErrorKind> kind;  // nullopt: starts
    std::string text;               // the error text, or the output of pwd
  };
  const Case cases[] = {
      {tmp.path, std::nullopt, tmp.path.string() + "\n"},
      {tmp.path / "missing", ErrorKind::NotFound, "pwd was not found"},  // callers count a missing folder as not found
      {tmp.path / "file", ErrorKind::SpawnFailed, "could not start pwd: Not a directory"},
  };
  for (const auto& c : cases) {
    auto out = run({.argv = {"pwd"}, .cwd = c.cwd});
    if (!c.kind) {
      ASSERT_TRUE(out.has_value()) << c.cwd << ": " << out.error().text();
      EXPECT_EQ(out->out, c.text);
    } else {
      ASSERT_FALSE(out.has_value()) << c.cwd;
      EXPECT_EQ(out.error().kind, *c.kind) << c.cwd;
      EXPECT_EQ(out.error().text(), c.text);
    }
  }
}

TEST(Process, ChildGetsDefaultSigpipeAndOurSignalMask) {
  // We ignore SIGPIPE (and here SIGUSR2) and block SIGUSR1 on this thread: the
  // child gets SIGPIPE back, keeps the other ignored signal and our mask.
  struct sigaction ignore {}, old_pipe {}, old_usr2 {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);
  sigaction(SIGUSR2, &ignore, &old_usr2);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  sigset_t ours;
  pthread_sigmask(SIG_BLOCK, nullptr, &ours);
  auto out = run({.argv = {"cat", "/proc/self/status"}});
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGUSR2, &old_usr2, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);

  ASSERT_TRUE(out.has_value());
  auto ignored = status_mask(out->out, "SigIgn");
  auto blocked = status_mask(out->out, "SigBlk");
  EXPECT_EQ(ignored & bit(SIGPIPE), 0u);
  EXPECT_NE(ignored & bit(SIGUSR2), 0u);
  unsigned long long expected_blocked = 0;
  for (int sig = 1; sig <= 64; ++sig)
    if (sigismember(&ours, sig) == 1) expected_blocked |= bit(sig);
  EXPECT_EQ(blocked, expected_blocked);

  // And a writer into a closed pipe dies of it, quietly.
  sigaction(SIGPIPE, &ignore, &old_pipe);
  auto yes = run({.argv = {"sh", "-c", "yes | head -c 1"}});
  sigaction(SIGPIPE, &old_pipe, nullptr);
  ASSERT_TRUE(yes.has_value());
  EXPECT_EQ(yes->out, "y");
  EXPECT_EQ(yes->err, "") << "yes saw EPIPE instead of dying of SIGPIPE";
}

TEST(Process, StandardStreamsWhenOurOwnAreClosed) {
  // With our 0, 1 or 2 closed, the pipes take those numbers: the child must
  // still get each stream on the right descriptor, without close-on-exec.
  const std::vector<std::vector<int>> closed = {{0}, {1}, {2}, {0, 1}, {1, 2}, {0, 1, 2}};
  for (size_t i = 0; i < closed.size(); ++i) {
    std::expected<Output, Error> out;
    {
      ClosedStdFds hide(closed[i]);
      out = run({.argv = {"sh", "-c", "cat; echo err >&2"}, .stdin_data = "in"});
    }
    ASSERT_TRUE(out.has_value()) << "case " << i << ": " << out.error().text();
    EXPECT_EQ(out->out, "in") << "case " << i;
    EXPECT_EQ(out->err, "err\n") << "case " << i;
  }
}

TEST(Process, PipedAndNullStreamsWhenOurOwnAreClosed) {
  // The null device lands on our 1 and the stdout pipe above 2: stderr must
  // still go to the null device, not to the stdout pipe.
  struct Case {
    std::initializer_list<int> closed;
    bool pipe_in, pipe_out, pipe_err;
    std::string out, err;
  };
  const Case cases[] = {
      {{1}, false, true, false, "out:\n", ""},
      {{0, 1, 2}, false, true, false, "out:\n", ""},
      {{0}, false, false, true, "", "err:\n"},
      {{0, 1, 2}, true, true, true, "out:hi\n", "err:hi\n"},
      {{}, true, true, true, "out:hi\n", "err:hi\n"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    std::expected<Child, Error> child;
    {
      ClosedStdFds hide(c.closed);
      child = spawn_piped({.argv = {"sh", "-c", "read x; echo \"out:$x\"; echo \"err:$x\" >&2"}}, c.pipe_in,
                          c.pipe_out, c.pipe_err);
      // Our ends may hold 0, 1 or 2 too: move them before those come back.
      if (child)
        for (int* fd : {&child->in, &child->out, &child->err})
          if (*fd >= 0 && *fd <= 2) {
            int moved = fcntl(*fd, F_DUPFD_CLOEXEC, 10);
            ::close(*fd);
            *fd = moved;
          }
    }
    ASSERT_TRUE(child.has_value()) << "case " << i << ": " << child.error().text();
    EXPECT_EQ(child->in >= 0, c.pipe_in);
    if (child->in >= 0) {
      EXPECT_EQ(::write(child->in, "hi\n", 3), 3);
      ::close(child->in);
    }
    std::string out = child->out >= 0 ? read_all(child->out) : "";
    std::string err = child->err >= 0 ? read_all(child->err) : "";
    int status = reap(child->pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "case " << i;
    EXPECT_EQ(out, c.out) << "case " << i;
    EXPECT_EQ(err, c.err) << "case " << i;
  }
}

TEST(Process, ProgramsThatCannotRunAreReportedByEveryStart) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  write_file(tmp.path / "plain", "#!/bin/sh\nexit 0\n", 0644);
  write_file(tmp.path / "garbage", "\x01\x02 not a program\n", 0755);
  write_file(tmp.path / "no-interpreter", "#!/no/such/interpreter\n", 0755);
  std::filesystem::create_directory(tmp.path / "folder");
  struct Case {
    std::string name;
    ErrorKind kind;
    std::string detail;
  };
  const Case cases[] = {
      {"plain", ErrorKind::NotFound, "not found"},  // not executable: never found on a lookup
      {"garbage", ErrorKind::SpawnFailed, "Exec format error"},
      {"no-interpreter", ErrorKind::NotFound, "No such file or directory"},
      {"folder", ErrorKind::SpawnFailed, "Permission denied"},
  };
  for (const auto& c : cases) {
    const Command command{.argv = {(tmp.path / c.name).string()}};
    std::vector<std::optional<Error>> errors;
    auto ran = run(command);
    errors.push_back(ran ? std::nullopt : std::optional(ran.error()));
    auto detached = spawn_detached(command);
    if (detached) reap(*detached);
    errors.push_back(detached ? std::nullopt : std::optional(detached.error()));
    auto piped = spawn_piped(command, true, true, true);
    if (piped) {
      ::close(piped->in);
      ::close(piped->out);
      ::close(piped->err);
      reap(piped->pid);
    }
    errors.push_back(piped ? std::nullopt : std::optional(piped.error()));
    for (size_t i = 0; i < errors.size(); ++i) {
      ASSERT_TRUE(errors[i].has_value()) << c.name << " started, entry " << i;
      EXPECT_EQ(errors[i]->kind, c.kind) << c.name << ", entry " << i;
      EXPECT_EQ(errors[i]->detail, c.detail) << c.name << ", entry " << i;
      EXPECT_EQ(errors[i]->program, command.argv[0]);
    }
  }
}

TEST(Process, DetachedChildIsInItsGroupAndCanBeKilledAtOnce) {
  auto pid = spawn_detached({.argv = {"sleep", "60"}});
  ASSERT_TRUE(pid.has_value()) << pid.error().text();
  std::ifstream stat_file("/proc/" + std::to_string(*pid) + "/stat");
  std::string line;
  std::getline(stat_file, line);
  std::error_code ec;
  auto stdin_target = std::filesystem::read_symlink("/proc/" + std::to_string(*pid) + "/fd/0", ec);
  bool killed = kill_group(*pid);
  int status = reap(*pid);
  EXPECT_TRUE(killed);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(parse_stat(line).pgrp, *pid);
  EXPECT_EQ(stdin_target, "/dev/null");
}
