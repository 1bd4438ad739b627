#pragma once
// The trajectory of a Claude Code session: the tool calls of its transcript
// paired with their results, and the steps of its sub-agents (the
// "subagents" folder beside the transcript) nested under the step that
// started each, or kept apart as skill sub-agents.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tarnwick_core/metrics/metrics.hpp>
#include <tarnwick_core/trajectory/trajectory.hpp>

namespace tarnwick_core::trajectory::claude {

/// Steps in call order, each with the tool-use id of its call (none for an
/// unreadable line).
using StepList = std::vector<std::pair<std::optional<std::string>, Step>>;

/// The steps of one transcript file, not nested.
StepList parse_with_ids(std::string_view text);

/// The steps alone, with the list stored under a step's tool-use id nested
/// as its children (to any depth); the lists used are taken out of `lists`.
std::vector<Step> attach(StepList steps, std::unordered_map<std::string, StepList>& lists);

/// The session's trajectory from its transcript and sub-agent files.
std::expected<Trajectory, metrics::MetricsError> load_claude(const std::filesystem::path& transcript);

/// The sub-agent folder of a transcript: "<transcript without extension>/subagents".
std::filesystem::path subagents_dir(const std::filesystem::path& transcript);

}  // namespace tarnwick_core::trajectory::claude
