#include <platform/process.hpp>

#include <platform/environment.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace platform::process {

namespace {

using Clock = std::chrono::steady_clock;

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool make_pipe(Fd& r, Fd& w) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return false;
  r.fd = p[0];
  w.fd = p[1];
  return true;
}

std::vector<std::string> build_env(const Command& c) {
  std::vector<std::string> env;
  if (!c.clear_env) env = environment::entries();
  auto drop = [&](const std::string& name) {
    std::erase_if(env, [&](const std::string& kv) {
      return kv.size() > name.size() && kv.compare(0, name.size(), name) == 0 && kv[name.size()] == '=';
    });
  };
  for (const auto& name : c.env_unset) drop(name);
  for (const auto& [name, value] : c.env_set) {
    drop(name);
    env.push_back(name + "=" + value);
  }
  return env;
}

// The program's path, argument and environment vectors, built before the spawn.
struct Prepared {
  std::string program;
  std::vector<std::string> args, env;
  std::vector<char*> argv, envp;
};

std::expected<Prepared, Error> prepare(const Command& c) {
  if (c.argv.empty()) return std::unexpected(Error{ErrorKind::SpawnFailed, "", "empty command", {}});
  Prepared p;
  p.args = c.argv;
  p.env = build_env(c);
  std::string path_env;
  for (const auto& kv : p.env)
    if (kv.rfind("PATH=", 0) == 0) path_env = kv.substr(5);
  auto found = find_program(c.argv[0], path_env.empty() ? nullptr : path_env.c_str());
  if (!found) return std::unexpected(Error{ErrorKind::NotFound, c.argv[0], "not found", {}});
  p.program = found->string();
  for (auto& a : p.args) p.argv.push_back(a.data());
  p.argv.push_back(nullptr);
  for (auto& e : p.env) p.envp.push_back(e.data());
  p.envp.push_back(nullptr);
  return p;
}

// Owns the attributes and file actions of one posix_spawn call.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// posix_spawn gives one errno for the chdir and the exec alike: ENOENT (no
// program, no interpreter, or no working folder; callers count all three as
// missing) is "not found", everything else a failed start.
Error spawn_error(const Command& c, int e) {
  return Error{e == ENOENT ? ErrorKind::NotFound : ErrorKind::SpawnFailed, c.argv[0], std::strerror(e), {}};
}

// Starts the prepared program with posix_spawn, which shares our address space
// until the exec instead of copying it (a fork of a large, threaded process
// stalls every other thread while the page tables are copied). The child gets
// its own group or session, SIGPIPE back to default, `in`/`out`/`err` as its
// standard streams and the command's working folder. Returns the pid once the
// exec has happened; a failed chdir or exec comes back as the errno.
std::atomic<std::uint64_t> children{0};

std::expected<pid_t, Error> start(const Command& c, const Prepared& p, int in, int out, int err) {
  children.fetch_add(1, std::memory_order_relaxed);
  // Each dup2 runs in order in the child: a source that is itself 0, 1 or 2
  // could be overwritten by an earlier dup2, so such sources are first copied
  // above 2 (close-on-exec, so the copies die with the exec).
  Fd raised[3];
  int src[3] = {in, out, err};
  for (int i = 0; i < 3; ++i) {
    if (src[i] > 2) continue;
    raised[i].fd = fcntl(src[i], F_DUPFD_CLOEXEC, 3);
    if (raised[i].fd < 0) return std::unexpected(Error{ErrorKind::SpawnFailed, c.argv[0], std::strerror(errno), {}});
    src[i] = raised[i].fd;
  }
  SpawnSetup s;
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);  // we ignore it; the child's writers expect to die of it
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (c.new_session) flags |= POSIX_SPAWN_SETSID;
  else if (c.own_group) flags |= POSIX_SPAWN_SETPGROUP;
  int rc = posix_spawnattr_setflags(&s.attr, flags);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&s.attr, &defaults);
  if (rc == 0 && !c.new_session && c.own_group) rc = posix_spawnattr_setpgroup(&s.attr, 0);
  for (int i = 0; i < 3 && rc == 0; ++i) rc = posix_spawn_file_actions_adddup2(&s.actions, src[i], i);
  // Only the three streams reach the child: a descriptor another thread
  // opened without close-on-exec would otherwise stay open in it.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  if (rc == 0 && c.cwd) rc = posix_spawn_file_actions_addchdir_np(&s.actions, c.cwd->c_str());
  if (rc != 0) return std::unexpected(Error{ErrorKind::SpawnFailed, c.argv[0], std::strerror(rc), {}});
  pid_t pid = -1;
  rc = posix_spawn(&pid, p.program.c_str(), &s.actions, &s.attr, p.argv.data(), p.envp.data());
  if (rc != 0) return std::unexpected(spawn_error(c, rc));  // glibc has reaped the failed child
  return pid;
}

// The limit as "5 s" or "0.25 s" (%g: at most six significant digits).
// printf rather than std::to_chars, whose tables would add more than 100 KB
// to the static hook program; neither program changes LC_NUMERIC from "C", so
// the decimal point is always '.'.
std::string seconds_text(std::chrono::milliseconds limit) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%g s", static_cast<double>(limit.count()) / 1000.0);
  return std::string(buf, std::clamp<int>(n, 0, sizeof buf - 1));
}

}  // namespace

