#pragma once
// The state the agents without a hook of ours keep in their own files:
// Grok's per-session event log, Antigravity's step transcript and OpenCode's
// SQLite database. Each reader gives busy, idle or permission, or no state
// when its file does not say; none of them ever writes the agent's files.

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/metrics/metrics.hpp>

namespace tarnwick_core::metrics {

using tarnwick_core::agent_state::AgentState;
using StateReading = std::expected<std::optional<AgentState>, MetricsError>;

namespace grok {

/// "<root>/<any folder>/<id>/events.jsonl", the first one found in listing
/// order; nothing when the root or the file does not exist.
std::expected<std::optional<std::filesystem::path>, MetricsError> events_path(const std::filesystem::path& root,
                                                                                std::string_view id);
/// The state the newest deciding event gives.
std::optional<AgentState> parse(std::string_view text);
/// `parse` of the whole file.
StateReading read(const std::filesystem::path& events);

}  // namespace grok

namespace antigravity {

/// "<root>/brain/<id>/.system_generated/logs/transcript.jsonl".
std::filesystem::path transcript_path(const std::filesystem::path& root, std::string_view id);
/// The state the last finished step gives.
std::optional<AgentState> parse(std::string_view text);
/// `parse` of the whole file.
StateReading read(const std::filesystem::path& transcript);

}  // namespace antigravity

namespace opencode {

/// The state one message gives, by its "type" and its optional "data".
std::optional<AgentState> from_last(std::string_view type, const std::optional<std::string_view>& data);
/// The state of the session's newest message in the database, opened read
/// only. A missing database or session gives no state; a locked database
/// is an error at once (no waiting on the agent's writer).
StateReading read(const std::filesystem::path& database, std::string_view session_id);

}  // namespace opencode

}  // namespace tarnwick_core::metrics
