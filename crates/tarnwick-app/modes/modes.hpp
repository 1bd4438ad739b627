#pragma once
// The agent-facing command-line modes of the `tarnwick` executable. They are
// dispatched by the exact bytes of the first argument, before any window code.

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::modes {

/// Runs the mode named by argv[1] when it is one of "hook", "danger-hook",
/// "kb", "control", "--help" or "-h" and returns its exit status; returns nullopt when argv[1]
/// names no mode (the caller then opens the window).
std::optional<int> dispatch(int argc, char** argv);

/// What `tarnwick --help` (or `-h`) prints: the window, the modes with
/// their arguments, and the environment variable of the state folder.
std::string help_text();

/// The path of the program `name` in the folder of the running program (the
/// bare name when that folder cannot be read).
std::string beside_self(std::string_view name);

}  // namespace tarnwick::modes
