// A status report applied to the Workspace in its fixed order: statuses,
// agent states, halts and branch changes of the polled sessions, the wheel
// watch, the conversation-id lookups and the waiting notifications.

#include <GLFW/glfw3.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <platform/desktop/notify.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_core/session/launch_scope.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {

namespace {

namespace session = tarnwick_core::session;

// Writes the report's entry for an alive session, removes it otherwise.
template <typename V>
void follow(std::map<std::string, V>& records, const std::map<std::string, V>& reported, const std::string& id,
            bool alive) {
  // An alive session that the report has no entry for loses its old record too, so a record never
  // outlives the report that stopped naming it.
  auto entry = reported.find(id);
  if (alive && entry != reported.end()) records.insert_or_assign(id, entry->second);
  else records.erase(id);
}

// Wall-clock milliseconds since 1970, so the value stays meaningful outside this process. A clock
// set before 1970 gives 0, because a negative count cast to unsigned would become a huge time.
std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() < 0 ? 0 : std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// A seam that is set replaces GLFW entirely. Without one, a thread with no current GLFW context
// counts as unfocused, and notify_waiting then treats no session as visible.
bool window_focused(const AlertSeams& seams) {
  if (seams.window_focused) return seams.window_focused();
  GLFWwindow* window = glfwGetCurrentContext();
  return window != nullptr && glfwGetWindowAttrib(window, GLFW_FOCUSED) == GLFW_TRUE;
}

void request_attention(const AlertSeams& seams) {
  if (seams.request_attention) return seams.request_attention();
  if (GLFWwindow* window = glfwGetCurrentContext()) glfwRequestWindowAttention(window);
}

// Whether a report's changes reach the tables the notch feed and the
// window's marks are made from (life, agent states, branch changes).
bool touches_tables(const status::StatusDelta& delta) {
  // Halts, turn keys and the wheel are left out on purpose of the test: a delta carrying only
  // those makes apply_changes skip tables_changed.
  return !delta.changed.alive.empty() || !delta.gone_alive.empty() || !delta.changed.states.empty() ||
         !delta.gone_states.empty() || !delta.changed.changes.empty() || !delta.gone_changes.empty();
}

}  // namespace

// Counts reports in a row that list a polled session in the wheel and returns it at the third.
// Listed in four reports, its count goes 1, 2, 3, 4 and only the third returns it. One polled
// report without it clears both records, so a later loss is told again. Sessions that were not
// polled keep their count.
std::vector<std::string> watch_wheel(WheelWatch& watch, const std::vector<std::string>& polled_ids,
                                     const std::set<std::string>& wheel) {
  std::vector<std::string> newly_lost;
  for (const std::string& id : polled_ids) {
    if (wheel.empty() || !wheel.contains(id)) {
      watch.counts.erase(id);
      watch.lost.erase(id);
      continue;
    }
    std::uint8_t& count = watch.counts[id];
    // The count is one byte: it stops at 255, since one more would wrap to 0 and fall below the
    // threshold of 3.
    if (count < 255) ++count;
    if (count >= 3 && watch.lost.insert(id).second) newly_lost.push_back(id);
  }
  return newly_lost;
}

// Same rule for a delta, but it looks only at sessions already recorded or now in the wheel
// instead of walking the whole batch. An id outside the batch was not asked about, so its count
// and its lost mark stay as they are.
std::vector<std::string> watch_wheel(WheelWatch& watch, const status::BatchCache& batch,
                                     const std::set<std::string>& wheel) {
  auto clean = [&](const auto& entry) { return batch.position(entry.first) && !wheel.contains(entry.first); };
  std::erase_if(watch.counts, clean);
  std::erase_if(watch.lost, [&](const std::string& id) { return batch.position(id) && !wheel.contains(id); });
  std::vector<std::pair<std::size_t, std::string>> listed;
  for (const std::string& id : wheel) {
    if (auto at = batch.position(id)) listed.emplace_back(*at, id);
  }
  // The wheel set iterates in id order; sorting by batch position returns the losses in the order
  // the batch was sent, as the other overload does with its polled ids.
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> newly_lost;
  for (const auto& [at, id] : listed) {
    std::uint8_t& count = watch.counts[id];
    if (count < 255) ++count;
    if (count >= 3 && watch.lost.insert(id).second) newly_lost.push_back(id);
  }
  return newly_lost;
}

void Workspace::apply_update(const StatusUpdate& update) {
  if (const auto* report = std::get_if<status::StatusReport>(&update.body)) apply_report(*report);
  else apply_changes(std::get<status::StatusDelta>(update.body));
}

