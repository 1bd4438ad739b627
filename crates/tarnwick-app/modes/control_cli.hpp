#pragma once
// `tarnwick control mcp [--state-dir <dir>]`: the computer-control server an
// agent starts for itself. The static `tarnwick` checks the arguments and the
// stop file and then hands the process to `tarnwick-control` beside it (X11
// and AT-SPI cannot be loaded into a static program), which checks the same
// again and serves MCP on standard input and output. Only the window ends
// running servers: every other argument list, "stop" included, is refused.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::control_cli {

/// "usage: tarnwick control mcp [--state-dir <dir>]".
inline constexpr const char* USAGE = "usage: tarnwick control mcp [--state-dir <dir>]";

/// The text of a stop file that is present.
inline constexpr const char* STOPPED =
    "the user stopped the computer control in Tarnwick; no action runs until the user turns it on again";

/// The accepted argument lists: "mcp" alone (no folder) or "mcp"
/// "--state-dir" <non-empty dir>. Fails with "unknown arguments [...]".
std::expected<std::optional<std::filesystem::path>, std::string> parse(const std::vector<std::string>& args);

/// Whether the stop file "<state>/control/stop" exists (any kind of entry,
/// links followed). Fails with "could not check the stop file <path>: <reason>".
std::expected<bool, std::string> stopped(const std::filesystem::path& state_dir);

/// The stop check of start-up: nothing when serving may go on, else the text to fail with.
std::optional<std::string> refuse_when_stopped(const std::filesystem::path& state_dir);

/// Writes "tarnwick control: <text>", the usage line and an empty line to
/// standard error and ends the process with status 1.
[[noreturn]] void fail(const std::string& text);

/// Serves the state folder until the agent closes the input; an error text ends the process with status 1.
using Serve = std::function<std::expected<void, std::string>(const std::filesystem::path& state_dir)>;

/// The whole command line: arguments (or their UTF-8 failure), the default
/// state folder (or why there is none), then the stop check and `serve`.
/// Ends the process: status 0 after serving, 1 after any failure.
[[noreturn]] void run_and_exit(const std::expected<std::vector<std::string>, std::string>& args,
                               const std::function<std::expected<std::filesystem::path, std::string>()>& default_state,
                               const Serve& serve);

/// The `tarnwick` side: checks the arguments, and the stop file when the
/// folder is given, then execs the server program `server` with the same
/// argument vector. Fails (status 1) with the program's path and the system
/// error when it cannot be started.
[[noreturn]] void hand_over(int argc, char** argv, const std::filesystem::path& server);

}  // namespace tarnwick::control_cli
