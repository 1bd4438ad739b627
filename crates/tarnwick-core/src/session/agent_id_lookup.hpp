#pragma once
// Finding an agent's own conversation id after its launch (Codex, OpenCode,
// Antigravity): a self-contained plan per session, running it with the
// detectors, storing a found id after checking the store again, the ids other
// sessions already hold, and the ids set before a launch.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <tarnwick_core/agent/agent.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/session/session.hpp>
#include <tarnwick_core/session/error.hpp>

namespace tarnwick_core::store {
struct Store;
}

namespace tarnwick_core::session {

/// One planned lookup; everything the detector needs is copied in.
struct AgentIdLookup {
  enum class Kind { Codex, OpenCode, Antigravity };
  Kind kind = Kind::Codex;
  agent::CodexLink link;                  ///< Codex
  std::string session_id;
  fs::path codex_sessions;                ///< Codex
  fs::path antigravity_root;              ///< Antigravity
  fs::path cwd;
  std::vector<std::string> exclude;
  std::optional<std::string> wsl;
  std::chrono::system_clock::time_point since{};
  bool operator==(const AgentIdLookup&) const = default;
};

/// A plan for a session without a conversation id, or none.
std::expected<std::optional<AgentIdLookup>, SessionError> agent_id_lookup(const store::Store& store, const SessionEnv& env,
                                                                         std::string_view id);
/// The Codex half of `agent_id_lookup`.
std::expected<std::optional<AgentIdLookup>, SessionError> codex_id_lookup(const store::Store& store, const SessionEnv& env,
                                                                         std::string_view id);
/// Conversation ids already used: other sessions' ids and every session's earlier ones.
std::vector<std::string> other_agent_ids(const store::Store& store, std::string_view id);
/// Runs one plan with its detector.
std::expected<std::optional<std::string>, SessionError> find_agent_id(const AgentIdLookup& plan);
/// Stores a found id (checked by kind) through `apply_detected_id`.
std::expected<void, SessionError> apply_agent_id(store::Store& store, const AgentIdLookup& plan, const std::string& id);
/// Stores the id when the session still wants it and nobody else took it.
std::expected<void, SessionError> apply_detected_id(store::Store& store, std::string_view session_id, model::Agent kind,
                                                    const std::string& id);
/// A copy of the session with its conversation id looked up once more (for a switch).
std::expected<model::Session, SessionError> with_late_id(const store::Store& store, const SessionEnv& env, std::string_view id);
/// Gemini and Grok take the session's own id as their conversation id.
void ensure_generated_id(model::Session& session);
/// The job body: every plan in order with its outcome (an id, none, or the error text).
std::vector<std::pair<AgentIdLookup, std::expected<std::optional<std::string>, std::string>>> run_lookups(
    const std::vector<AgentIdLookup>& plans);

}  // namespace tarnwick_core::session
