#pragma once
// `tarnwick hook pre-tool [<calls file>]`: run by a Claude Code session's
// pre-tool hook before every tool call. Records the call in the session's
// calls file (counting identical calls in a row), applies the safety floor
// and exits 0 to let the tool run or 2 to block it, explaining on stderr.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_core/safety/policy_floor.hpp>

namespace tarnwick::hook_cli {

/// The exit status (0 or 2) and the text for standard error.
struct Outcome {
  int status = 0;
  std::string message;
  bool operator==(const Outcome&) const = default;
};

/// Runs the arguments after "hook" against the whole standard input.
Outcome run(const std::vector<std::string>& args, std::string_view input,
            const tarnwick_core::policy_floor::FloorEnv& env);

/// Records the call (when a calls file is given) and applies the floor.
Outcome pre_tool(std::string_view input, const std::optional<std::filesystem::path>& calls_file,
                 const tarnwick_core::policy_floor::FloorEnv& env);

/// The branch checked out in `folder` (`git symbolic-ref --short -q HEAD`), or
/// nothing for a detached head, a non-repository or a git that fails.
std::optional<std::string> current_branch(const std::filesystem::path& folder);

/// The floor's environment of this process: $HOME, the worktree named by
/// $TARNWICK_WORKTREE, and `current_branch`.
tarnwick_core::policy_floor::FloorEnv process_env();

}  // namespace tarnwick::hook_cli

namespace tarnwick {

/// The "hook" mode: reads the process's arguments and standard input, writes
/// the message to stderr and ends the process with the status.
[[noreturn]] void run_hook_and_exit(int argc, char** argv);

}  // namespace tarnwick
