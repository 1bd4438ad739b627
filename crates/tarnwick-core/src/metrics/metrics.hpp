#pragma once
// What the status poller and the metrics panel read of the agents' own
// files: the error of every reader, the whole-file read, and the summary a
// transcript gives (whether the agent's turn is open, the user's last prompt
// and whether it is still the last word, the error the last turn ended with).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick_core::metrics {

/// What went wrong in a reader.
enum class MetricsErrorKind { NotFound, Io, CommandFailed, Parse };

/// A reader's failure; `text()` is the reason shown in messages.
struct MetricsError {
  MetricsErrorKind kind = MetricsErrorKind::Io;
  std::filesystem::path path;  ///< NotFound, Io: the file
  std::string message;         ///< Io: the system's reason; CommandFailed, Parse: the whole text
  std::string text() const;
  bool operator==(const MetricsError&) const = default;
};

/// Whether the agent is in the middle of a turn.
enum class TurnOpen { Undetermined, Open, Closed };

/// The summary of one transcript, as far as the status poller reads it.
struct AgentMetrics {
  TurnOpen turn_open = TurnOpen::Undetermined;
  std::optional<std::string> last_user_text;  ///< the text of the user's last prompt
  bool user_spoke_last = false;               ///< that prompt is still the last conversational record
  std::optional<std::string> turn_error;      ///< the error the last turn ended with (Codex)
  std::optional<std::string> last_agent_text; ///< the agent's last words
  /// The transcript's own name for the current turn: the id of the record
  /// that opened it (Claude Code: the prompt's "uuid"; Codex: the turn's
  /// "turn_id"), else that record's timestamp; absent when it has neither.
  std::optional<std::string> turn_key;
  bool parsed = false;
  bool operator==(const AgentMetrics&) const = default;
};

/// The whole file as text; NotFound when it does not exist, Io with the
/// system's reason for any other failure (a folder included).
std::expected<std::string, MetricsError> read_text(const std::filesystem::path& path);

}  // namespace tarnwick_core::metrics
