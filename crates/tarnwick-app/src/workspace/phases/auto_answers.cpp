// The automatic answers after each status report: the sessions that take
// part, their finished jobs (logged, and the user alerted when a dialog is
// left to them), and one new job for each live one without a job running.

#include <GLFW/glfw3.h>
#include <fmt/format.h>

#include <algorithm>

#include <chrono>
#include <set>
#include <string>
#include <variant>

#include <platform/desktop/notify.hpp>
#include <platform/lang.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {

namespace {

using platform::lang::tr;
using tarnwick_core::agent_state::AgentState;
namespace ar = auto_respond;

const char* kind_word(ar::DialogKind kind) { return kind == ar::DialogKind::Permission ? "permission" : "question"; }

}  // namespace

// The three lambdas hold the report by reference, so the view must not outlive it. `polled` and
// `alive` are looked up by tmux name, `states` by session id.
Workspace::ReportView Workspace::view_of(const status::StatusReport& report) {
  return ReportView{
      .gone = [&report](const tarnwick_core::model::Session& s) {
        // Absence from `alive` counts only for a session that was polled. One in neither list is
        // not gone and not alive: it keeps its dialog and job, but no new job starts for it.
        const bool polled = std::find(report.polled.begin(), report.polled.end(), s.tmux_name) != report.polled.end();
        return polled && !report.alive.contains(s.tmux_name);
      },
      .alive = [&report](const tarnwick_core::model::Session& s) { return report.alive.contains(s.tmux_name); },
      .state = [&report](const tarnwick_core::model::Session& s) -> std::optional<AgentState> {
        auto state = report.states.find(s.id);
        return state == report.states.end() ? std::nullopt : std::optional(state->second);
      }};
}

void Workspace::auto_respond(const status::StatusReport& report) { auto_respond(view_of(report)); }

