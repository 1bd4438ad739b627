#pragma once
// Codex's rollouts: finding a conversation's file under the sessions folder,
// and what its events say about the agent's turn.

#include <expected>
#include <filesystem>
#include <string_view>

#include <tarnwick_core/metrics/metrics.hpp>

namespace tarnwick_core::metrics::codex {

/// The first regular file (not a link) under `root`, at any depth, named
/// "rollout-...-<id>.jsonl". NotFound carries the pattern
/// "<root>/**/rollout-*-<id>.jsonl" when none exists (or `root` is no folder);
/// folders that cannot be listed are passed over.
std::expected<std::filesystem::path, MetricsError> find_rollout(const std::filesystem::path& root,
                                                                std::string_view id);

/// The summary of a whole rollout: the session's own turns open and close
/// it (a child turn's events are ignored). Never fails.
AgentMetrics parse(std::string_view text);

}  // namespace tarnwick_core::metrics::codex
