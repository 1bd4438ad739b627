#pragma once
// The reviewer rows of the dialog that prepares a debate: the editor of one
// reviewer (its agent and model), the check of a model text, the check of
// the whole draft and the refusal of a plan-mode review.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tarnwick_core/debate/debate.hpp>
#include <tarnwick_core/model/model.hpp>

namespace tarnwick::sidebar {

/// One reviewer of a draft, as the user edits it.
struct ReviewerRow {
  std::string model;  ///< as typed; empty: the agent's own default model
  tarnwick_core::model::Agent agent = tarnwick_core::model::Agent::ClaudeCode;
};

/// A checked reviewer: its agent and its trimmed model (none for the default).
using tarnwick_core::debate::ReviewerSpec;

/// The message for a refused model: `bad_character` for a character that is
/// not allowed, else the agent takes no model.
std::string model_problem_text(tarnwick_core::model::Agent agent, bool bad_character);

/// Why the agent cannot review, or none.
std::optional<std::string> debate_agent_refusal(tarnwick_core::model::Agent agent);

/// The draft's reviewers in row order, or the one message that refuses it.
std::variant<std::vector<ReviewerSpec>, std::string> draft_reviewers(std::span<const ReviewerRow> rows);

/// What reading a session's plan-mode plan came to.
struct PlanFound {};
struct PlanReadFailed {
  std::filesystem::path path;
  std::string error;
};
struct NoPlan {};
using PlanOutcome = std::variant<PlanFound, PlanReadFailed, NoPlan>;

/// Why a plan-mode review of the session cannot start, or none.
std::optional<std::string> plan_mode_refusal(tarnwick_core::model::Agent agent, const std::optional<PlanOutcome>& plan);

/// Draws one block per row (agent buttons and "✕", the model picker, the
/// check line); the index of the row whose "✕" was pressed in this frame.
std::optional<std::size_t> reviewer_rows(std::vector<ReviewerRow>& rows,
                                         std::span<const tarnwick_core::model::Agent> offered);

}  // namespace tarnwick::sidebar
