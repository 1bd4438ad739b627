// The reviewer rows of the debate dialog and the checks behind them.

#include <tarnwick_app/workspace/sidebar/reviewers.hpp>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <array>

#include <platform/lang.hpp>
#include <platform/text.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/settings/settings_dialog.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_core/debate_pick/debate_pick.hpp>
#include <tarnwick_core/provider/agent_error.hpp>

namespace tarnwick::sidebar {
namespace {

using platform::lang::tr;
using tarnwick_core::model::Agent;

using tarnwick_core::debate_pick::check_model;
using tarnwick_core::debate_pick::listed_models;
using tarnwick_core::debate_pick::ModelPick;
using tarnwick_core::debate_pick::ModelProblem;

std::string short_name(Agent agent) { return std::string(tarnwick_core::agent::agent_label(agent)); }

// The model line of an agent with a model list: "CLI default", the listed
// models, then a field for any other.
void model_picker(ReviewerRow& row) {
  // The listed models decide the whole layout: an agent with an empty list gets only a greyed
  // field and a note, and the function returns before any choice can be drawn.
  const std::span<const std::string_view> models = listed_models(row.agent);
  if (models.empty()) {
    ImGui::BeginDisabled();
    // The input widget needs a string to edit, so it gets a throwaway one; row.model is not
    // touched on this path.
    std::string empty;
    ImGui::SetNextItemWidth(120);
    platform::window::widgets::input_text("##no-model", &empty);
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::TextColored(theme::current().text_muted.vec4(), "%s", tr("model not measured", "modelo no medido").data());
    return;
  }
  const std::string_view current = platform::text::trim(row.model);
  // The "###default" part fixes the widget's id, so it stays the same when the language changes
  // the visible label. The explicit width matters because a Selectable of width 0 would take the
  // rest of the line and leave no room for the models beside it.
  if (ImGui::Selectable(fmt::format("{}###default", tr("CLI default", "Modelo del CLI")).c_str(), current.empty(), 0,
                        ImVec2(ImGui::CalcTextSize(std::string(tr("CLI default", "Modelo del CLI")).c_str()).x, 0))) {
    row.model.clear();
  }
  for (std::string_view model : models) {
    ImGui::SameLine();
    const std::string label(model);
    if (ImGui::Selectable(label.c_str(), current == model, 0, ImVec2(ImGui::CalcTextSize(label.c_str()).x, 0))) {
      row.model = label;
    }
  }
  ImGui::SameLine();
  ImGui::SetNextItemWidth(140);
  // The field edits the same string that the choices above set, so a listed model that was clicked
  // also appears here as text.
  platform::window::widgets::input_text_with_hint("##model", std::string(tr("other model", "otro modelo")).c_str(), &row.model);
}

// The line under the picker: nothing for the default or a listed model.
void check_line(const ReviewerRow& row) {
  const auto check = check_model(row.agent, row.model);
  // A typed model only earns a muted warning; draft_reviewers still accepts it. Only a failed
  // check, shown in the danger colour below, blocks the draft.
  if (check && check->kind == ModelPick::Kind::Typed) {
    ImGui::TextColored(theme::current().text_muted.vec4(), "%s",
                       tr("model not measured: the CLI can use another model without notice",
                          "modelo no medido: el CLI puede usar otro modelo sin aviso")
                           .data());
  } else if (!check) {
    ImGui::TextColored(theme::current().danger.vec4(), "%s",
                       model_problem_text(row.agent, check.error() == ModelProblem::BadCharacters).c_str());
  }
}

}  // namespace

// The format string depends on the language at run time, hence fmt::runtime, which gives up the
// compile-time check. Both translations must keep the same placeholders, since one that asks for a
// missing argument throws when the message is built.
std::string model_problem_text(Agent agent, bool bad_character) {
  if (bad_character) {
    return fmt::format(fmt::runtime(tr("The model of {} is not valid: use only letters, digits and . _ / : -",
                                       "El modelo de {} no es válido: usa solo letras, números y . _ / : -")),
                       short_name(agent));
  }
  return fmt::format(fmt::runtime(tr("{} takes no model: model not measured.", "{} no acepta modelo: modelo no medido.")),
                     short_name(agent));
}

// Shared by reviewer_rows, which greys the agent's button and shows this text as its tooltip, and
// by draft_reviewers, which only tests whether there is a refusal and words its own message.
std::optional<std::string> debate_agent_refusal(Agent agent) {
  if (tarnwick_core::debate_pick::is_reviewer(agent)) return std::nullopt;
  return fmt::format(fmt::runtime(tr("{} did not pass the reviewer test.", "{} no pasó la prueba de revisor.")),
                     short_name(agent));
}

// Checks run in a fixed order and the first failure is the only one reported: each row's model,
// then an empty draft, too many agents, an agent that cannot review, and last the debate's own
// rules.
std::variant<std::vector<ReviewerSpec>, std::string> draft_reviewers(std::span<const ReviewerRow> rows) {
  using Problem = settings_dialog::SettingsProblem;
  std::vector<ReviewerSpec> checked;
  for (const ReviewerRow& row : rows) {
    const auto check = check_model(row.agent, row.model);
    if (!check) return model_problem_text(row.agent, check.error() == ModelProblem::BadCharacters);
    ReviewerSpec reviewer{.agent = row.agent};
    // The model stays unset for the default, so later code can tell "no model given" from a model
    // text.
    if (check->kind != ModelPick::Kind::Default) reviewer.model = check->text;
    checked.push_back(std::move(reviewer));
  }
  // The limit counts agents, not rows: rows of agents A, B, A give two entries here. The repeated
  // A is left for check_reviewers at the end. First-seen order is kept, so the refusal below names
  // the earliest offending agent.
  std::vector<Agent> distinct;
  for (const ReviewerSpec& reviewer : checked) {
    if (std::find(distinct.begin(), distinct.end(), reviewer.agent) == distinct.end()) distinct.push_back(reviewer.agent);
  }
  if (distinct.empty()) return std::string(tr("Tick at least one reviewer.", "Marca al menos un revisor."));
  if (distinct.size() > settings_dialog::MAX_REVIEWERS) {
    return Problem{.kind = Problem::Kind::TooManyReviewers, .row = distinct.size()}.text();
  }
  for (Agent agent : distinct) {
    if (debate_agent_refusal(agent)) return Problem{.kind = Problem::Kind::NotReviewer, .agent = agent}.text();
  }
  // The debate's own checks: two rows of one reviewer, two models that name the same report.
  if (auto refused = tarnwick_core::debate::check_reviewers(checked); !refused) return refused.error().text();
  return checked;
}

// A plan that has not been read (an empty optional) and a reading that found none both end in the
// last message; only a failed read gets its own, with the path and error.
std::optional<std::string> plan_mode_refusal(Agent agent, const std::optional<PlanOutcome>& plan) {
  if (agent != Agent::ClaudeCode) return std::string(tr("Only Claude Code has a plan mode.", "Solo Claude Code tiene modo plan."));
  if (plan && std::holds_alternative<PlanFound>(*plan)) return std::nullopt;
  if (const auto* failed = plan ? std::get_if<PlanReadFailed>(&*plan) : nullptr) {
    return fmt::format(fmt::runtime(tr("Could not read the transcript {}: {}", "No se pudo leer la transcripción {}: {}")),
                       failed->path.string(), failed->error);
  }
  return std::string(tr("Claude Code has no plan mode plan in this session.",
                        "Claude Code no tiene un plan del modo plan en esta sesión."));
}

// The row is reported, not erased, so the reference and index stay valid while the rest of it is
// drawn and PushID and PopID stay paired. The caller erases it after the call.
std::optional<std::size_t> reviewer_rows(std::vector<ReviewerRow>& rows, std::span<const Agent> offered) {
  std::optional<std::size_t> removed;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ReviewerRow& row = rows[i];
    // Every row uses the same widget labels, such as "##model"; the pushed index keeps their ids
    // apart.
    ImGui::PushID(int(i));
    for (std::size_t a = 0; a < offered.size(); ++a) {
      const Agent agent = offered[a];
      if (a > 0) ImGui::SameLine();
      const std::optional<std::string> refusal = debate_agent_refusal(agent);
      const std::string label = fmt::format("{}###agent{}", short_name(agent), a);
      ImGui::BeginDisabled(refusal.has_value());
      const bool chosen = ImGui::Selectable(label.c_str(), row.agent == agent, 0,
                                            ImVec2(ImGui::CalcTextSize(label.c_str(), nullptr, true).x, 0));
      ImGui::EndDisabled();
      // ImGui reports a disabled item as not hovered unless this flag is given, and the refusal
      // only matters on a disabled button.
      if (refusal && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", refusal->c_str());
      // Clicking the agent already chosen changes nothing and keeps the typed model. A real change
      // clears it, because a model of the old agent would otherwise be checked against the new
      // one.
      if (chosen && row.agent != agent) {
        row.agent = agent;
        row.model.clear();
      }
    }
    ImGui::SameLine();
    if (platform::window::widgets::small_button("✕###remove")) removed = i;
    model_picker(row);
    // Without a model list the picker has already printed its own note, so the check line is left
    // out.
    if (!listed_models(row.agent).empty()) check_line(row);
    ImGui::PopID();
  }
  return removed;
}

}  // namespace tarnwick::sidebar
