#pragma once
// The agent-facing command-line modes of the `tarnwick` executable. They are
// dispatched by the exact bytes of the first argument, before any window code.

#include <optional>

namespace tarnwick::modes {

/// Runs the mode named by argv[1] when it is one of "hook", "danger-hook",
/// "kb" or "control" and returns its exit status; returns nullopt when argv[1]
/// names no mode (the caller then opens the window).
std::optional<int> dispatch(int argc, char** argv);

}  // namespace tarnwick::modes
