#pragma once
// The steps of an agent's run as its own history records them: every tool
// call with its tool, a one-line summary, its state, when it started and how
// long it took. Claude Code's sub-agents' steps nest under the step that
// started them; sub-agents no step started (skill sub-agents) stand apart.
// Also the scheduled runner's command watch's entry: the steps of a
// session's rollout, each with the full command text it ran.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tarnwick_core/conversations/chat.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/session/session.hpp>

namespace tarnwick_core::trajectory {

/// A step's state: a call is Running until its result makes it Ok or
/// Failed; a transcript line that is not JSON is an Unreadable step.
enum class Status : std::uint8_t { Ok, Failed, Running, Unreadable };

/// One tool call of a run.
struct Step {
  std::string tool;     ///< the tool's name as the agent wrote it; "?" without one
  std::string summary;  ///< what it was asked to do, on one line of at most 120 characters
  Status status = Status::Running;
  std::optional<model::Instant> started;      ///< the call record's time (UTC)
  std::optional<std::uint64_t> duration_ms;   ///< call to result, when both have a time and it is not negative
  std::vector<Step> children;                 ///< a sub-agent's steps, under the step that started it
  bool operator==(const Step&) const = default;
};

/// A Claude Code sub-agent that no step of the session started.
struct SkillAgent {
  std::string name;
  std::vector<Step> steps;
  bool operator==(const SkillAgent&) const = default;
};

/// The main agent's steps in call order and the skill sub-agents (always
/// none for Codex). Never changed once built.
struct Trajectory {
  std::vector<Step> steps;
  std::vector<SkillAgent> skills;
  bool operator==(const Trajectory&) const = default;
};

/// The text on one line: runs of Unicode whitespace become one space, the
/// ends trimmed; past 120 characters, the first 119 and "…".
std::string one_line(std::string_view text);

/// True when the text is empty or only Unicode whitespace.
bool blank(std::string_view text);

/// Calls `visit` with each line of a JSONL text (cut at "\n", a "\r" before
/// it dropped) that is not blank.
template <typename F>
void for_each_line(std::string_view text, F&& visit) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!blank(line)) visit(line);
  }
}

/// A record's "timestamp" read as RFC 3339, in UTC; none when it does not parse.
std::optional<model::Instant> record_time(std::string_view text);

/// The whole milliseconds from `from` to `to` (toward zero), when both are
/// known and the difference is not negative.
std::optional<std::uint64_t> duration_between(const std::optional<model::Instant>& from,
                                              const std::optional<model::Instant>& to);

/// The trajectory of a session's history file: Claude Code's transcript
/// with its sub-agents, or a Codex rollout. Unsupported for other agents;
/// a missing file is the missing-history error with its path.
std::expected<Trajectory, chat::ChatError> load_from(model::Agent agent, const std::filesystem::path& history);

/// The steps of the session's history file as the Codex reader finds them
/// and, at the same positions, each step's full text (`codex::parse`). The
/// file is the one the conversation reader finds for the session; the
/// error's display text otherwise ("the agent history does not exist: {}"
/// when there is none yet).
std::expected<std::pair<std::vector<Step>, std::vector<std::string>>, std::string> load_codex_commands(
    const session::SessionEnv& env, const model::Session& session);

}  // namespace tarnwick_core::trajectory
