#pragma once
// The check a scheduled task must pass before it is saved.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <tarnwick_core/model/model.hpp>

namespace tarnwick_core::scheduled {

/// Why a task cannot be saved, in checking order.
enum class TaskProblem : std::uint8_t {
  NoName,
  NoPrompt,
  AgentCannotTakePrompt,
  NoFutureRun,
  AgentCannotUseAutoMode,
  NoTimeLimit,
  TimeLimitOutOfRange,
};

/// Longest time limit of one run, in minutes.
inline constexpr std::uint32_t MAX_MINUTES = 1440;

/// The first problem of `task` at the instant `now`, or none.
auto check_task(const model::ScheduledTask& task, model::Instant now) -> std::optional<TaskProblem>;
/// The problem's text in the interface language.
auto problem_text(TaskProblem p) -> std::string;

}  // namespace tarnwick_core::scheduled
