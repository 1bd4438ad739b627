#pragma once
// The subagents an agent session started: Claude Code keeps each as a meta
// file and a transcript in a "subagents" folder beside the session's
// transcript; Codex writes each child thread as a rollout of its own, whose
// first line names its parent, and reports its progress in the parent's
// rollout. Files are only read.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tarnwick_core/metrics/metrics.hpp>

namespace tarnwick_core::metrics::subagents {

/// How much of a subagent's transcript is read, from its end.
inline constexpr std::size_t TAIL_LIMIT = 2097152;

enum class SubagentState : std::uint8_t { Working, Finished, NoSignal };

using Time = std::chrono::system_clock::time_point;

/// One subagent.
struct Subagent {
  std::string id;
  std::string kind;
  std::string description;
  std::optional<std::string> model;
  std::optional<std::string> last_tool;  ///< what it is doing now (Claude Code)
  std::optional<Time> modified;          ///< of its transcript or rollout
  std::optional<Time> created;           ///< of its transcript, when the file system keeps it
  SubagentState state = SubagentState::NoSignal;
  bool operator==(const Subagent&) const = default;
};

/// The subagents, most recently active first, and the count of those whose
/// files could not be read or understood.
struct SubagentListing {
  std::vector<Subagent> subagents;
  std::uint64_t skipped = 0;
  bool operator==(const SubagentListing&) const = default;
};

/// projects / folder of `cwd` / session id / "subagents".
std::filesystem::path subagents_dir(const std::filesystem::path& projects, const std::filesystem::path& cwd,
                                    std::string_view session_id);

/// The subagents of one folder as their meta files and transcript times say;
/// a missing folder lists nothing.
std::expected<SubagentListing, MetricsError> list_dir_at(const std::filesystem::path& dir, Time now);

/// `list_dir_at` of a Claude Code session's folder, with what each recently
/// active subagent is doing and whether a silent one still waits on a call.
std::expected<SubagentListing, MetricsError> list_claude_report(const std::filesystem::path& projects,
                                                                const std::filesystem::path& cwd,
                                                                std::string_view session_id, Time now);

/// The child threads of a Codex thread, found among the rollouts below
/// `sessions`; `parent_rollout`, when given, says which are done and their models.
std::expected<SubagentListing, MetricsError> list_codex_report(const std::filesystem::path& sessions,
                                                               std::string_view parent_id,
                                                               const std::optional<std::filesystem::path>& parent_rollout,
                                                               Time now);

/// The transcripts of the subagents written within `window` before `now`,
/// each with the subagent's description.
std::expected<std::vector<std::pair<std::filesystem::path, std::string>>, MetricsError> recent_transcripts(
    const std::filesystem::path& projects, const std::filesystem::path& cwd, std::string_view session_id, Time now,
    std::chrono::seconds window);

}  // namespace tarnwick_core::metrics::subagents
