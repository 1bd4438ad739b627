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

#include "model.hpp"
#include "session_error.hpp"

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
/// The import's hand-off content: the data-only notice, then the context
/// between "<<<DATA" and "DATA>>>" lines, an inner "DATA>>>" as "[delimiter]".
std::string fence_data(std::string_view context);

}  // namespace tarnwick_core::session
