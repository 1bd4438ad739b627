#pragma once
// The agent-facing executable: the small `tarnwick` program whose modes
// (hook, danger-hook, kb, control) every command line written into an
// agent's files names, never the window program. Also which of those modes
// this build has, so a launch never hands an agent a command that cannot work.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <tarnwick_core/control/set.hpp>

namespace tarnwick_core::agent_exe {

/// "TARNWICK_EXE": names the agent-facing executable instead of the one beside us.
inline constexpr std::string_view ENV = "TARNWICK_EXE";

/// The agent-facing modes of `tarnwick`.
enum class Mode { Hook, DangerHook, Kb, Control };

/// `TARNWICK_EXE` when set, else "tarnwick" in the folder of the running
/// program. Fails with a user text naming the path when it is not an
/// executable file or its path is not UTF-8.
std::expected<std::string, std::string> path();

/// The first argument that selects the mode ("hook", "danger-hook", "kb", "control").
std::string_view mode_name(Mode mode);
/// Whether `tarnwick <mode>` does its work in this build (false: it says
/// "not available in this build" and fails).
bool built(Mode mode);
/// Tests stand in a build that has (or lacks) a mode; `built` answers so
/// from then on in this process. None puts the build's own answer back.
void set_built_for_tests(Mode mode, std::optional<bool> is_built);
/// The English log line for a launch that leaves out a mode this build lacks.
std::string not_built_log(Mode mode);
/// The same for the session's notice, in the interface language.
std::string not_built_notice(Mode mode);
/// Logs `not_built_log` and returns `not_built_notice`: one launch left the mode out.
std::string left_out(Mode mode);
/// The chosen controls less those this build cannot serve: desktop control
/// needs the control mode.
control::ControlSet offered(control::ControlSet chosen);

}  // namespace tarnwick_core::agent_exe
