#include <tarnwick_modes/hook.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>

#include <platform/files.hpp>
#include <platform/process.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/supervision/attention.hpp>
#include <tarnwick_core/hooks/hook_input.hpp>
#include <tarnwick_core/json/quoted.hpp>
#include <tarnwick_modes/kb_args.hpp>

namespace tarnwick::hook_cli {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint32_t MAX_COUNT = 4294967295u;

/// Why input over the limit is neither recorded nor checked.
constexpr std::string_view TOO_LARGE = "the hook input is larger than 1 MiB";

using Parsed = std::expected<tarnwick_core::hook_input::HookInput, std::string>;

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

/// Creates "<calls>.<pid>" afresh for writing. Never opens what is already
/// there: a file left by an earlier process of the same id, or a link planted
/// in its place, is removed (the link itself, not its target) and the name
/// created once more.
int create_temporary(const fs::path& tmp) {
  constexpr int FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(tmp.c_str(), FLAGS, 0600);
  if (fd < 0 && errno == EEXIST && ::unlink(tmp.c_str()) == 0) fd = ::open(tmp.c_str(), FLAGS, 0600);
  return fd;
}

/// Writes `line` to "<calls>.<pid>" and moves it over the calls file.
std::optional<std::string> write_calls(const fs::path& calls, const std::string& line) {
  fs::path tmp = calls;
  tmp += "." + std::to_string(::getpid());
  int fd = create_temporary(tmp);
  if (fd < 0) return std::strerror(errno);
  std::optional<std::string> failure;
  if (auto written = platform::files::write_all(fd, line); !written) failure = std::strerror(written.error().value());
  if (::close(fd) != 0 && !failure) failure = std::strerror(errno);
  if (!failure && replace_calls(tmp.c_str(), calls.c_str()) != 0) failure = std::strerror(errno);
  if (failure) ::unlink(tmp.c_str());
  return failure;
}

/// The most of the calls file that is read: its one line is far shorter.
constexpr size_t CALLS_LIMIT = 4096;

/// The calls file's text; nothing when it does not exist; the reason when it
/// cannot be read. Only a regular file is read, and only its first
/// CALLS_LIMIT bytes: a link, a pipe or a device in its place is refused
/// without waiting on it, and a longer file reads as unexpected content
/// (empty). (Read here rather than through agent_state, which would bring
/// the WSL path tables into this short-lived process.)
std::expected<std::optional<std::string>, std::string> read_calls(const fs::path& calls) {
  int fd = ::open(calls.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    if (errno == ELOOP) return std::unexpected(std::string("it is a symbolic link"));
    return std::unexpected(std::string(std::strerror(errno)));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int error = errno;
    ::close(fd);
    return std::unexpected(std::string(std::strerror(error)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string("it is not a regular file"));
  }
  std::string out;
  auto whole = platform::files::read_up_to(fd, out, CALLS_LIMIT);
  ::close(fd);
  if (!whole) return std::unexpected(std::string(std::strerror(whole.error().value())));
  if (!*whole) out.clear();
  return out;
}

/// Counts the call in the calls file; returns the recording error, if any.
std::optional<std::string> record_call(const Parsed& input, const fs::path& calls) {
  if (!input) return input.error();
  auto hash = tarnwick_core::attention::call_hash(*input);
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
  const Parsed parsed = input.size() > tarnwick_core::hook_input::INPUT_LIMIT
                            ? Parsed(std::unexpected(std::string(TOO_LARGE)))
                            : tarnwick_core::hook_input::parse(input);
  if (calls_file) {
    if (auto error = record_call(parsed, *calls_file))
      out.message = "tarnwick hook: could not record the call in " + calls_file->string() + ": " + *error + "\n";
  }
  using tarnwick_core::policy_floor::Decision;
  if (Decision reason = parsed ? tarnwick_core::policy_floor::decide(*parsed, env) : Decision(parsed.error())) {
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
  auto git = platform::process::run(
      {.argv = {"git", "-C", folder.string(), "symbolic-ref", "--short", "-q", "HEAD"}, .timeout = 10s});
  if (!git || !git->ok() || !platform::utf8::valid(git->out)) return std::nullopt;
  std::string_view text = git->out;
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

/// Standard input, or the reason it could not be read. Past the input limit
/// only its first INPUT_LIMIT + 1 bytes are read (which `pre_tool` refuses)
/// and reading stops there, so a huge or endless input costs neither memory
/// nor time; the agent's further writes fail once the hook has answered.
std::expected<std::string, std::string> read_stdin() {
  std::string out;
  auto whole = platform::files::read_up_to(0, out, tarnwick_core::hook_input::INPUT_LIMIT);
  if (!whole) return std::unexpected(std::string(std::strerror(whole.error().value())));
  if (!*whole) return out;
  if (!platform::utf8::valid(out))
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return out;
}

}  // namespace

void run_hook_and_exit(int argc, char** argv) {
  auto args = kb_args(argc, argv);
  auto input = read_stdin();
  hook_cli::Outcome out;
  if (!args) out = {2, "tarnwick hook: " + args.error() + "\n"};
  else if (!input) out = {2, "tarnwick hook: could not read stdin: " + input.error() + "\n"};
  else out = hook_cli::run(*args, *input, hook_cli::process_env());
  (void)platform::files::write_all(2, out.message);  // nowhere to say that stderr failed
  std::exit(out.status);
}

}  // namespace tarnwick
