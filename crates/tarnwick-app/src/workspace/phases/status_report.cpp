// A status report applied to the Workspace in its fixed order: statuses,
// agent states, halts and branch changes of the polled sessions, the wheel
// watch, the conversation-id lookups and the waiting notifications.

#include <GLFW/glfw3.h>
#include <fmt/format.h>

#include <chrono>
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
  auto entry = reported.find(id);
  if (alive && entry != reported.end()) records.insert_or_assign(id, entry->second);
  else records.erase(id);
}

std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() < 0 ? 0 : std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

bool window_focused(const AlertSeams& seams) {
  if (seams.window_focused) return seams.window_focused();
  GLFWwindow* window = glfwGetCurrentContext();
  return window != nullptr && glfwGetWindowAttrib(window, GLFW_FOCUSED) == GLFW_TRUE;
}

void request_attention(const AlertSeams& seams) {
  if (seams.request_attention) return seams.request_attention();
  if (GLFWwindow* window = glfwGetCurrentContext()) glfwRequestWindowAttention(window);
}

}  // namespace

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
    if (count < 255) ++count;
    if (count >= 3 && watch.lost.insert(id).second) newly_lost.push_back(id);
  }
  return newly_lost;
}

void Workspace::apply_report(const status::StatusReport& report) {
  const std::set<std::string> polled(report.polled.begin(), report.polled.end());
  const std::map<std::string, tarnwick_core::agent_state::AgentState> before = agent_states;
  std::vector<std::string> polled_ids;
  // Project order, and store order within (a session whose project is gone is nobody's).
  for (const auto& sessions : store.sessions_by_project()) {
    for (const auto* s : sessions) {
      if (s->remote || !polled.contains(s->tmux_name)) continue;
      polled_ids.push_back(s->id);
      const bool alive = report.alive.contains(s->tmux_name);
      statuses[s->id] = alive ? Status::Active : s->agent_session_id ? Status::Resumable : Status::Stopped;
      follow(agent_states, report.states, s->id, alive);
      follow(agent_halts, report.halts, s->id, alive);
      follow(branch_changes, report.changes, s->id, alive);
      follow(judge_lane.keys, report.turn_keys, s->id, alive);
    }
  }
  checkpoint_ended_turns(before);
  wait_clock->observe(agent_states, clock ? clock() : std::chrono::steady_clock::now());
  for (const std::string& id : watch_wheel(wheel_watch, polled_ids, report.wheel)) wheel_run.alert.report_lost(id);
  if (!id_job_ && env) {
    std::vector<std::string> ids = status::codex_ids_to_refresh(store.state.sessions, report);
    std::vector<std::string> opencode = opencode_ids_to_refresh(report);
    ids.insert(ids.end(), opencode.begin(), opencode.end());
    std::vector<session::AgentIdLookup> plans;
    for (const std::string& id : ids) {
      auto plan = session::agent_id_lookup(store, *env, id);
      if (!plan) lookup_failures[id] = plan.error().text();
      else if (!*plan) lookup_failures.erase(id);
      else plans.push_back(std::move(**plan));
    }
    if (!plans.empty()) (void)start_codex_id_task(std::move(plans));
  }
  notify_waiting();
  auto_respond(report);
  observe_scheduled(before, report);
}

// Each session whose agent just ended its turn gets a checkpoint of its
// worktree (else its folder) on the checkpoint worker.
void Workspace::checkpoint_ended_turns(const std::map<std::string, tarnwick_core::agent_state::AgentState>& before) {
  if (checkpoints.base.empty()) checkpoints.base = tarnwick_core::session::state_dir_of(store.path);
  for (const tarnwick_core::model::Session* s : status::ended_turns(store.state.sessions, agent_states, before)) {
    checkpoints.send({s->id, s->worktree ? s->worktree->path : s->cwd});
  }
}

void Workspace::notify_waiting() {
  std::set<std::string> visible;
  if (window_focused(alerts)) {
    if (main_mode == tarnwick_core::ui_state::MainMode::Grid) {
      if (alerts.grid_visible) visible = alerts.grid_visible();
    } else if (main_mode != tarnwick_core::ui_state::MainMode::Office) {
      if (selected_id && store.session(*selected_id)) visible.insert(*selected_id);
    }
  }
  waiting::Changes changes = waiting::compare(notify_tracker, agent_states, visible);
  if (!changes.cleared.empty()) {
    if (alerts.withdraw) alerts.withdraw(changes.cleared);
    else platform::desktop::notify::withdraw(changes.cleared);
  }
  std::erase_if(alert_times, [&](const auto& entry) { return !agent_states.contains(entry.first); });
  if (changes.started.empty()) return;
  const std::uint64_t at = now_ms();
  for (const std::string& id : changes.started) alert_times[id] = at;
  request_repaint_after(std::chrono::milliseconds(0));
  const auto& settings = store.state.settings;
  if (!settings.notifications.value_or(true)) return;
  const std::set<std::string> feed = alerts.notch_feed ? alerts.notch_feed() : std::set<std::string>{};
  const bool for_all = !alerts.notch_feed || settings.notch_settings.alerts_to != tarnwick_core::settings::AlertsTo::Notch;
  bool posted = false;
  for (const std::string& id : waiting::macos_alert_ids(changes.started, for_all, feed)) {
    auto body = waiting::waiting_label(agent_states.at(id));
    auto title = session_title(id);
    if (!title || !body) continue;
    const bool sound = settings.notification_sound.value_or(true);
    if (alerts.post) alerts.post(id, *title, *body, sound);
    else platform::desktop::notify::send(id, *title, *body, sound);
    posted = true;
  }
  if (posted) request_attention(alerts);
}

}  // namespace tarnwick::app
