#pragma once
// The hook folder through which agents report to Tarnwick: per-session state
// tokens, calls lines and agent-session files, the quota snapshots, the shell
// quoting of every path placed in a hook command, and atomic file writes.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick_core::agent_state {

namespace fs = std::filesystem;

/// What kind of I/O failure happened.
enum class IoKind { NotFound, InvalidData, InvalidInput, PermissionDenied, Other };

/// An I/O failure of the hook folder's files: a kind and a message.
struct IoError {
  IoKind kind = IoKind::Other;
  std::string message;
  const std::string& text() const { return message; }
  bool operator==(const IoError&) const = default;
};

/// The error for a failed system call on `path` with `err` (an errno value).
IoError io_error(const fs::path& path, int err);

/// The state an agent's hooks report, in this order.
enum class AgentState { Busy, Idle, Permission, Question, Error };

/// The exact bytes a hook writes for `state` ("busy", "idle", ...).
std::string_view token(AgentState state);

/// The state whose token equals `text` with white space trimmed from both ends
/// (exact, case-sensitive), or nothing.
std::optional<AgentState> from_token(std::string_view text);

using Clock = std::chrono::system_clock;

/// The hook folder: the state folder itself.
fs::path hook_dir(const fs::path& state_dir);

/// The path as the agent sees it: the path as text (invalid UTF-8 replaced);
/// with a WSL distro, its form inside that distro. A path with no form inside
/// the distro is a broken invariant of the caller and stops the program.
std::string agent_path(const fs::path& path, const std::optional<std::string>& distro);

/// The token file of session `id`: agent-state/<id>.
fs::path token_path(const fs::path& hook_dir, std::string_view id);
/// The agent-session file of session `id`: agent-session/<id>.
fs::path agent_session_path(const fs::path& hook_dir, std::string_view id);
/// The calls file of a token file: its name followed by ".calls", same folder.
fs::path calls_file(const fs::path& token_file);
/// The calls file of session `id`.
fs::path calls_path(const fs::path& hook_dir, std::string_view id);
/// The hook settings file of session `id`: hooks/<id>.json.
fs::path settings_path(const fs::path& hook_dir, std::string_view id);
/// quota/claude.json.
fs::path quota_file(const fs::path& hook_dir);
/// quota/claude.error.
fs::path quota_error_file(const fs::path& hook_dir);
/// quota/statusline.sh.
fs::path statusline_script(const fs::path& hook_dir);

/// The session's state and the token file's modification time; nothing when
/// the file is missing or holds no token. Invalid UTF-8 is an error.
std::expected<std::optional<std::pair<AgentState, Clock::time_point>>, IoError> read_state(
    const fs::path& hook_dir, std::string_view id);

/// The repeat count of the session's calls file; nothing when it is missing.
/// Malformed content fails with InvalidData "unknown content {content:?}".
std::expected<std::optional<uint32_t>, IoError> read_repeat_count(const fs::path& hook_dir,
                                                                  std::string_view id);

/// The agent's own conversation id ("session_id", a UUID) from the
/// agent-session file; nothing when missing or malformed.
std::expected<std::optional<std::string>, IoError> read_agent_session_id(const fs::path& hook_dir,
                                                                         std::string_view id);

/// Writes `bytes` to `path` through "<name>.<pid>.<uuid4>" in the same folder
/// and a rename; the file is 0600 unless `mode` is given. Leaves no
/// temporary file behind after a failure it noticed.
std::expected<void, IoError> write_atomic(const fs::path& path, std::string_view bytes,
                                          std::optional<mode_t> mode = std::nullopt);

/// Reads a whole file. Missing files fail with kind NotFound.
std::expected<std::string, IoError> read_file(const fs::path& path);

/// `token_command` for the token file, its path single-quoted.
std::string hook_command_in(const fs::path& token_file, AgentState state,
                            const std::optional<std::string>& distro);
/// "printf %s {text} > {path}.$$ && mv -f {path}.$$ {path} || true": the path
/// is a ready shell word. It ends in success whatever happens to the write,
/// since an agent reads a hook's status 2 (a failed redirection in dash) as "block".
std::string token_command(std::string_view path_word, std::string_view text);

/// "printf %s {text}" with the text single-quoted.
std::string rule_hook_command(std::string_view text);

/// A fresh random version-4 UUID, lowercase and hyphenated.
std::string uuid4();

}  // namespace tarnwick_core::agent_state
