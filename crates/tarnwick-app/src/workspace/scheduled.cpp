// Scheduled tasks in the Workspace: the frame's phase (the due check behind
// its gate, the runner's poll, its events and the save), the end-of-run
// rules after a status report, and the Scheduled Tasks window's opening,
// drawing and store actions.

#include <tarnwick_app/workspace/scheduled.hpp>

#include <fmt/format.h>
#include <imgui.h>

#include <platform/desktop/notify.hpp>
#include <platform/lang.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/dialogs/creation.hpp>
#include <tarnwick_app/workspace/dialogs/modal.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
namespace sw = scheduled_window;
namespace sr = scheduled_runner;
using Kind = sw::ScheduledAction::Kind;

// Keeps the runner and the window in one Scheduled, made on first use, and works on the tasks in
// store.state.scheduled. Each frame scheduled_tasks lets the runner check for due tasks and turns
// its events into added sessions and notifications. observe_scheduled gives the runner the state
// of its sessions before and after a status report. show_scheduled draws the window and passes the
// user's action to apply_scheduled_action, which changes the store. The time comes from the
// workspace's own clocks when they are set, otherwise from the system.
std::string str(std::string_view s) { return std::string(s); }

std::string save_failed(const std::string& why) {
  return fmt::format(fmt::runtime(tr("Could not save the scheduled tasks: {}", "No se pudieron guardar las tareas programadas: {}")),
                     why);
}

}  // namespace

// The runner receives the moment of this first call as its start. Code that must not create the
// object, such as show_scheduled, tests scheduled_ instead of calling this.
Scheduled& Workspace::scheduled() {
  if (!scheduled_) {
    const auto now = utc_clock ? utc_clock() : std::chrono::system_clock::now();
    scheduled_ = std::make_shared<Scheduled>(std::chrono::time_point_cast<std::chrono::nanoseconds>(now));
  }
  return *scheduled_;
}

// Shape: the gate, the due check once a minute, the repaint at the next
// check; the runner's poll and its events; one write when anything changed.
void Workspace::scheduled_tasks() {
  sr::ScheduledRunner& runner = scheduled().runner;
  // Two clocks are needed: the steady one alone paces the checks, so setting the system time does
  // not shift them, while the wall clock is passed on for the tasks' own times.
  const auto mono = clock ? clock() : std::chrono::steady_clock::now();
  const sr::Instant now = std::chrono::time_point_cast<std::chrono::nanoseconds>(utc_clock ? utc_clock()
                                                                                           : std::chrono::system_clock::now());
  // An open new-session form holds the check back only while it is creating: with creating empty
  // the gate stays open. The guided dialog is judged by its job in the same way. A closed gate
  // skips just the due check; the poll below still runs, so tasks already started keep moving.
  bool gate = !store_job_refusal();
  if (gate && dialog) {
    if (const auto* form = std::get_if<new_session::NewSessionDialog>(&*dialog)) gate = !form->creating.has_value();
    if (const auto* guided = std::get_if<GuidedNewDialog>(&*dialog)) gate = !guided->job.has_value();
  }
  bool changed = false;
  if (gate && runner.check_due_now(mono)) changed |= runner.check_due(store, now, mono);
  // Asks for a frame at the next check, which would otherwise wait until something else causes a
  // redraw.
  request_repaint_after(runner.next_check_in(mono));
  sr::PollResult polled = runner.poll(store, env.value_or(tarnwick_core::session::SessionEnv{}), now, mono);
  changed |= polled.changed;
  if (polled.repaint_in) request_repaint_after(*polled.repaint_in);
  for (sr::Event& event : polled.events) {
    if (auto* created = std::get_if<sr::Created>(&event)) {
      auto added = add_created(std::move(created->created));
      if (added && added->second) report(*added->second);
      continue;
    }
    const auto& n = std::get<sr::Notify>(event);
    // Logged before the settings are consulted, so the log keeps the message even when
    // notifications are off.
    app_log::info(n.title + ": " + n.body);
    const auto& settings = store.state.settings;
    // A setting that was never stored counts as on, for the notification as well as for its sound.
    if (!settings.notifications.value_or(true)) continue;
    const bool sound = settings.notification_sound.value_or(true);
    // A set alerts.post takes the place of the desktop notification; the two are not both sent.
    if (alerts.post) alerts.post(n.session_id, n.title, n.body, sound);
    else platform::desktop::notify::send(n.session_id, n.title, n.body, sound);
  }
  if (!changed) return;
  if (auto written = store.write_state(true); !written)
    report_failed(tr("save the scheduled tasks", "guardar las tareas programadas"), written.error().text());
}

void Workspace::observe_scheduled(
    const std::function<std::optional<tarnwick_core::agent_state::AgentState>(const std::string&)>& before,
    const ReportView& report) {
  sr::ScheduledRunner& runner = scheduled().runner;
  // With no task running there is nothing to compare, so the sessions are not looked up.
  if (runner.running.empty()) return;
  std::map<std::string, sr::SessionFacts> facts;
  for (const sr::Running& run : runner.running) {
    const auto* s = store.session(run.session_id);
    if (!s || s->remote) continue;
    // Being gone is tested first because it is itself a fact the runner needs. With A gone, B
    // alive and C neither, the facts hold A and B; C is left out, so its absence from the report
    // is not taken for a change.
    const bool gone = report.gone(*s);
    if (!gone && !report.alive(*s)) continue;  // not in this report
    facts.emplace(s->id, sr::SessionFacts{before(s->id), report.state(*s), gone});
  }
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(utc_clock ? utc_clock()
                                                                                    : std::chrono::system_clock::now());
  if (!runner.observe_states(store, facts, now)) return;
  if (auto written = store.write_state(true); !written)
    report_failed(tr("save the scheduled tasks", "guardar las tareas programadas"), written.error().text());
}