// The order of the steps matters. Forgetting comes before collecting, so a finished job of a
// session that no longer takes part is dropped instead of acted on. Collecting comes before
// starting, so the dialog or tree a job leaves behind reaches the session's next job in the same
// pass.
void Workspace::auto_respond(const ReportView& report) {
  ar::AutoResponder& r = auto_responder;
  // 1. Taking part: local sessions that are not reported gone.
  std::vector<const tarnwick_core::model::Session*> part;
  std::set<std::string> ids;
  for (const auto* s : status::local_sessions(store.state.sessions)) {
    if (!ar::takes_part(*s)) continue;
    if (report.gone(*s)) continue;
    part.push_back(s);
    ids.insert(s->id);
  }
  // 2. Forgetting the others; their jobs are told to stop.
  std::erase_if(r.running, [&](auto& entry) {
    if (ids.contains(entry.first)) return false;
    // This is the same flag the job's `SessionIo` holds. The entry goes at once, without waiting
    // for the job, and its result is not collected.
    entry.second.cancel->store(true);
    return true;
  });
  auto gone = [&](const auto& entry) { return !ids.contains(entry.first); };
  std::erase_if(r.dialogs, gone);
  std::erase_if(r.last_states, gone);
  std::erase_if(r.turn_trees, gone);
  std::erase_if(r.turn_ended, [&](const std::string& id) { return !ids.contains(id); });
  // 3 and 4. Collecting and acting.
  const auto& settings = store.state.settings;
  bool alerted = false;
  auto notify = [&](const std::string& id, const std::string& body) {
    // An unset setting counts as on. When this returns early `alerted` stays false, so the window
    // does not ask for attention either.
    if (!settings.notifications.value_or(true)) return;
    auto title = session_title(id);
    if (!title) return;
    const bool sound = settings.notification_sound.value_or(true);
    if (alerts.post) alerts.post(id, *title, body, sound);
    else platform::desktop::notify::send(id, *title, body, sound);
    alerted = true;
  };
  for (auto it = r.running.begin(); it != r.running.end();) {
    auto polled = it->second.task.poll();
    if (!polled) {
      ++it;
      continue;
    }
    // The id and the flag are copied out because the erase below destroys the entry they live in.
    // The erase also yields the next position, so this path does not advance the iterator itself.
    const std::string id = it->first;
    const bool tree_wanted = it->second.tree_wanted;
    it = r.running.erase(it);
    // A task that failed is turned into an `Unreadable` outcome without a tree, so it takes the
    // same path as the others.
    ar::Done done = *polled ? std::move(**polled)
                            : ar::Done{std::nullopt, ar::Unreadable{std::string(tr("The background job ended without a result.",
                                                                                  "El trabajo en segundo plano terminó sin resultado."))}};
    if (tree_wanted) {
      auto last = r.last_states.find(id);
      // `last_states` still holds the previous report's state here, as step 5 updates it later. If
      // a job began at Idle and a later report said Busy before it was collected, its tree is
      // discarded and the stored one is erased.
      if (std::holds_alternative<ar::NoDialog>(done.outcome) && done.tree &&
          (last == r.last_states.end() || last->second == AgentState::Idle))
        r.turn_trees[id] = *done.tree;
      else
        r.turn_trees.erase(id);
    }
    std::visit(
        [&](const auto& outcome) {
          using O = std::decay_t<decltype(outcome)>;
          if constexpr (std::is_same_v<O, ar::NoDialog> || std::is_same_v<O, ar::Changed>) {
            r.dialogs.erase(id);
          } else if constexpr (std::is_same_v<O, ar::Sent>) {
            r.dialogs.erase(id);
            app_log::info(fmt::format("auto-respond {}: sent, {}, key {}", id, kind_word(outcome.kind), outcome.key));
          } else if constexpr (std::is_same_v<O, ar::Unreadable>) {
            // The stored dialog is left as it was, so the next job still receives it as
            // `last_dialog`.
            app_log::error(fmt::format("auto-respond {}: {}", id, outcome.reason));
          } else if constexpr (std::is_same_v<O, ar::Refused>) {
            r.dialogs[id] = outcome.dialog;
            app_log::info(fmt::format("auto-respond {}: dangerous, {}, {}", id, kind_word(outcome.dialog.kind), outcome.reason));
            notify(id, fmt::format(fmt::runtime(tr("Dangerous action, you decide: {}", "Acción peligrosa, decides tú: {}")),
                                   ar::reason_text(outcome.reason)));
          } else if constexpr (std::is_same_v<O, ar::Failed>) {
            r.dialogs[id] = outcome.dialog;
            app_log::info(fmt::format("auto-respond {}: to the user, {}, {}", id, kind_word(outcome.dialog.kind), outcome.reason));
            notify(id, fmt::format(fmt::runtime(tr("The auto responder needs you: {}",
                                                   "El respondedor automático te necesita: {}")),
                                   ar::reason_text(outcome.reason)));
          }
        },
        done.outcome);
  }
  // One request per pass, however many sessions were notified.
  if (alerted) {
    if (alerts.request_attention) alerts.request_attention();
    else if (GLFWwindow* window = glfwGetCurrentContext()) glfwRequestWindowAttention(window);
  }
  // 5. Starting, one job per live session without one.
  for (const auto* s : part) {
    if (!report.alive(*s)) continue;
    if (auto state = report.state(*s)) {
      auto before = r.last_states.find(s->id);
      // A session seen for the first time counts as not idle before. Busy, Idle, Idle marks the
      // turn's end once, at the second report; a first report of Idle marks it too.
      const bool was_idle = before != r.last_states.end() && before->second == AgentState::Idle;
      if (*state == AgentState::Idle && !was_idle) r.turn_ended.insert(s->id);
      if (*state != AgentState::Idle) r.turn_ended.erase(s->id);
      r.last_states[s->id] = *state;
    }
    // Checked after the state update, so a turn that ends while a job runs stays in `turn_ended`
    // for the next job.
    if (r.running.contains(s->id)) continue;
    auto io = std::make_shared<ar::SessionIo>();
    io->tmux_name = s->tmux_name;
    io->session_id = s->id;
    io->worktree = s->worktree->path;
    io->agent = s->agent;
    ar::JobInput input;
    if (auto dialog = r.dialogs.find(s->id); dialog != r.dialogs.end()) input.last_dialog = dialog->second;
    if (auto tree = r.turn_trees.find(s->id); tree != r.turn_trees.end()) input.turn_tree = tree->second;
    input.tree_wanted = r.turn_ended.contains(s->id);
    auto cancel = io->cancel;
    // The closure shares `io` and copies the rest, so the job does not depend on the session
    // record while it runs.
    auto job = platform::window::task::Task<ar::Done>::spawn(
        "auto-respond", [io, input, agent = s->agent, worktree = s->worktree->path] {
          return ar::run_job(*io, agent, worktree, input);
        });
    if (!job) {
      app_log::error(fmt::format("auto-respond {}: {}", s->id, job.error().text()));
      continue;
    }
    // Cleared only once the job has started: after a failed spawn the mark remains and the next
    // job asks for the tree again.
    r.turn_ended.erase(s->id);
    r.running.emplace(s->id, ar::Running{std::move(*job), cancel, input.tree_wanted});
  }
}

}  // namespace tarnwick::app
