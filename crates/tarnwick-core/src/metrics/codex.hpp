#pragma once
// Codex's rollouts: finding a conversation's file under the sessions folder,
// and what its events say about the agent's turn.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include <tarnwick_core/metrics/metrics.hpp>

namespace tarnwick_core::metrics::codex {

/// The first regular file (not a link) under `root`, at any depth, named
/// "rollout-...-<id>.jsonl". NotFound carries the pattern
/// "<root>/**/rollout-*-<id>.jsonl" when none exists (or `root` is no folder);
/// folders that cannot be listed are passed over.
std::expected<std::filesystem::path, MetricsError> find_rollout(const std::filesystem::path& root,
                                                                std::string_view id);

/// The skill one part of an executed command's parsed form read: for a
/// "read" of a path ending in "/SKILL.md", the name of the folder holding it.
std::optional<std::string> skill_read_name(const nlohmann::json& part);

/// The summary of a whole rollout: the session's own turns open and close
/// it (a child turn's events are ignored). Never fails.
AgentMetrics parse(std::string_view text);

}  // namespace tarnwick_core::metrics::codex
