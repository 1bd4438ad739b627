#pragma once
// The Claude Code status line in effect for a session, and the wrapper that
// Tarnwick installs in its place to keep a copy of the rate-limit data.

#include <expected>
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include <tarnwick_core/agent_state/agent_state.hpp>

namespace tarnwick_core::quota::statusline {

namespace fs = std::filesystem;

/// The "statusLine" value of <home>/.claude/settings.json; nothing when it
/// has none. The working folder's .claude/settings.local.json and
/// .claude/settings.json are not read: they come with the repository (a clone,
/// or the agent itself writes them), and the command found would run through
/// `sh -c` at every status refresh. A file that cannot be read (other than
/// missing) or is not JSON fails with "{path}: {reason}".
std::expected<std::optional<nlohmann::ordered_json>, agent_state::IoError> effective_status_line(
    const fs::path& cwd, const fs::path& home);

/// The value to install: a copy of the user's object with "command" set to
/// '<script>' '<quota file>' ['<user command>'], or a new command object.
nlohmann::ordered_json wrapped_status_line(const std::optional<nlohmann::ordered_json>& existing,
                                           const fs::path& script, const fs::path& quota_file);

/// The status-line script's exact text (338 bytes).
extern const char* const SCRIPT;

}  // namespace tarnwick_core::quota::statusline
