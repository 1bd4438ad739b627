#pragma once
// Hand-off files of agent switches and imports: ".tarnwick/handoff/<agent
// slug>-<name>.md" in the session folder, written without following links,
// kept out of git by the repository's exclude file, and the first prompt that
// points the next agent at it.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <tarnwick_core/conversations/handoff.hpp>
#include <tarnwick_core/session/launch_script.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/session/session.hpp>
#include <tarnwick_core/session/error.hpp>
#include <tarnwick_core/session/remove.hpp>

namespace tarnwick_core::store {
struct Store;
}

namespace tarnwick_core::session {

/// The agent's slug in hand-off file names ("claude", "codex", ...; custom: "shell").
std::string_view handoff_slug(model::Agent agent);
/// ".tarnwick/handoff/<slug>-<name>.md".
std::string handoff_rel(model::Agent agent, std::string_view name);
/// "tarnwick handoff: before continuing, read the file <path> . It holds ...".
std::string handoff_prompt(model::Agent agent, std::string_view rel);
/// The switch's file name part: local time as YYYYmmdd-HHMMSS.mmm.
std::string handoff_time_name(std::chrono::system_clock::time_point t);
/// Refuses ".tarnwick" or ".tarnwick/handoff" when they exist and are not
/// real folders (UnsafeHandoffDir); Io when they cannot be looked at.
std::expected<void, SessionError> check_handoff_dirs(const fs::path& folder);
/// Writes the hand-off file (exclude line, folders, file opened without
/// following links) and returns its relative path.
std::expected<std::string, SessionError> write_handoff(const fs::path& folder, model::Agent agent, std::string_view name,
                                                       std::string_view content);
/// The newest turns whose text lengths add up to at most 61,440 bytes, at
/// most 60, the newest always; returned oldest first.
std::vector<handoff::Turn> newest_turns(std::vector<handoff::Turn> turns);
/// The hand-off text of the session's conversation; none when it has no
/// turns or cannot be located. Io when the history cannot be read, Metrics
/// for a failed transcript search.
std::expected<std::optional<std::string>, SessionError> read_handoff(const SessionEnv& env, const model::Session& session);
/// The import's hand-off content: the data-only notice, then the context
/// between "<<<DATA" and "DATA>>>" lines, an inner "DATA>>>" as "[delimiter]".
std::string fence_data(std::string_view context);

/// The session as it runs with the new agent, and whether an earlier
/// conversation of that kind is resumed.
struct Switched {
  model::Session session;
  bool resume = false;
};
/// The record after a switch (earlier ids kept in agent_ids).
Switched switched_record(const model::Session& current, model::Agent to, const std::optional<std::string>& custom_agent,
                         const std::string& fresh_id, const std::string& started_at);
/// The Workspace's record with the switch's agent fields taken over.
model::Session merge_switched(const model::Session& now, const model::Session& switched);
/// Stops the running agent, starts the new command and saves; on failure the
/// old record is put back and the undo record run.
std::expected<model::Session, SessionError> switch_steps(store::Store& store, const model::Session& current,
                                                         const model::Session& switched, const std::string& command,
                                                         const Delivery& delivery, Undo& undo);
/// What the switch job was given when it started.
struct SwitchRequest {
  std::string session_id;
  model::Agent to = model::Agent::Codex;
  std::optional<std::string> custom_agent;
  std::vector<model::Agent> installed;
  std::vector<std::string> custom_agents;
  std::optional<std::string> openrouter_key;
};
/// The whole switch: checks, late id, new record, launch, save.
std::expected<model::Session, SessionError> switch_agent(store::Store& store, const SessionEnv& env,
                                                         const SwitchRequest& request);

}  // namespace tarnwick_core::session
