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
#include <vector>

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

/// One session waiting for the person: how long, and why.
struct Waiting {
  enum class Kind : std::uint8_t { Permission = 0, Question = 1, Error = 2, Review = 3 };
  std::chrono::steady_clock::duration waited{};
  std::string session_id;
  Kind kind = Kind::Permission;
  bool operator==(const Waiting&) const = default;
};

/// The entries ordered for attention: every kind but review first, review
/// last; the longest wait first within each; equal keys keep their order.
std::vector<Waiting> queue(std::vector<Waiting> entries);

/// "<1 min", "{} min" under an hour, else "{} h {:02} min".
std::string waited_label(std::chrono::steady_clock::duration waited);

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
