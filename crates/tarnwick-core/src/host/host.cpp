/*
 * Builds child commands whose PATH includes extra tool folders, and runs them to an end or a time
 * limit. Folders registered through add_path_dir sit in one mutex-guarded list, which
 * effective_path merges with the process PATH and command() puts into the child's environment. In
 * run_killing, one reader thread per pipe sends its whole stream as a single message, while the
 * calling thread polls the child, kills it if needed and then collects the two messages.
 */
#include <tarnwick_core/host/host.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <platform/environment.hpp>
#include <platform/channel.hpp>
#include <platform/worker.hpp>

namespace tarnwick_core::host {

namespace {

using Clock = std::chrono::steady_clock;

std::mutex extra_lock;
std::vector<std::string> EXTRA_PATH_DIRS;  // guarded by extra_lock; only grows

// Compares whole entries, so "/opt/a" is not found in "/opt/ab:/bin". The <= in the loop also
// visits the empty entry after a trailing colon.
bool has_entry(std::string_view path, std::string_view dir) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == dir) return true;
    start = end + 1;
  }
  return false;
}

using Chunk = std::pair<bool, std::string>;  // true: standard output

// Body of a reader thread: the pipe to its end, then one message.
void read_pipe(int fd, bool is_stdout, platform::channel::SharedChannel<Chunk> channel) {
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) data.append(buf, static_cast<size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  ::close(fd);
  channel->send(Chunk{is_stdout, std::move(data)});
}

void sleep_20ms() {
  // nanosleep writes the unslept time back into left, so a signal resumes the pause instead of
  // restarting it.
  timespec left{0, 20'000'000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

int wait_blocking(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

Command command(std::string_view program, const std::optional<std::filesystem::path>& folder) {
  Command c;
  c.argv.emplace_back(program);
  c.cwd = folder;
  // PATH is fixed here: a folder added later does not reach a command already built.
  if (auto path = effective_path()) c.env_set.emplace_back("PATH", *path);
  return c;
}

std::optional<std::string> effective_path() {
  std::vector<std::string> extra;
  {
    std::lock_guard guard(extra_lock);
    extra = EXTRA_PATH_DIRS;
  }
  std::string value = platform::environment::get("PATH").value_or("");
  bool appended = false;
  for (const auto& dir : extra) {
    if (has_entry(value, dir)) continue;
    // No colon goes before the first entry, because an empty PATH entry means the current folder.
    // "/bin" plus "/opt/a" gives "/bin:/opt/a".
    if (!value.empty()) value += ':';
    value += dir;
    appended = true;
  }
  if (!appended) return std::nullopt;
  return value;
}

void add_path_dir(std::string_view dir) {
  if (dir.empty()) return;
  std::lock_guard guard(extra_lock);
  for (const auto& d : EXTRA_PATH_DIRS)
    if (d == dir) return;
  EXTRA_PATH_DIRS.emplace_back(dir);
}

std::string arg_path(const std::filesystem::path& path) { return path.native(); }

std::string status_text(int exit_code, int signal) {
  if (signal == 0) return fmt::format("exit status: {}", exit_code);
  const char* name = sigabbrev_np(signal);
  if (name) return fmt::format("signal: {} (SIG{})", signal, name);
  return fmt::format("signal: {}", signal);
}

RunOutput run_killing(Command c, std::chrono::nanoseconds limit, bool own_group) {
  RunOutput result;
  c.own_group = own_group;
  c.new_session = false;
  auto started = platform::process::spawn_piped(c, false, true, true);
  if (!started) {
    if (started.error().kind == platform::process::ErrorKind::NotFound) result.not_found = true;
    else result.stderr = started.error().detail;
    return result;
  }
  const pid_t pid = started->pid;
  auto channel = platform::channel::make_channel<Chunk>();
  // Both pipes are drained while the child runs; otherwise a child that fills one would block on
  // its write until the limit.
  for (const auto& pipe : {std::pair{started->out, true}, std::pair{started->err, false}}) {
    const int fd = pipe.first;
    const bool is_stdout = pipe.second;
    auto reader = platform::worker::Worker::start(is_stdout ? "tarnwick-stdout" : "tarnwick-stderr",
                                                  [fd, is_stdout, channel] { read_pipe(fd, is_stdout, channel); });
    if (reader) {
      reader->let_go();
    } else {
      // No thread to drain this pipe: close it so the child never blocks on
      // it, and count its output as empty.
      ::close(fd);
      channel->send(Chunk{is_stdout, std::string()});
    }
  }

  const auto deadline = Clock::now() + limit;
  int status = 0;
  bool ended = false;
  std::string wait_error;
  auto kill_child = [&] {
    if (own_group && pid > 1) platform::process::kill_group(pid);
    else ::kill(pid, SIGKILL);
  };
  while (!ended) {
    // The exit check comes before the deadline check, so a child already finished when the limit
    // passes still reports its code.
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) {
      ended = true;
    } else if (got < 0 && errno != EINTR) {
      // The text is taken first because the kill and wait below can change errno.
      wait_error = std::strerror(errno);
      kill_child();
      wait_blocking(pid);
      status = -1;
      break;
    } else if (Clock::now() >= deadline) {
      kill_child();
      wait_blocking(pid);
      result.timed_out = true;
      status = -1;
      break;
    } else {
      sleep_20ms();
    }
  }

  // A descendant may still hold a pipe open after the child ends, so the wait is bounded. Both
  // messages share the 2 s: if the first takes 0.5 s, the second gets at most 1.5 s.
  const auto grace = Clock::now() + std::chrono::seconds(2);
  for (int k = 0; k < 2; ++k) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(grace - Clock::now());
    auto chunk = channel->recv_for(std::max(left, std::chrono::milliseconds(0)));
    if (!chunk) {
      result.output_incomplete = true;
      break;
    }
    (chunk->first ? result.stdout : result.stderr) = std::move(chunk->second);
  }
  if (ended && WIFEXITED(status)) result.code = WEXITSTATUS(status);
  // Appended after the loop, since storing the stderr message would overwrite it.
  result.stderr += wait_error;
  return result;
}

}  // namespace tarnwick_core::host
