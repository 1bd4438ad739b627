#pragma once
// Child processes: argument vectors only, each child in its own process group
// (or its own session, with no controlling terminal), every descriptor
// close-on-exec, and a time limit after which the whole group is killed.

#include <cstdint>
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::process {

struct Command {
  std::vector<std::string> argv;                  ///< argv[0] is looked up on PATH when it has no '/'
  std::optional<std::filesystem::path> cwd;       ///< working folder of the child
  bool clear_env = false;                         ///< start from an empty environment
  std::vector<std::pair<std::string, std::string>> env_set;  ///< added or replaced variables
  std::vector<std::string> env_unset;             ///< removed variables
  std::string stdin_data;                         ///< written to the child's standard input, then closed
  std::chrono::milliseconds timeout{0};           ///< 0: no limit
  bool new_session = false;                       ///< setsid(): no controlling terminal
  bool own_group = true;                          ///< setpgid(0, 0) unless new_session; false: stay in ours
  size_t max_output = 64u << 20;                  ///< bytes kept of each stream; the rest is read and dropped
};

struct Output {
  int exit_code = -1;       ///< exit status, or -1 when killed by a signal
  int signal = 0;           ///< the signal that ended the child, 0 if it exited
  std::string out;          ///< standard output
  std::string err;          ///< standard error
  bool ok() const { return signal == 0 && exit_code == 0; }
};

enum class ErrorKind { NotFound, SpawnFailed, TimedOut };

struct Error {
  ErrorKind kind = ErrorKind::SpawnFailed;
  std::string program;
  std::string detail;  ///< errno text, or the limit that ran out
  Output partial;      ///< what the child wrote before it was killed (TimedOut)
  /// "tmux was not found", "git did not finish within 5 s", ...
  std::string text() const;
};

/// Runs the command to its end (or its time limit) and collects its output.
std::expected<Output, Error> run(const Command& command);

/// Starts the command without waiting; returns the child's pid (also its
/// process-group id). Standard streams go to /dev/null unless inherited.
std::expected<pid_t, Error> spawn_detached(const Command& command);

/// A started child whose standard streams are pipes (or the null device).
/// The descriptors belong to the caller (close-on-exec); -1 when not piped.
struct Child {
  pid_t pid = -1;
  int in = -1;   ///< write end of the child's standard input
  int out = -1;  ///< read end of its standard output
  int err = -1;  ///< read end of its standard error
};

/// Starts the command without waiting, each standard stream a pipe when its
/// flag is set and the null device otherwise. `stdin_data` and `timeout` of
/// the command are not used: the caller writes, reads, waits and reaps.
std::expected<Child, Error> spawn_piped(const Command& command, bool pipe_in, bool pipe_out, bool pipe_err);

/// Children this process has asked the system to start so far (every
/// `run`, `spawn_detached` and `spawn_piped`): tests read it to show that a
/// path starts no process.
std::uint64_t children_started();

/// One write(2) to a child's input that never raises SIGPIPE: a child that
/// has gone gives -1 with errno EPIPE.
ssize_t write_without_sigpipe(int fd, const char* data, size_t size);

/// Kills the whole process group `pgid` with SIGKILL. Refuses ids of 1 or less,
/// which would name our own group or every process. Returns false when refused
/// or when the group no longer exists.
bool kill_group(pid_t pgid);

/// Looks `program` up on PATH (or takes it as a path when it holds a '/').
std::optional<std::filesystem::path> find_program(const std::string& program,
                                                  const char* path_env = nullptr);

}  // namespace platform::process