// A child that ends without reading all of its input must not take the
// caller down with SIGPIPE, whatever the caller's handler for it: the signal
// is held back on this thread for the write, and one that the write raised is
// taken off again before it is let through.
ssize_t write_without_sigpipe(int fd, const char* data, size_t size) {
  sigset_t pipe_only, old, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t put = ::write(fd, data, size);
  const int saved = errno;
  if (put < 0 && saved == EPIPE && !was_pending) {
    const timespec now{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return put;
}

std::string Error::text() const {
  switch (kind) {
    case ErrorKind::NotFound: return program + " was not found";
    case ErrorKind::TimedOut: return program + " did not finish within " + detail;
    case ErrorKind::SpawnFailed: break;
  }
  return "could not start " + program + ": " + detail;
}

std::optional<std::filesystem::path> find_program(const std::string& program, const char* path_env) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) {
    if (access(program.c_str(), X_OK) == 0) return std::filesystem::path(program);
    return std::nullopt;
  }
  std::string path;
  if (path_env) path = path_env;
  else path = environment::get("PATH").value_or("/usr/bin:/bin");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    // An empty entry is the current folder.
    std::string candidate = end > start ? path.substr(start, end - start) : std::string(".");
    candidate += '/';
    candidate += program;
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return std::filesystem::path(candidate);
    start = end + 1;
  }
  return std::nullopt;
}

std::uint64_t children_started() { return children.load(std::memory_order_relaxed); }

bool kill_group(pid_t pgid) {
  if (pgid <= 1) return false;
  return ::kill(-pgid, SIGKILL) == 0;
}

std::expected<Output, Error> run(const Command& c) {
  auto prepared = prepare(c);
  if (!prepared) return std::unexpected(prepared.error());
  Fd in_r, in_w, out_r, out_w, err_r, err_w;
  if (!make_pipe(in_r, in_w) || !make_pipe(out_r, out_w) || !make_pipe(err_r, err_w))
    return std::unexpected(Error{ErrorKind::SpawnFailed, c.argv[0], std::strerror(errno), {}});
  auto started = start(c, *prepared, in_r.fd, out_w.fd, err_w.fd);
  if (!started) return std::unexpected(started.error());
  const pid_t pid = *started;
  in_r.reset();
  out_w.reset();
  err_w.reset();

  Output result;
  size_t written = 0;
  if (c.stdin_data.empty()) in_w.reset();
  else fcntl(in_w.fd, F_SETFL, O_NONBLOCK);
  const auto deadline = Clock::now() + c.timeout;
  bool timed_out = false;
  char buf[65536];
  while (out_r.fd >= 0 || err_r.fd >= 0) {
    pollfd fds[3];
    int n = 0;
    int idx_out = -1, idx_err = -1, idx_in = -1;
    if (out_r.fd >= 0) { idx_out = n; fds[n++] = {out_r.fd, POLLIN, 0}; }
    if (err_r.fd >= 0) { idx_err = n; fds[n++] = {err_r.fd, POLLIN, 0}; }
    if (in_w.fd >= 0) { idx_in = n; fds[n++] = {in_w.fd, POLLOUT, 0}; }
    int wait_ms = -1;
    if (c.timeout.count() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) { timed_out = true; break; }
      wait_ms = static_cast<int>(left);
    }
    int r = poll(fds, n, wait_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (r == 0) continue;
    auto drain = [&](int idx, Fd& fd, std::string& into) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = ::read(fd.fd, buf, sizeof buf);
      if (got > 0) {
        size_t room = c.max_output > into.size() ? c.max_output - into.size() : 0;
        into.append(buf, std::min(room, static_cast<size_t>(got)));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
      }
    };
    drain(idx_out, out_r, result.out);
    drain(idx_err, err_r, result.err);
    if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = write_without_sigpipe(in_w.fd, c.stdin_data.data() + written, c.stdin_data.size() - written);
      if (put > 0) written += static_cast<size_t>(put);
      if ((put < 0 && errno != EAGAIN && errno != EINTR) || written >= c.stdin_data.size()) in_w.reset();
    }
  }
  in_w.reset();
  if (timed_out) {
    // The whole group goes: shells leave children behind otherwise.
    kill_group(pid);
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) {
    Error e{ErrorKind::TimedOut, c.argv[0], seconds_text(c.timeout), std::move(result)};
    return std::unexpected(std::move(e));
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::expected<pid_t, Error> spawn_detached(const Command& c) {
  auto prepared = prepare(c);
  if (!prepared) return std::unexpected(prepared.error());
  Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null_fd.fd < 0) return std::unexpected(Error{ErrorKind::SpawnFailed, c.argv[0], std::strerror(errno), {}});
  return start(c, *prepared, null_fd.fd, null_fd.fd, null_fd.fd);
}

std::expected<Child, Error> spawn_piped(const Command& c, bool pipe_in, bool pipe_out, bool pipe_err) {
  auto prepared = prepare(c);
  if (!prepared) return std::unexpected(prepared.error());
  Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  Fd in_r, in_w, out_r, out_w, err_r, err_w;
  auto fail = [&] { return std::unexpected(Error{ErrorKind::SpawnFailed, c.argv[0], std::strerror(errno), {}}); };
  if (null_fd.fd < 0) return fail();
  if ((pipe_in && !make_pipe(in_r, in_w)) || (pipe_out && !make_pipe(out_r, out_w)) ||
      (pipe_err && !make_pipe(err_r, err_w)))
    return fail();
  auto started = start(c, *prepared, pipe_in ? in_r.fd : null_fd.fd, pipe_out ? out_w.fd : null_fd.fd,
                       pipe_err ? err_w.fd : null_fd.fd);
  if (!started) return std::unexpected(started.error());
  in_r.reset();
  out_w.reset();
  err_w.reset();
  Child child;
  child.pid = *started;
  std::swap(child.in, in_w.fd);
  std::swap(child.out, out_r.fd);
  std::swap(child.err, err_r.fd);
  return child;
}

}  // namespace platform::process