void Workspace::apply_report(const status::StatusReport& report) {
  tables_changed(std::nullopt);
  const std::set<std::string> polled(report.polled.begin(), report.polled.end());
  // A copy, taken before the loop overwrites agent_states: the ended turns and the scheduled
  // observer below both need the old states.
  const std::map<std::string, tarnwick_core::agent_state::AgentState> before = agent_states;
  std::vector<std::string> polled_ids;
  // Project order, and store order within (a session whose project is gone is nobody's).
  for (const auto& sessions : store.sessions_by_project()) {
    for (const auto* s : sessions) {
      // Polled and alive are keyed by tmux name, the report's other tables by session id. A remote
      // or unpolled session is skipped whole and keeps its last status and records.
      if (s->remote || !polled.contains(s->tmux_name)) continue;
      polled_ids.push_back(s->id);
      const bool alive = report.alive.contains(s->tmux_name);
      // Without a tmux session, a known conversation id makes the session Resumable; with neither
      // it is Stopped.
      statuses[s->id] = alive ? Status::Active : s->agent_session_id ? Status::Resumable : Status::Stopped;
      follow(agent_states, report.states, s->id, alive);
      follow(agent_halts, report.halts, s->id, alive);
      follow(branch_changes, report.changes, s->id, alive);
      follow(judge_lane.keys, report.turn_keys, s->id, alive);
    }
  }
  checkpoint_ended_turns(before);
  const std::vector<std::string> lost = watch_wheel(wheel_watch, polled_ids, report.wheel);
  const ReportView view = view_of(report);
  after_report(lost, view);
  observe_scheduled(
      [&](const std::string& id) -> std::optional<tarnwick_core::agent_state::AgentState> {
        auto it = before.find(id);
        return it == before.end() ? std::nullopt : std::optional(it->second);
      },
      view);
}

