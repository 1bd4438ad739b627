// The frame's automatic debate offer: when the selected session's plan is
// written, all open, and its agent idle, the folder check runs once and the
// prompt opens; its answer settles the plan and may start a plan debate.

#include <fmt/format.h>
#include <imgui.h>

#include <tarnwick_app/debate_auto/debate_auto.hpp>
#include <tarnwick_app/debate_run/debate_run.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/sidebar/debate_menu.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/debate/files.hpp>

namespace tarnwick::app {
namespace {

namespace db = tarnwick_core::debate;
using debate_auto::PlanKey;
using tarnwick_core::model::Session;

// The plan file the metrics panel read, when it read one.
std::optional<std::filesystem::path> read_plan(const panel_data::Readings& readings) {
  if (!readings.plan_file || !*readings.plan_file) return std::nullopt;
  return **readings.plan_file;
}

// The file explorer stands in one of the side panels with a file open
// from it: the offer would cover the file being read.
bool explorer_shows_file(const Workspace& ws) {
  using tarnwick_core::ui_state::LeftTab;
  using tarnwick_core::ui_state::RightTab;
  const bool left = ws.sidebar_shown && ws.files_tab_enabled() && ws.left_tab == LeftTab::Files;
  const bool right = ws.metrics_shown && ws.right_tab == RightTab::Files;
  return (left || right) && ws.editor.has_value();
}

}  // namespace

void Workspace::auto_debate_failed(const PlanKey& key, const std::string& text) {
  app_log::error(fmt::format("Debate: could not check the folder of {}: {}", key.session, text));
  debates().offer.settle(key);
}

// Shape: the window is free for a prompt (no dialog, window, editor
// question, debate, nor a file open from a shown explorer), a local selected session, its
// plan and folder, the finished check taken, the panel's checklist, the
// reviewers and the idle author; then the prompt, or the check started.
void Workspace::auto_debate_offer() {
  if (dialog || any_window_open() || editor_ask || (debates_ && debates_->run) || explorer_shows_file(*this)) return;
  const Session* s = selected_id ? store.session(*selected_id) : nullptr;
  if (!s || s->remote) return;
  const std::optional<std::string> plan = debate_run::debate_plan(s, panel_readings_of, read_plan(panel_readings));
  if (!plan) return;
  auto dir = db::debate_dir(s->id);
  if (!dir) return;
  const PlanKey key{s->id, *plan};
  debate_auto::AutoDebate& offer = debates().offer;
  db::FolderState folder = db::FolderState::Undecided;
  if (auto measured = offer.take_measure(key)) {
    if (!*measured) {
      auto_debate_failed(key, measured->error());
      return;
    }
    if (**measured == debate_auto::Folder::Present) offer.settle(key);
    else folder = db::FolderState::Absent;
  }
  if (panel_readings_of != s->id || !panel_readings.plan) return;
  std::vector<tarnwick_core::model::Agent> saved;
  if (auto checked = store.state.settings.checked_debate_reviewers()) saved = std::move(*checked);
  const std::vector<tarnwick_core::model::Agent> reviewers = sidebar::debate_initial_marks(saved, s->agent);
  const auto live = statuses.find(s->id);
  const auto state = agent_states.find(s->id);
  const bool idle = live != statuses.end() && live->second == Status::Active && state != agent_states.end() &&
                    state->second == tarnwick_core::agent_state::AgentState::Idle;
  if (offer.answered.contains(key)) return;
  db::AutoInput input{.reviewers = reviewers,
                      .checklist = panel_readings.plan->items,
                      .enabled = store.state.settings.debate_auto,
                      .author_idle = idle,
                      .folder = folder == db::FolderState::Undecided ? db::FolderState::Absent : folder};
  if (!db::auto_due(input)) return;
  if (folder == db::FolderState::Absent) {
    dialog = DebatePromptDialog{.session_id = s->id, .plan_path = *plan, .reviewers = reviewers,
                                .text = debate_auto::offer_text(reviewers)};
    return;
  }
  if (offer.pending) return;
  if (auto started = offer.measure(key, s->cwd / *dir); !started) auto_debate_failed(key, started.error());
}

// The prompt closes on either button or on the close request; the plan is
// answered either way, and "Debate" starts a plan debate with the prompt's
// reviewers, each without a model.
bool Workspace::run_debate_prompt(bool close) {
  auto& prompt = std::get<DebatePromptDialog>(*dialog);
  const std::optional<debate_auto::PromptAction> action = debate_auto::show(prompt.text);
  if (!action && !close) return false;
  const DebatePromptDialog answered = prompt;
  dialog.reset();
  debates().offer.settle(PlanKey{answered.session_id, answered.plan_path});
  if (action == debate_auto::PromptAction::Debate) {
    std::vector<db::ReviewerSpec> reviewers;
    for (auto agent : answered.reviewers) reviewers.push_back({agent, std::nullopt});
    start_debate(answered.session_id, reviewers, db::Topic{db::Topic::Kind::Plan, answered.plan_path});
  }
  return true;
}

}  // namespace tarnwick::app
