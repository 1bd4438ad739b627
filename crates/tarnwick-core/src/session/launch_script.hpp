#pragma once
// The launch script: every agent start and restart types one line into a
// fresh tmux pane that sources "<state>/launch/<tmux name>.sh". The script
// pulls the one secret (a provider key) from the tmux session's environment,
// deletes itself, exports the launch environment and runs the command line,
// or, when the agent's program is not found, says so in the pane, which
// stays at its shell for the user to read.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tarnwick_core/session/error.hpp>
#include <tarnwick_core/settings/settings.hpp>

namespace tarnwick_core::session {

/// What a launch takes from the session's model provider.
struct Delivery {
  std::vector<std::pair<std::string, std::string>> env;  ///< exported in the script, in order
  std::optional<std::string> key_env;  ///< the variable that receives the API key
  std::optional<std::string> key;      ///< the API key; reaches tmux only on standard input
  bool operator==(const Delivery&) const = default;
  /// True when the launch carries a secret (both the variable and the key).
  bool has_secret() const { return key_env.has_value() && key.has_value(); }
};

/// The agent a launch starts: its name and the program the pane's shell looks up.
struct AgentProgram {
  std::string label;    ///< "Claude Code", or a custom agent's name
  std::string program;  ///< "claude", or the first word of a custom command
  bool operator==(const AgentProgram&) const = default;
};

/// The agent session `s` starts; none for a terminal session or a custom
/// command whose first word is not a plain program name or path.
std::optional<AgentProgram> agent_program(const model::Session& s, const std::vector<settings::CustomAgent>& agents);

/// The pane's line for an agent whose program is not found, in the interface language.
std::string missing_agent_line(const AgentProgram& agent);

/// The command run only when the pane's shell finds the agent's program on
/// the PATH the command would use; otherwise the pane shows
/// `missing_agent_line` and stays at its shell. Without an agent, the command.
std::string checked_command(std::string_view command, const std::optional<AgentProgram>& agent);

/// "<base>/launch/<tmux name>.sh".
fs::path script_path(const fs::path& base, std::string_view tmux_name);

/// The script text for a session (the eval line only with a secret).
std::string script_text(const fs::path& path, std::string_view tmux_name, std::string_view command,
                        const Delivery& delivery);

/// Writes the script (folder 0700, file created exclusively with 0600 and
/// without following links) and returns its path; Io on failure.
std::expected<fs::path, SessionError> write_script(const fs::path& base, std::string_view tmux_name,
                                                   std::string_view command, const Delivery& delivery);

/// Hands the secret to tmux on standard input, writes the launch script and
/// types ". '<script>'" + Enter into the session. Tmux or Io on failure.
std::expected<void, SessionError> type_command(const fs::path& base, std::string_view tmux_name,
                                               std::string_view command, const Delivery& delivery);

}  // namespace tarnwick_core::session