// Applies only what moved, so the order matters: life first, then the records that depend on it,
// then the turns that ended, and last the steps shared with a whole report. Tmux names and
// positions are resolved through status_batch, which must still be the batch this delta answers.
void Workspace::apply_changes(const status::StatusDelta& delta) {
  using tarnwick_core::agent_state::AgentState;
  const std::vector<StatusRequest>& batch = status_batch.requests();
  if (touches_tables(delta)) {
    // The sessions whose life, agent state or branch changes moved.
    std::vector<std::string> ids;
    for (const auto* names : {&delta.changed.alive, &delta.gone_alive}) {
      for (const std::string& name : *names) {
        if (auto at = status_batch.position_of_tmux(name)) ids.push_back(batch[*at].id);
      }
    }
    for (const auto& entry : delta.changed.states) ids.push_back(entry.first);
    for (const auto& id : delta.gone_states) ids.push_back(id);
    for (const auto& entry : delta.changed.changes) ids.push_back(entry.first);
    for (const auto& id : delta.gone_changes) ids.push_back(id);
    tables_changed(std::move(ids));
  }
  const auto& sessions = store.state.sessions;
  // The state each touched session had before this report.
  std::map<std::string, std::optional<AgentState>> before;
  // Only the first call for an id counts. A session in both gone_alive and gone_states is touched
  // twice, and the second call would otherwise record "no state" over the real earlier one. An
  // empty optional means it had no state.
  auto touch = [&](const std::string& id) {
    if (before.contains(id)) return;
    auto state = agent_states.find(id);
    before.emplace(id, state == agent_states.end() ? std::nullopt : std::optional(state->second));
  };
  // Sessions whose tmux session came or went. A session removed from the
  // store since the batch was sent is left alone, as a whole report does.
  auto session_of = [&](std::size_t at) { return store.session(batch[at].id); };
  for (const std::string& name : delta.changed.alive) {
    auto at = status_batch.position_of_tmux(name);
    if (!at || !session_of(*at)) continue;
    statuses[batch[*at].id] = Status::Active;
  }
  for (const std::string& name : delta.gone_alive) {
    auto at = status_batch.position_of_tmux(name);
    if (!at) continue;
    const tarnwick_core::model::Session* s = session_of(*at);
    if (!s) continue;
    // The status is set and the old state noted before the records go; touch after the erase would
    // find nothing to remember.
    statuses[s->id] = s->agent_session_id ? Status::Resumable : Status::Stopped;
    touch(s->id);
    agent_states.erase(s->id);
    agent_halts.erase(s->id);
    branch_changes.erase(s->id);
    judge_lane.keys.erase(s->id);
  }
  // The records of the alive sessions, entry by entry.
  auto alive = [&](const std::string& id) {
    // Reads the statuses the two loops above have just written, so a record arriving for a session
    // that ended in the same delta is not stored again.
    auto status = statuses.find(id);
    return status_batch.position(id) && status != statuses.end() && status->second == Status::Active;
  };
  // Removals run before additions in each table, so an id named in both ends with its new value.
  // The comma runs touch before the erase.
  for (const std::string& id : delta.gone_states) touch(id), agent_states.erase(id);
  for (const auto& [id, state] : delta.changed.states) {
    if (!alive(id)) continue;
    touch(id);
    agent_states.insert_or_assign(id, state);
  }
  for (const std::string& id : delta.gone_halts) agent_halts.erase(id);
  for (const auto& [id, halt] : delta.changed.halts) if (alive(id)) agent_halts.insert_or_assign(id, halt);
  for (const std::string& id : delta.gone_changes) branch_changes.erase(id);
  for (const auto& [id, changed] : delta.changed.changes) if (alive(id)) branch_changes.insert_or_assign(id, changed);
  for (const std::string& id : delta.gone_turn_keys) judge_lane.keys.erase(id);
  for (const auto& [id, key] : delta.changed.turn_keys) if (alive(id)) judge_lane.keys.insert_or_assign(id, key);
  // Turns that ended: a state other than busy now, and busy or none before,
  // in store order.
  std::vector<const tarnwick_core::model::Session*> ended;
  // For example, Busy before and another state now is an ended turn, and so is no state before. A
  // session that was already in a state other than Busy is passed over, as is one with no state
  // now.
  for (const auto& [id, earlier] : before) {
    auto now = agent_states.find(id);
    if (now == agent_states.end() || now->second == AgentState::Busy) continue;
    if (earlier && *earlier != AgentState::Busy) continue;
    if (const tarnwick_core::model::Session* s = store.session(id); s && !s->remote) ended.push_back(s);
  }
  // The map above gave id order. The pointers point into the store's session vector, so their
  // distance from its start is the store index; the vector must not change until checkpoint has
  // used them.
  std::sort(ended.begin(), ended.end(), [&](const auto* a, const auto* b) {
    return a - sessions.data() < b - sessions.data();
  });
  checkpoint(ended);
  // The wheel is read as the full current list, not as a difference: a batch session missing from
  // it has its count cleared, and each delta counts as one more report.
  const std::vector<std::string> lost = watch_wheel(wheel_watch, status_batch, delta.changed.wheel);
  // The batch's sessions are all polled: alive is Active, gone anything else.
  auto active = [&](const tarnwick_core::model::Session& s) {
    auto status = statuses.find(s.id);
    return status != statuses.end() && status->second == Status::Active;
  };
  const ReportView view{
      .gone = [&](const tarnwick_core::model::Session& s) {
        // A session with no status yet is neither gone nor alive. These lambdas refer to locals of
        // this call, so the view must not be kept after it returns.
        return status_batch.position(s.id) && statuses.contains(s.id) && !active(s);
      },
      .alive = [&](const tarnwick_core::model::Session& s) {
        return status_batch.position(s.id) && active(s);
      },
      .state = [&](const tarnwick_core::model::Session& s) -> std::optional<AgentState> {
        auto state = agent_states.find(s.id);
        return state == agent_states.end() ? std::nullopt : std::optional(state->second);
      }};
  after_report(lost, view);
  // A session the delta did not touch kept its state.
  observe_scheduled(
      [&](const std::string& id) -> std::optional<AgentState> {
        // A touched session answers with its noted state even when that is empty, so a state that
        // first appeared in this delta is not mistaken for the earlier one.
        if (auto it = before.find(id); it != before.end()) return it->second;
        auto now = agent_states.find(id);
        return now == agent_states.end() ? std::nullopt : std::optional(now->second);
      },
      view);
}

