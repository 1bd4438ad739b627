#pragma once
// The steps of the window program's start-up that need no window: the login
// shell's PATH, the required tools, the start-up notice, the log's first
// lines and the single-instance check. app_main runs them in order.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <platform/window/task.hpp>
#include <tarnwick_app/shell/login_path.hpp>

namespace tarnwick_core::store {
struct Store;
}

namespace tarnwick::startup {

/// The shell whose PATH is adopted: $SHELL when set and not empty, else
/// "/bin/bash" (Debian has no zsh by default).
std::string login_shell(const char* shell_env);

/// Folders appended to the PATH when they exist and are not there yet.
inline const std::vector<std::string> EXTRA_PATH_DIRS = {"/opt/homebrew/bin", "/usr/local/bin"};

/// Appends each of `dirs` that is an existing folder (links followed) and not
/// exactly one of the PATH's entries, after a ":" unless the PATH is empty.
std::string append_extra_dirs(std::string path, const std::vector<std::string>& dirs);

/// "tmux", "git", "claude", "codex"; without "tmux" when Tarnwick runs its
/// own tmux from beside its executable.
std::vector<std::string> required_tools(bool own_tmux);

/// The result of the PATH step.
struct PathStep {
  std::string path;               ///< the PATH now set for the process
  login_path::PathReport report;  ///< failures and missing tools
};

/// Reads the login shell's PATH ("-i -l", then "-l"), falls back to
/// `own_path`, appends the extra folders, sets the process's PATH and checks
/// `tools` on it.
PathStep adopt_login_path(const std::string& shell, std::string_view own_path, const std::vector<std::string>& tools,
                          std::chrono::milliseconds limit = login_path::PROBE_LIMIT);

/// The PATH notice of the report in the language in force: line A (the
/// interactive run failed), then the lines B; none when all went well.
std::optional<std::string> path_notice(const login_path::PathReport& report);

/// The present parts joined by line feeds; none when no part is present.
std::optional<std::string> join_notice(const std::vector<std::optional<std::string>>& parts);

/// The log line of a second copy: "Another tarnwick is open (pid Some(4711),
/// brought to front: true); this copy exits".
std::string busy_line(std::optional<int32_t> pid, bool brought_to_front);

/// Ends the sessions of the own tmux server that were made for the state
/// folder `state_dir` and that none of `named` (the tmux names of the
/// sessions its state file holds) names: left by a Tarnwick killed between
/// making a session and storing it. Returns their names. Run while holding
/// the instance lock, before any session can be made.
std::vector<std::string> reap_unrecorded_sessions(const std::filesystem::path& state_dir, const std::vector<std::string>& named);

/// "instance.lock" beside the file a write of the state file replaces (the
/// target of a link at its place).
std::filesystem::path lock_path_for(const std::filesystem::path& state_file);

/// What start-up reads from the saved state: the language choice and the
/// window's saved size and position. All empty when the state cannot be read
/// (the Workspace reports that later).
struct SavedState {
  bool loaded = false;
  std::optional<bool> spanish;                       ///< the user's choice; none: the system's
  std::optional<std::array<uint16_t, 2>> window;     ///< width, height
  std::optional<std::array<int32_t, 2>> position;    ///< x, y
  /// The whole state as read, handed on to the Workspace; none when it could not be read.
  std::shared_ptr<tarnwick_core::store::Store> store;
};

/// Loads the state once for the language, the window geometry and the Workspace.
SavedState load_saved_state();

/// What the single-instance step decided.
struct InstanceStep {
  bool exit_now = false;               ///< end start-up here, with `status`
  int status = 0;                      ///< 0: another copy runs; 1: no lock could be had
  std::optional<std::string> failure;  ///< why the check failed, for the standard error stream
};

/// Step 9: takes and holds the lock beside `state_file` and listens for later
/// copies; or brings the holder forward and says to exit (status 0); or,
/// when the lock cannot be checked, says why and to exit with status 1: two
/// windows on one state would each rewrite it whole and lose the other's
/// changes. Writes its log lines.
InstanceStep check_single_instance(const std::expected<std::filesystem::path, std::string>& state_file, pid_t pid);

/// A start-up step that runs on its own thread, "tarnwick-<job>", while
/// start-up goes on. `wait` returns once the step has run; so does the
/// destructor. When no thread can be started the step runs at once, in the
/// constructor.
class Background {
 public:
  Background(const std::string& job, std::function<void()> step);
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background() { wait(); }

  /// Blocks until the step has run (at once when it already has).
  void wait();

 private:
  std::optional<platform::window::task::Worker> worker_;
};

/// Step 8: installs the log and writes its first lines; returns the log
/// failure text (English) when there is one.
std::optional<std::string> open_log(const std::string& version, const std::string& commit);

}  // namespace tarnwick::startup
