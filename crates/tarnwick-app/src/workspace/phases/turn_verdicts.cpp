// The turn judge for the selected session: once its agent's turn is over
// (and the turn analysis is on, the Status card open, the session running,
// the plan read and git read again after the turn ended), one run per turn
// its transcript names, on a worker; the verdict, or why there is none,
// goes to the Status card's lines.

#include <algorithm>
#include <optional>

#include <tarnwick_app/supervision/turn_judge.hpp>
#include <tarnwick_app/workspace/panels/git_lane.hpp>
#include <tarnwick_app/workspace/job_gates.hpp>
#include <tarnwick_app/workspace/job_texts.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {

void Workspace::turn_verdicts() {
  turn_judge::take_finished(supervision.judge_lane);
  metrics.readings.status.clear();
  const tarnwick_core::model::Session* s = selected_id ? store.session(*selected_id) : nullptr;
  if (!s) return;
  const auto project = std::find_if(store.state.projects.begin(), store.state.projects.end(),
                                    [&](const auto& p) { return p.id == s->project_id; });
  if (project == store.state.projects.end()) return;
  std::optional<turn_judge::AgentState> state;
  if (auto found = status.agent_states.find(s->id); found != status.agent_states.end()) state = found->second;
  // A wait for git figures belongs to the session it was started for, and
  // to a rest of its agent: working again, it waits afresh when it rests.
  if (supervision.judge_lane.wait && (supervision.judge_lane.wait->session != s->id || state != turn_judge::AgentState::Idle)) {
    supervision.judge_lane.wait.reset();
  }
  const auto live = status.statuses.find(s->id);
  const bool active = live != status.statuses.end() && live->second == Status::Active;
  const bool on = store.state.settings.turn_status.value_or(true);
  const bool folded = std::find(metrics.blocks.collapsed.begin(), metrics.blocks.collapsed.end(), panel_blocks::Block::Status) != metrics.blocks.collapsed.end();

  // What the panel has read of the plan and the repository (nothing yet
  // while its readings are still another session's) goes with the run.
  const bool readings_ours = metrics.readings_of == s->id;
  std::optional<std::optional<std::vector<tarnwick_core::progress::ChecklistItem>>> plan;
  if (readings_ours) plan = turn_judge::plan_items(metrics.readings, s->id);
  std::optional<std::optional<turn_judge::ts::GitCounts>> git;
  if (readings_ours && metrics.readings.git) {
    git = std::optional(turn_judge::git_counts(*metrics.readings.git));
  } else if (readings_ours && metrics.readings.git_failed) {
    git = std::optional<turn_judge::ts::GitCounts>();
  }
  const std::optional<std::string> key = turn_judge::turn_key(supervision.judge_lane, s->id);

  if (on && !folded && active && plan && git && turn_judge::judged_kind(s->agent) &&
      turn_judge::due(supervision.judge_lane, s->id, state)) {
    // The judge waits for git figures read after the turn ended, unless
    // the project has no branch to read them against.
    const bool fresh = !git_lane::request_for(*s, *project) ||
                       turn_judge::git_fresh(supervision.judge_lane, s->id, *key, metrics.readings.git_generation, metrics.git.pending);
    if (fresh) {
      turn_judge::Request request{.session = status::request_for(*s, *project),
                                  .hook_dir = hook_dir_of(store),
                                  .turn_key = *key,
                                  .plan = *plan,
                                  .git = *git};
      if (auto failed = turn_judge::start(supervision.judge_lane, std::move(request))) report(start_failure(*failed));
    }
  }

  const auto entry = supervision.judge_lane.entries.find(s->id);
  turn_judge::Card card{.analysis_on = on,
                        .agent = s->agent,
                        .in_flight = supervision.judge_lane.job && supervision.judge_lane.pending == s->id,
                        .entry = entry == supervision.judge_lane.entries.end() ? nullptr : &entry->second,
                        .turn_key = key,
                        .plan = plan,
                        .git = git};
  if (state) card.working = *state != turn_judge::AgentState::Idle;
  metrics.readings.status = turn_judge::card_lines(card);
}

}  // namespace tarnwick::app
