#pragma once
// What the status poller and the metrics panel read of the agents' own
// files: the error of every reader, the whole-file read, and the summary a
// transcript gives (whether the agent's turn is open, the user's last prompt
// and whether it is still the last word, the error the last turn ended with).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tarnwick_core/metrics/connectors.hpp>
#include <tarnwick_core/metrics/context.hpp>

namespace tarnwick_core::metrics {

/// What went wrong in a reader.
enum class MetricsErrorKind { NotFound, Io, CommandFailed, Parse };

/// A reader's failure; `text()` is the reason shown in messages.
struct MetricsError {
  MetricsErrorKind kind = MetricsErrorKind::Io;
  std::filesystem::path path;  ///< NotFound, Io: the file
  std::string message;         ///< Io: the system's reason; CommandFailed: its message (standard error); Parse: what was not understood
  std::string command;         ///< CommandFailed: the command line that failed (none: `message` says it all)
  /// "session file does not exist: {}", "could not read {}: {}",
  /// "`{}` failed: {}" or "could not parse the output: {}", in the interface language.
  std::string text() const;
  bool operator==(const MetricsError&) const = default;
};

/// Whether the agent is in the middle of a turn.
enum class TurnOpen { Undetermined, Open, Closed };

/// The uses of one skill: invoked (Claude Code) or its SKILL.md read (Codex).
struct SkillUse {
  std::string name;
  std::uint32_t count = 0;
  std::optional<std::string> last_time;  ///< the latest use's record time, as the transcript writes it
  bool operator==(const SkillUse&) const = default;
};

/// The summary of one transcript: the agent's turn for the status poller,
/// the model, context and tools for the metrics panel.
struct AgentMetrics {
  TurnOpen turn_open = TurnOpen::Undetermined;
  std::optional<std::string> last_user_text;  ///< the text of the user's last prompt
  bool user_spoke_last = false;               ///< that prompt is still the last conversational record
  std::optional<std::string> turn_error;      ///< the error the last turn ended with (Codex)
  std::optional<std::string> last_agent_text; ///< the agent's last words
  std::optional<std::string> compaction_summary;  ///< the summary the latest compaction left (Claude Code)
  std::optional<std::string> model;            ///< of the latest model call (Claude Code) or turn context (Codex)
  std::optional<std::uint64_t> context_tokens; ///< the whole prompt of the latest model call
  std::optional<std::uint64_t> context_window; ///< the window as the agent reports it (Codex)
  std::vector<connectors::McpUse> mcp;         ///< one per server, the latest used first
  std::vector<SkillUse> skills;                ///< one per skill, the latest used first
  /// The transcript's own name for the current turn: the id of the record
  /// that opened it (Claude Code: the prompt's "uuid"; Codex: the turn's
  /// "turn_id"), else that record's timestamp; absent when it has neither.
  std::optional<std::string> turn_key;
  std::optional<std::string> turn_started_at;  ///< the time stamp of the record that opened the current turn
  // The session's activity over the whole transcript.
  std::optional<std::string> started_at;        ///< timestamp of the first record that has one
  std::optional<std::string> last_activity_at;  ///< timestamp of the last record that has one
  std::uint64_t input_tokens = 0;        ///< input neither written to nor read from the prompt cache
  std::uint64_t cache_write_tokens = 0;  ///< input written to the prompt cache (always 0 for Codex)
  std::uint64_t cache_read_tokens = 0;   ///< input read from the prompt cache
  std::uint64_t output_tokens = 0;
  std::uint32_t user_turns = 0;  ///< messages the user typed
  std::uint32_t tool_calls = 0;
  /// The latest /context report in the transcript (Claude Code), with its
  /// record's time and whether a later model call made it out of date.
  std::optional<context::ContextBreakdown> context;
  bool parsed = false;
  bool operator==(const AgentMetrics&) const = default;
};

/// The whole file as text; NotFound when it does not exist, Io with the
/// system's reason for any other failure (a folder included).
std::expected<std::string, MetricsError> read_text(const std::filesystem::path& path);

}  // namespace tarnwick_core::metrics