void Workspace::open_scheduled() {
  if (dialog || any_window_open() || editor_unsaved()) return;
  sw::ScheduledWindow& w = scheduled().window;
  // The window's state survives closing, so messages, form and a pending delete question are
  // cleared here, or they would show again.
  w.error.reset();
  w.notice.reset();
  w.form = sw::new_form(store.state.projects);
  w.open = true;
  w.confirming = false;
}

void Workspace::show_scheduled() {
  if (!scheduled_ || !scheduled_->window.open) return;
  sw::ScheduledWindow& w = scheduled_->window;
  const ImVec2 area = ImGui::GetMainViewport()->WorkSize;
  if (!begin_modal("scheduled_window")) return;
  const bool close = close_requested();
  auto has_session = [this](const std::string& id) { return store.session(id) != nullptr; };
  const sw::ScheduledAction action = w.show(store.state.scheduled, store.state.projects, has_session,
                                            sw::window_width(area.x), sw::column_height(area.y), close);
  // The action is applied before the open flag is tested, so a close ends the popup in the same
  // frame. Nothing between begin_modal and end_modal may return early, as the two must pair.
  apply_scheduled_action(action);
  if (!w.open) ImGui::CloseCurrentPopup();
  end_modal();
}

// Shape: the actions that only move the form; then the store actions:
// the refusal, the change, the write with a backup, the form reloaded.
void Workspace::apply_scheduled_action(const sw::ScheduledAction& action) {
  sw::ScheduledWindow& w = scheduled().window;
  auto& tasks = store.state.scheduled;
  auto find = [&](const std::string& id) -> const tarnwick_core::model::ScheduledTask* {
    for (const auto& t : tasks)
      if (t.id == id) return &t;
    return nullptr;
  };
  switch (action.kind) {
    case Kind::Nothing: return;
    case Kind::Close: w.open = false; return;
    case Kind::Select:
      if (const auto* t = find(action.id)) w.select(*t);
      return;
    case Kind::New:
      w.form = sw::new_form(store.state.projects);
      w.confirming = false;
      return;
    // A form without an id describes a task not stored yet, so there is nothing to delete and no
    // question is raised.
    case Kind::AskDelete: w.confirming = w.form.id.has_value(); return;
    case Kind::CancelDelete: w.confirming = false; return;
    case Kind::OpenSession:
      w.open = false;
      select_session(action.id);
      return;
    case Kind::Save:
    case Kind::Delete:
    case Kind::ToggleEnabled:
    case Kind::Resume: break;
  }
  // Only the actions that change the store get this far. Those above work while another job holds
  // the store.
  if (auto refused = store_job_refusal()) {
    w.set_error(*refused);
    return;
  }
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(utc_clock ? utc_clock()
                                                                                    : std::chrono::system_clock::now());
  // A copy, not a pointer: the store calls below may move or remove the task, and a change must
  // not touch the stored one before update_task accepts it.
  std::optional<tarnwick_core::model::ScheduledTask> existing;
  if (w.form.id)
    if (const auto* t = find(*w.form.id)) existing = *t;
  // Starts out as a success, so the delete branch needs to set it only when the removal failed.
  std::expected<void, tarnwick_core::store::StoreError> changed;
  std::string saved_id;
  switch (action.kind) {
    case Kind::Save: {
      auto built = sw::build_task(w.form, existing ? &*existing : nullptr, now);
      if (!built) {
        w.set_error(built.error());
        return;
      }
      // The id is taken before the task is moved into the store; for a new task it is the only way
      // to find it again.
      saved_id = built->id;
      changed = existing ? store.update_task(std::move(*built)) : store.add_task(std::move(*built));
      break;
    }
    case Kind::Delete: {
      if (!existing) return;
      auto removed = store.remove_task(existing->id);
      if (!removed) changed = std::unexpected(removed.error());
      break;
    }
    default: {
      if (!existing) return;
      // Both actions start from the stored task and not from the form, so edits not yet saved are
      // not written along with them.
      if (action.kind == Kind::ToggleEnabled) existing->enabled = !existing->enabled;
      else existing->paused.reset();
      // A due time worked out before the task was switched or resumed is not carried over.
      existing->next_due.reset();
      existing->updated_at = sw::stamp(now);
      saved_id = existing->id;
      changed = store.update_task(std::move(*existing));
      break;
    }
  }
  if (!changed) {
    w.set_error(save_failed(changed.error().text()));
    return;
  }
  if (auto written = store.write_state(true); !written) {
    w.set_error(save_failed(written.error().text()));
    return;
  }
  // A deleted task cannot be selected again, so the window returns to an empty form.
  if (action.kind == Kind::Delete) {
    w.form = sw::new_form(store.state.projects);
    w.confirming = false;
    return;
  }
  // Loads the form from what the store now holds, looked up anew since the earlier copy was moved
  // away.
  if (const auto* t = find(saved_id)) w.select(*t);
  w.set_notice(str(tr("Saved.", "Guardado.")));
}

}  // namespace tarnwick::app
