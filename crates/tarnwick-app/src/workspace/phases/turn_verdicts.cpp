// The turn judge for the selected session: once its agent's turn is over
// (and the turn analysis is on, the Status card open, the session running,
// the plan read and git read again after the turn ended), one run per turn
// its transcript names, on a worker; the verdict, or why there is none,
// goes to the Status card's lines.

#include <algorithm>
#include <optional>

#include <tarnwick_app/supervision/turn_judge.hpp>
#include <tarnwick_app/workspace/dialogs/context_send.hpp>
#include <tarnwick_app/workspace/panels/git_lane.hpp>
#include <tarnwick_app/workspace/job_gates.hpp>
#include <tarnwick_app/workspace/job_texts.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {

void Workspace::turn_verdicts() {
  turn_judge::take_finished(judge_lane);
  panel_readings.status.clear();
  const tarnwick_core::model::Session* s = selected_id ? store.session(*selected_id) : nullptr;
  if (!s) return;
  const auto project = std::find_if(store.state.projects.begin(), store.state.projects.end(),
                                    [&](const auto& p) { return p.id == s->project_id; });
  if (project == store.state.projects.end()) return;
  std::optional<turn_judge::AgentState> state;
  if (auto found = agent_states.find(s->id); found != agent_states.end()) state = found->second;
  // A wait for git figures belongs to the session it was started for, and
  // to a rest of its agent: working again, it waits afresh when it rests.
  if (judge_lane.wait && (judge_lane.wait->session != s->id || state != turn_judge::AgentState::Idle)) {
    judge_lane.wait.reset();
  }
  const auto live = statuses.find(s->id);
  const bool active = live != statuses.end() && live->second == Status::Active;
  const bool on = store.state.settings.turn_status.value_or(true);
  const bool folded = std::find(blocks.collapsed.begin(), blocks.collapsed.end(), panel_blocks::Block::Status) != blocks.collapsed.end();

  // What the panel has read of the plan and the repository (nothing yet
  // while its readings are still another session's) goes with the run.
  const bool readings_ours = panel_readings_of == s->id;
  std::optional<std::optional<std::vector<tarnwick_core::progress::ChecklistItem>>> plan;
  if (readings_ours) plan = turn_judge::plan_items(panel_readings, s->id);
  std::optional<std::optional<turn_judge::ts::GitCounts>> git;
  if (readings_ours && panel_readings.git) {
    git = std::optional(turn_judge::git_counts(*panel_readings.git));
  } else if (readings_ours && panel_readings.git_failed) {
    git = std::optional<turn_judge::ts::GitCounts>();
  }
  const std::optional<std::string> key = turn_judge::turn_key(judge_lane, s->id);

  if (on && !folded && active && plan && git && turn_judge::judged_kind(s->agent) &&
      turn_judge::due(judge_lane, s->id, state)) {
    // The judge waits for git figures read after the turn ended, unless
    // the project has no branch to read them against.
    const bool fresh = !git_lane::request_for(*s, *project) ||
                       turn_judge::git_fresh(judge_lane, s->id, *key, panel_readings.git_generation, panel_git.pending);
    if (fresh) {
      turn_judge::Request request{.session = status::request_for(*s, *project),
                                  .hook_dir = hook_dir_of(store),
                                  .turn_key = *key,
                                  .plan = *plan,
                                  .git = *git};
      if (auto failed = turn_judge::start(judge_lane, std::move(request))) report(start_failure(*failed));
    }
  }

  const auto entry = judge_lane.entries.find(s->id);
  turn_judge::Card card{.analysis_on = on,
                        .agent = s->agent,
                        .in_flight = judge_lane.job && judge_lane.pending == s->id,
                        .entry = entry == judge_lane.entries.end() ? nullptr : &entry->second,
                        .turn_key = key,
                        .plan = plan,
                        .git = git};
  // Whether the agent is in a turn is what its transcript says (unknown
  // until the panel has read it), not the poller's guess.
  card.working = agent_working(*this, s->id);
  panel_readings.status = turn_judge::card_lines(card);
}

}  // namespace tarnwick::app
