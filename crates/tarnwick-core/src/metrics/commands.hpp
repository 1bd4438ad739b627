#pragma once
// The shell commands an agent ran in a session, newest first, with their
// output and how they ended: for Claude Code from its transcript, the
// transcripts of its recent subagents and the output files of its
// background tasks; for Codex from its rollout. Files are only read, and
// every output is kept to its last 64 KiB.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include <tarnwick_core/metrics/metrics.hpp>

namespace tarnwick_core::metrics::commands {

/// The most output kept of one command, in bytes.
inline constexpr std::size_t OUTPUT_LIMIT = 65536;
/// The most commands a listing holds.
inline constexpr std::size_t LIST_LIMIT = 50;

/// How a command stands.
enum class StatusKind : std::uint8_t { Running, Exited, Done, Interrupted, Failed, NoOutput };
struct CommandStatus {
  StatusKind kind = StatusKind::Running;
  std::int32_t code = 0;  ///< Exited: the exit code
  bool operator==(const CommandStatus&) const = default;
};

/// One command the agent ran.
struct AgentCommand {
  std::string id;       ///< the agent's id of the call
  std::string command;  ///< as the agent gave it
  std::string output;   ///< at most the last OUTPUT_LIMIT bytes
  std::optional<std::string> description;
  std::optional<std::string> subagent;  ///< the subagent whose transcript held it
  CommandStatus status;
  bool background = false;
  bool truncated = false;  ///< `output` is the end of a longer output
  bool operator==(const AgentCommand&) const = default;
};

/// A command while it is listed: the background task its result named and
/// the timestamp of the line that made the call.
struct ClaudeEntry {
  AgentCommand command;
  std::optional<std::string> task_id;
  std::optional<std::string> timestamp;
  bool operator==(const ClaudeEntry&) const = default;
};

/// At most LIST_LIMIT commands and the count of lines and files that could
/// not be read into commands.
struct CommandListing {
  std::vector<AgentCommand> commands;
  std::uint64_t skipped = 0;
  bool operator==(const CommandListing&) const = default;
};

/// A text kept to its end and whether it was cut.
struct Tail {
  std::string text;
  bool truncated = false;
  bool operator==(const Tail&) const = default;
};

/// The Bash calls of a Claude Code transcript paired with their results, in
/// call order, and the count of lines that are not JSON. Lines marked as a
/// side chain are passed over unless `keep_sidechain`.
std::pair<std::vector<ClaudeEntry>, std::uint64_t> parse_claude_entries(std::string_view transcript, bool keep_sidechain);

/// The text when it fits OUTPUT_LIMIT; else its last OUTPUT_LIMIT bytes,
/// started on a character boundary.
Tail cap(std::string_view text);

/// The last `limit` bytes of a file (started on a character boundary when
/// the read began inside it), invalid UTF-8 replaced; the error of the
/// failing step otherwise.
std::expected<Tail, std::error_code> read_tail(const std::filesystem::path& path, std::size_t limit);

/// `read_tail` of a file in a folder others can write to: opened without
/// following a link, and only when it is a regular file the user owns (a
/// folder is `is_a_directory`, anything else `operation_not_permitted`).
std::expected<Tail, std::error_code> read_owned_tail(const std::filesystem::path& path, std::size_t limit);

/// True when the path is a folder (not a link) the user owns that neither
/// its group nor others may write to.
bool private_folder(const std::filesystem::path& path);

/// A background task's output and its state: Exited or Interrupted when its
/// last line is the end mark (the mark left out), Running otherwise. With
/// `drop_first_line`, the first (cut) line is left out first.
std::pair<std::string, CommandStatus> parse_task_output(std::string_view text, bool drop_first_line);

/// The commands of a Claude Code session: projects root, the folder that
/// holds the background tasks' output, the working folder and the agent's
/// session id. `now` is the time the liveness of a command is judged by.
/// The tasks' output is read only below a `private_folder` tasks root and
/// from files the user owns: anything else reads as NoOutput (logged once
/// per path), since "/tmp" is shared.
std::expected<CommandListing, MetricsError> list_claude(const std::filesystem::path& projects,
                                                        const std::filesystem::path& tasks_root,
                                                        const std::filesystem::path& cwd, std::string_view session_id,
                                                        std::chrono::system_clock::time_point now);

/// The last LIST_LIMIT commands of a Codex rollout, newest first.
std::expected<CommandListing, MetricsError> list_codex(const std::filesystem::path& sessions, std::string_view session_id);

/// Every Codex command of a rollout in file order, and the count of lines
/// and items that could not be read.
std::pair<std::vector<AgentCommand>, std::uint64_t> parse_codex(std::string_view rollout);

/// One completed CommandExecution item; none when it lacks its id, its
/// command list or a 32-bit exit code.
std::optional<AgentCommand> codex_command(const nlohmann::json& item);

/// Where Claude Code keeps the background tasks' output of the user `uid`
/// on this machine: "/tmp/claude-<uid>".
std::filesystem::path tasks_root(std::uint32_t uid);

}  // namespace tarnwick_core::metrics::commands
