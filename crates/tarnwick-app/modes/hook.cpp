#include <tarnwick_modes/hook.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>

#include <tarnwick_core/attention.hpp>
#include <platform/files.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_modes/kb_args.hpp>
#include <tarnwick_core/quoted.hpp>

namespace tarnwick::hook_cli {

namespace {

namespace fs = std::filesystem;

constexpr uint32_t MAX_COUNT = 4294967295u;

/// Puts the finished temporary file in the calls file's place; 0 or -1 with
/// errno as rename(2) gives.
///
/// A plain rename over an existing file makes ext4 take it for a
/// replace-by-rename: it starts writing the new file's data to disk at once,
/// and dropping the replaced file then waits for the previous call's write to
/// finish. Run before every tool call, that disk wait was most of the hook's
/// time. Swapping the two names instead (RENAME_EXCHANGE) is just as atomic
/// for readers of the calls file; the previous line, now under the temporary
/// name, is then removed. The plain rename remains for the first call of a
/// turn (nothing to swap with) and for file systems without the exchange.
/// What cannot be removed after the swap (a folder in the calls file's place)
/// is swapped back and left to rename to refuse, as before; should that swap
/// fail, the new line is in place and only the removal failed, which is
/// ignored like any failed removal of the temporary file.
int replace_calls(const char* tmp, const char* calls) {
  if (::renameat2(AT_FDCWD, tmp, AT_FDCWD, calls, RENAME_EXCHANGE) == 0) {
    if (::unlink(tmp) == 0) return 0;
    if (::renameat2(AT_FDCWD, tmp, AT_FDCWD, calls, RENAME_EXCHANGE) != 0) return 0;
  }
  return ::rename(tmp, calls);
}

/// Writes `line` to "<calls>.<pid>" and moves it over the calls file.
std::optional<std::string> write_calls(const fs::path& calls, const std::string& line) {
  fs::path tmp = calls;
  tmp += "." + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::strerror(errno);
  std::optional<std::string> failure;
  for (size_t done = 0; done < line.size() && !failure;) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure = std::strerror(errno);
    else done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && !failure) failure = std::strerror(errno);
  if (!failure && replace_calls(tmp.c_str(), calls.c_str()) != 0) failure = std::strerror(errno);
  if (failure) ::unlink(tmp.c_str());
  return failure;
}

/// Runs a short child (argument vector, no shell) in its own process group
/// with output captured and a time limit, killing the group when it runs out.
/// This small runner stands in for platform::process here: that one formats
/// its messages with libfmt, which comes only as a shared library and would
/// bring the dynamic loader back into the static `tarnwick` executable that
/// every tool call's hook starts.
std::optional<std::string> capture(const std::vector<std::string>& args, int timeout_ms) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), ::environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  bool timed_out = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    struct pollfd p {fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
      timed_out = true;
      break;
    }
    char buf[4096];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (timed_out && pid > 1) ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

/// The calls file's text; nothing when it does not exist; the reason when it
/// cannot be read. (Read here rather than through agent_state, which would
/// bring the WSL path tables into this short-lived process.)
std::expected<std::optional<std::string>, std::string> read_calls(const fs::path& calls) {
  int fd = ::open(calls.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(std::string(std::strerror(errno)));
  }
  std::string out;
  auto read = platform::files::read_to_end(fd, out);
  ::close(fd);
  if (!read) return std::unexpected(std::string(std::strerror(read.error().value())));
  return out;
}

/// Counts the call in the calls file; returns the recording error, if any.
std::optional<std::string> record_call(std::string_view input, const fs::path& calls) {
  auto hash = tarnwick_core::attention::call_hash(input);
  if (!hash) return hash.error();
  uint32_t count = 1;
  auto text = read_calls(calls);
  if (!text) return text.error();
  if (*text) {
    auto previous = tarnwick_core::attention::parse_calls(**text);
    if (previous && previous->hash == *hash)
      count = previous->count == MAX_COUNT ? MAX_COUNT : previous->count + 1;
  }
  return write_calls(calls, *hash + " " + std::to_string(count) + "\n");
}

}  // namespace

Outcome pre_tool(std::string_view input, const std::optional<fs::path>& calls_file,
                 const tarnwick_core::policy_floor::FloorEnv& env) {
  Outcome out;
  if (calls_file) {
    if (auto error = record_call(input, *calls_file))
      out.message = "tarnwick hook: could not record the call in " + calls_file->string() + ": " + *error + "\n";
  }
  if (auto reason = tarnwick_core::policy_floor::decide(input, env)) {
    out.message += "tarnwick safety floor: blocked: " + *reason + ". Ask the user to run it.\n";
    out.status = 2;
  }
  return out;
}

Outcome run(const std::vector<std::string>& args, std::string_view input,
            const tarnwick_core::policy_floor::FloorEnv& env) {
  if (args.size() == 2 && args[0] == "pre-tool") return pre_tool(input, fs::path(args[1]), env);
  if (args.size() == 1 && args[0] == "pre-tool") return pre_tool(input, std::nullopt, env);
  return {2, "tarnwick hook: unknown arguments " + tarnwick_core::quoted::debug_list(args) +
                 "\nusage: tarnwick hook pre-tool [<calls file>] < <hook input JSON>\n"};
}

std::optional<std::string> current_branch(const fs::path& folder) {
  auto printed = capture({"git", "-C", folder.string(), "symbolic-ref", "--short", "-q", "HEAD"}, 10000);
  if (!printed || !platform::utf8::valid(*printed)) return std::nullopt;
  std::string_view text = *printed;
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

tarnwick_core::policy_floor::FloorEnv process_env() {
  tarnwick_core::policy_floor::FloorEnv env;
  if (const char* home = std::getenv("HOME")) env.home = fs::path(home);
  if (const char* root = std::getenv(tarnwick_core::policy_floor::WORKTREE_ENV); root && *root)
    env.worktree = fs::path(root);
  env.current_branch = current_branch;
  return env;
}

}  // namespace tarnwick::hook_cli

namespace tarnwick {

namespace {

/// The whole of standard input, or the reason it could not be read.
std::expected<std::string, std::string> read_stdin() {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  if (!platform::utf8::valid(out))
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return out;
}

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(2, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void run_hook_and_exit(int argc, char** argv) {
  auto args = kb_args(argc, argv);
  auto input = read_stdin();
  hook_cli::Outcome out;
  if (!args) out = {2, "tarnwick hook: " + args.error() + "\n"};
  else if (!input) out = {2, "tarnwick hook: could not read stdin: " + input.error() + "\n"};
  else out = hook_cli::run(*args, *input, hook_cli::process_env());
  write_stderr(out.message);
  std::exit(out.status);
}

}  // namespace tarnwick
