#pragma once
// How Tarnwick makes and runs child programs on this machine: every command
// sees one effective PATH (the login shell's PATH plus tool folders learned
// while running), and `run_killing` runs one to its end under a time limit,
// killing it (or its whole process group) when the limit passes.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <platform/process.hpp>

namespace tarnwick_core::host {

/// A child program, not started: program and arguments, folder, environment.
using Command = platform::process::Command;

/// What a timed run returns. It never fails: every failure is one of its fields.
struct RunOutput {
  std::string stdout;              ///< every byte written to standard output
  std::string stderr;              ///< every byte written to standard error, plus a system error text
  std::optional<int> code;         ///< the exit status; absent for a signal, a kill or no start
  bool not_found = false;          ///< the program or the working folder does not exist
  bool timed_out = false;          ///< killed at the time limit
  bool output_incomplete = false;  ///< a pipe had not delivered 2 s after the end
  bool operator==(const RunOutput&) const = default;
};

/// A command for `program` (a bare name looked up along the child's PATH, or a
/// path) in `folder` when given, with PATH set to `effective_path()` when that
/// gives one; everything else inherited. No arguments yet.
Command command(std::string_view program, const std::optional<std::filesystem::path>& folder = std::nullopt);

/// The process PATH followed by every extra folder it lacks (byte-exact entry
/// comparison); nothing when no folder had to be appended.
std::optional<std::string> effective_path();

/// Adds a tool folder for every later command; empty and repeated names are ignored.
void add_path_dir(std::string_view dir);

/// The bytes of a path, as one command argument.
std::string arg_path(const std::filesystem::path& path);

/// Runs `command` with the null device as standard input, reading both
/// outputs on two reader threads (joined at the program's end), polling every 20 ms; at `limit`
/// kills it with SIGKILL (its whole group when `own_group`), reaps it, and
/// waits at most 2 s more for the outputs.
RunOutput run_killing(Command command, std::chrono::nanoseconds limit, bool own_group);

/// The exit status in its usual text form: "exit status: 3" or "signal: 9 (SIGKILL)".
std::string status_text(int exit_code, int signal);

}  // namespace tarnwick_core::host