void Workspace::after_report(const std::vector<std::string>& newly_lost, const ReportView& report) {
  wait_clock->observe(agent_states, clock ? clock() : std::chrono::steady_clock::now());
  for (const std::string& id : newly_lost) wheel_run.alert.report_lost(id);
  if (!id_job_ && env) {
    // Codex, then OpenCode: local sessions in store order without a
    // conversation id whose tmux session the report found alive.
    const std::pair made_at{store.generation(), table_changes};
    // The candidates are rebuilt only when the store's generation or the table change count has
    // moved; otherwise the last list serves and the sessions are not walked again.
    if (id_candidates.made_at != made_at) {
      id_candidates.ids.clear();
      for (auto kind : {tarnwick_core::model::Agent::Codex, tarnwick_core::model::Agent::OpenCode}) {
        for (const tarnwick_core::model::Session& s : store.state.sessions) {
          if (s.agent == kind && !s.agent_session_id && !s.remote && report.alive(s)) id_candidates.ids.push_back(s.id);
        }
      }
      id_candidates.made_at = made_at;
    }
    const std::vector<std::string>& ids = id_candidates.ids;
    std::vector<session::AgentIdLookup> plans;
    for (const std::string& id : ids) {
      // Three outcomes: an error is kept as the session's failure text, nothing to look up clears
      // an older failure, and a plan joins the others in one task. While that task runs, id_job_
      // keeps this block from starting another.
      auto plan = session::agent_id_lookup(store, *env, id);
      if (!plan) lookup_failures[id] = plan.error().text();
      else if (!*plan) lookup_failures.erase(id);
      else plans.push_back(std::move(**plan));
    }
    if (!plans.empty()) (void)start_codex_id_task(std::move(plans));
  }
  notify_waiting();
  auto_respond(report);
}

// Each session whose agent just ended its turn gets a checkpoint of its
// worktree (else its folder) on the checkpoint worker.
void Workspace::checkpoint_ended_turns(const std::map<std::string, tarnwick_core::agent_state::AgentState>& before) {
  checkpoint(status::ended_turns(store.state.sessions, agent_states, before));
}

void Workspace::checkpoint(const std::vector<const tarnwick_core::model::Session*>& ended) {
  // Filled from the store's path on first use; a base set beforehand is kept.
  if (checkpoints.base.empty()) checkpoints.base = tarnwick_core::session::state_dir_of(store.path);
  for (const tarnwick_core::model::Session* s : ended) checkpoints.send({s->id, s->worktree ? s->worktree->path : s->cwd});
}

void Workspace::notify_waiting() {
  // Stays empty while the window is unfocused or shows the office, and in the grid when no seam
  // tells what is visible. The other modes count only the selected session, if it still exists.
  std::set<std::string> visible;
  if (window_focused(alerts)) {
    if (main_mode == tarnwick_core::ui_state::MainMode::Grid) {
      if (alerts.grid_visible) visible = alerts.grid_visible();
    } else if (main_mode != tarnwick_core::ui_state::MainMode::Office) {
      if (selected_id && store.session(*selected_id)) visible.insert(*selected_id);
    }
  }
  waiting::Changes changes = waiting::compare(notify_tracker, agent_states, visible);
  // Withdrawals come before every early return below, so old notifications go away even when
  // nothing new waits or notifications are turned off.
  if (!changes.cleared.empty()) {
    if (alerts.withdraw) alerts.withdraw(changes.cleared);
    else platform::desktop::notify::withdraw(changes.cleared);
  }
  std::vector<std::string> unalerted;
  // An alert time lasts until the session has no agent state at all; merely ceasing to wait does
  // not remove it.
  std::erase_if(alert_times, [&](const auto& entry) {
    if (agent_states.contains(entry.first)) return false;
    unalerted.push_back(entry.first);
    return true;
  });
  if (!unalerted.empty()) tables_changed(std::move(unalerted));
  if (changes.started.empty()) return;
  tables_changed(changes.started);
  // One instant for all sessions that began waiting in this pass. The times are stored before the
  // settings are read, so they exist with notifications off too.
  const std::uint64_t at = now_ms();
  for (const std::string& id : changes.started) alert_times[id] = at;
  request_repaint_after(std::chrono::milliseconds(0));
  const auto& settings = store.state.settings;
  // An unset choice counts as on, here and for the sound below.
  if (!settings.notifications.value_or(true)) return;
  const std::set<std::string> feed = alerts.notch_feed ? alerts.notch_feed() : std::set<std::string>{};
  // False only when a notch feed exists and the settings send alerts to the notch alone.
  const bool for_all = !alerts.notch_feed || settings.notch_settings.alerts_to != tarnwick_core::settings::AlertsTo::Notch;
  bool posted = false;
  for (const std::string& id : waiting::macos_alert_ids(changes.started, for_all, feed)) {
    // at() throws for an id without a state, so each started id must still be in agent_states, the
    // same map compare was given.
    auto body = waiting::waiting_label(agent_states.at(id));
    auto title = session_title(id);
    if (!title || !body) continue;
    const bool sound = settings.notification_sound.value_or(true);
    if (alerts.post) alerts.post(id, *title, *body, sound);
    else platform::desktop::notify::send(id, *title, *body, sound);
    posted = true;
  }
  // Asked once per pass however many notifications went out, and not at all when each lacked a
  // title or a label.
  if (posted) request_attention(alerts);
}

}  // namespace tarnwick::app
