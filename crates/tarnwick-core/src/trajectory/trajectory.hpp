#pragma once
// The steps of an agent's run as its own history records them. For now the
// Codex reader that the scheduled runner's command watch uses: the tool
// calls of a session's rollout, each with the full command text it ran.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/session/session.hpp>

namespace tarnwick_core::trajectory {

/// One tool call of a run.
struct Step {
  std::string tool;  ///< the tool's name as the agent wrote it ("shell", "exec_command", ...)
  bool operator==(const Step&) const = default;
};

/// The steps of a Codex rollout in file order and, at the same positions,
/// the command text of each (empty for a step that runs no command). Lines
/// that are not JSON are passed over: a rollout being written may end in a
/// cut line.
std::pair<std::vector<Step>, std::vector<std::string>> parse_codex_commands(std::string_view rollout);

/// The steps and command texts of the session's Codex rollout, found under
/// the environment's Codex sessions folder by the session's conversation
/// id; the reader's error text otherwise ("the agent history does not
/// exist: {}" when there is no rollout yet).
std::expected<std::pair<std::vector<Step>, std::vector<std::string>>, std::string> load_codex_commands(
    const session::SessionEnv& env, const model::Session& session);

}  // namespace tarnwick_core::trajectory
