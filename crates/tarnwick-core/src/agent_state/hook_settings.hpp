#pragma once
// The per-session Claude Code settings that install Tarnwick's hooks: state
// tokens for every event, the permission-request script, the safety floor,
// the danger check, the capture of the agent's own session id, the repeat
// counter reset, the rules text, the quota-capturing status line and the
// permission lists; and the smaller settings of a session on a cloud host.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <tarnwick_core/agent_state/agent_state.hpp>

namespace tarnwick_core::agent_state {

/// How a session's permission requests are handled.
struct PermissionHook {
  enum class Kind { Off, Answer, RefuseQuestions };
  Kind kind = Kind::Off;
  fs::path base;  ///< for Answer: the session's "<id>.permission" base path
  bool operator==(const PermissionHook&) const = default;
};

/// The danger check: the Tarnwick executable and the session's worktree.
struct DangerHook {
  std::string exe;
  std::string worktree;
  bool operator==(const DangerHook&) const = default;
};

/// Builds the settings object. `floor_worktree`, when given, is handed to the
/// safety floor's hook so its deletion boundary is the session's worktree
/// rather than wherever the agent's shell has moved to.
nlohmann::ordered_json hook_settings_in(const fs::path& token_file, const fs::path& agent_session_file,
                                        const std::optional<std::string>& rules,
                                        const std::optional<nlohmann::ordered_json>& status_line,
                                        const PermissionHook& mode, const std::optional<fs::path>& exe,
                                        const std::optional<DangerHook>& danger,
                                        const std::optional<std::string>& distro,
                                        const std::optional<fs::path>& floor_worktree = std::nullopt);

/// The session's working folder and the user's home folder.
using StatusInput = std::pair<fs::path, fs::path>;

/// Creates the hook folders (0700), prepares the status line, and writes
/// hooks/<id>.json; returns its path. The floor's worktree is `floor_worktree`,
/// else the danger pair's worktree, else the status input's working folder.
std::expected<fs::path, IoError> ensure_hook_settings(
    const fs::path& hook_dir, std::string_view id, const std::optional<std::string>& rules,
    const std::optional<StatusInput>& status_input, const std::vector<std::string>& allow,
    const std::vector<std::string>& ask, const PermissionHook& mode, const std::optional<fs::path>& exe,
    const std::optional<DangerHook>& danger, const std::optional<fs::path>& floor_worktree = std::nullopt);

/// The settings of a cloud session whose token file the shell word `expr` names.
nlohmann::ordered_json remote_hook_settings(std::string_view expr);

}  // namespace tarnwick_core::agent_state
