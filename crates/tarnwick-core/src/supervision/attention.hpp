#pragma once
// The repeat counter's pieces that the hooks share with supervision: the hash
// that names one tool call and the line of a session's calls file.

#include <chrono>
#include <cstdint>
#include <map>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/hooks/hook_input.hpp>

namespace tarnwick_core::attention {

/// Per session, the agent state it is in and the moment it was first seen in it.
class WaitClock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  /// Keeps the sessions of `states` only: a new session or a changed state
  /// starts at `now`, an unchanged one keeps its instant.
  void observe(const std::map<std::string, agent_state::AgentState>& states, Instant now);
  /// Since when the session has been in its state; nothing when unknown.
  std::optional<Instant> since(const std::string& session_id) const;

 private:
  std::map<std::string, std::pair<agent_state::AgentState, Instant>> entries_;
};

/// One parsed calls line: the hash of the latest call and how often it came.
struct Calls {
  std::string hash;     ///< non-empty
  uint32_t count = 0;   ///< consecutive identical calls
  bool operator==(const Calls&) const = default;
};

/// Lowercase hex SHA-256 of the hook input's "tool_name", a NUL byte and its
/// "tool_input" as compact JSON (null when absent). Fails with "the hook input
/// has no tool_name".
std::expected<std::string, std::string> call_hash(const hook_input::HookInput& input);

/// `call_hash` of the hook input's text; also fails with "the hook input is
/// not valid JSON: {error}".
std::expected<std::string, std::string> call_hash(std::string_view text);

/// Reads a calls file's text: trailing white space removed, split at the first
/// space into a non-empty hash and a decimal u32 (optional leading '+').
/// Nothing when either part does not fit.
std::optional<Calls> parse_calls(std::string_view text);

}  // namespace tarnwick_core::attention
