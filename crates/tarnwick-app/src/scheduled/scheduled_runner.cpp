// The scheduled runner: the due check, the per-frame step, the end-of-run
// rules, pauses, stops, change counts and the Codex command watch.

#include <tarnwick_app/scheduled/scheduled_runner.hpp>

#include <fmt/format.h>

#include <algorithm>

#include <platform/lang.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_core/host/git.hpp>
#include <tarnwick_core/host/tmux.hpp>
#include <tarnwick_core/review/review.hpp>
#include <tarnwick_core/review/review_guard.hpp>
#include <tarnwick_core/safety/danger.hpp>
#include <tarnwick_core/schedule/rule.hpp>
#include <tarnwick_core/session/remove.hpp>
#include <tarnwick_core/session/scheduled.hpp>

namespace tarnwick::scheduled_runner {

namespace {

using platform::lang::tr;
using tarnwick_core::model::RunOutcome;
using tarnwick_core::model::Session;
using tarnwick_core::model::TaskRun;
using tarnwick_core::store::Store;
using Kind = RunOutcome::Kind;
namespace task = platform::window::task;

// Shortest time between two due checks and between two reads of the Codex commands. Both are
// measured on the monotonic clock, so a change of the system time does not disturb them.
constexpr std::chrono::seconds CHECK_EVERY{60};
constexpr std::chrono::seconds WATCH_EVERY{5};

std::string str(std::string_view s) { return std::string(s); }

// Null when the task has been deleted. The pointer aims into the store's list, so it must not be
// kept across a change to that list.
const tarnwick_core::model::ScheduledTask* find_task(const Store& store, std::string_view id) {
  for (const auto& t : store.state.scheduled)
    if (t.id == id) return &t;
  return nullptr;
}

// Empty for a deleted task, so a notice about its last run can still be built.
std::string task_name(const Store& store, std::string_view id) {
  const auto* t = find_task(store, id);
  return t ? t->name : std::string();
}

std::string title_for(const std::string& name) {
  return fmt::format(fmt::runtime(tr("Scheduled task: {}", "Tarea programada: {}")), name);
}

// Indexes the name table by enumerator value, so the table must keep the order of Kind.
std::string outcome_name(Kind k) { return str(tarnwick_core::model::RUN_OUTCOME_NAMES[std::size_t(k)]); }

// The folder a session works in: its worktree, else its working folder.
std::filesystem::path folder_of(const Session& s) { return s.worktree ? s.worktree->path : s.cwd; }

// Filter for the Codex watch: steps of other tools are not passed to the command classifier.
bool watched_tool(std::string_view name) {
  return std::find(COMMAND_TOOLS.begin(), COMMAND_TOOLS.end(), name) != COMMAND_TOOLS.end();
}

}  // namespace

// The operations that start, stop and inspect sessions for real. The runner calls them from
// spawned tasks, so they capture nothing and work on their arguments alone, and errors are mostly
// flattened to text for the log and the notices.
Seams real_seams() {
  Seams s;
  // Works on its own copy of the store. The new session therefore travels back in the result, and
  // poll() hands it on in a Created event.
  s.create = [](Store store, core_session::SessionEnv env, core_session::CreateParams params) -> CreateResult {
    return core_session::create_scheduled(store, env, std::move(params), std::nullopt);
  };
  // Sends Escape to the agent's terminal first, which interrupts its turn. With stop_session false
  // that is all, and the session stays open for the user.
  s.stop = [](const Session& session, bool stop_session) -> StopResult {
    if (auto sent = tarnwick_core::tmux::send_escape(session.tmux_name); !sent) return std::unexpected(sent.error().text());
    if (!stop_session) return {};
    if (auto stopped = core_session::stop_local(session); !stopped) return std::unexpected(stopped.error().text());
    return {};
  };
  s.count = [](const std::filesystem::path& folder, const std::filesystem::path& project) -> CountResult {
    // The folder is written by the agent: its configuration (and the
    // checkout's) is checked before git reads it.
    for (const auto& checked : {folder, project})
      if (auto safe = tarnwick_core::review_guard::check_config(checked); !safe)
        return std::unexpected(safe.error().text());
    auto changes = tarnwick_core::review::read_changes(folder, project);
    if (!changes) return std::unexpected(changes.error().text());
    return changes->files.size();
  };
  s.read_codex = [](const core_session::SessionEnv& env, const Session& session) {
    return tarnwick_core::trajectory::load_codex_commands(env, session);
  };
  return s;
}

// Store failures end here as a log line, so one failed write does not stop the rest of the frame's
// work.
void log_store(const std::expected<void, tarnwick_core::store::StoreError>& result, std::string_view action) {
  if (!result) app_log::error(fmt::format("Scheduled task: could not {}: {}", action, result.error().text()));
}

// An existing branch gets a short translated text. Other errors, including git errors of another
// kind, keep their own wording.
std::string creation_reason(const core_session::SessionError& error) {
  if (const auto* git = error.inner.get<tarnwick_core::git::GitError>())
    if (git->kind == tarnwick_core::git::GitErrorKind::BranchExists)
      return str(tr("Error: the branch already exists", "Error: la rama ya existe"));
  return "Error: " + error.text();
}

// started_at is the line between late and missed: a run that fell due before it is recorded as
// missed instead of being started.
ScheduledRunner::ScheduledRunner(Instant started, Seams s) : started_at(started), seams(std::move(s)) {}

// True on the first call, since no check has been made yet.
bool ScheduledRunner::check_due_now(Mono now) const { return !last_tick || now - *last_tick >= CHECK_EVERY; }

// Time until the next due check, never under one second so that an overdue check does not make the
// caller spin. A check 20 seconds ago gives 40000 ms; one 75 seconds ago would give -15000 and is
// raised to 1000.
std::chrono::milliseconds ScheduledRunner::next_check_in(Mono now) const {
  constexpr std::chrono::milliseconds floor{1000};
  if (!last_tick) return floor;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*last_tick + CHECK_EVERY - now);
  return std::max(left, floor);
}

void ScheduledRunner::record(Store& store, const std::string& task_id, RunOutcome outcome,
                             std::optional<std::string> session_id, Instant at) {
  log_store(store.record_run(task_id, TaskRun{at, std::move(session_id), std::move(outcome)}), "record a scheduled run");
}

// Shape: next due times worked out on a copy of the task list, the copy
// put back when it differs, then each due task missed, skipped or queued.
bool ScheduledRunner::check_due(Store& store, Instant now, Mono mono) {
  // Set before any work, so a check that finds nothing due still starts the next 60-second wait.
  last_tick = mono;
  // Edited as a copy so that it can be compared with the stored list afterwards, and nothing is
  // written when no task moved.
  auto tasks = store.state.scheduled;
  std::vector<std::pair<bool, std::string>> due;  // (missed, task id)
  for (auto& t : tasks) {
    if (!t.enabled || t.paused) continue;
    // A task without a due time passes this test on purpose: it gets its first one below, but does
    // not run for it.
    if (t.next_due && *t.next_due > now) continue;
    const bool was_due = t.next_due.has_value();
    // Must be read before next_due is overwritten. With a runner started at 10:00, a task due at
    // 09:30 is missed, while one due at 10:05 and seen at 10:06 is only late and still runs.
    const bool missed = was_due && *t.next_due < started_at;
    // Counted from now and not from the old due time, so several occurrences that passed meanwhile
    // lead to one entry, not one each.
    t.next_due = tarnwick_core::schedule::next_run(t.rule, now);
    // A rule with no further run, such as a one-time date that has passed, switches the task off.
    t.enabled = t.next_due.has_value();
    if (was_due) due.emplace_back(missed, t.id);
  }
  bool changed = false;
  if (tasks != store.state.scheduled) {
    // The tasks are moved away here; the loop below works from the ids collected in due, which are
    // its own copies.
    for (auto& t : tasks) log_store(store.update_task(std::move(t)), "update a scheduled task");
    changed = true;
  }
  for (const auto& entry_due : due) {
    const bool missed = entry_due.first;
    const auto& id = entry_due.second;
    auto same = [&](const auto& entry) { return entry.task_id == id; };
    // A task has at most one run at a time, whether it is queued, being created or running. A due
    // time that falls within such a run is recorded as skipped.
    const bool pending = std::any_of(creating.begin(), creating.end(), same) ||
                         std::any_of(running.begin(), running.end(), same) ||
                         std::any_of(queue.begin(), queue.end(), [&](const auto& q) { return q.first == id; });
    if (!missed && !pending) {
      queue.emplace_back(id, now);
      continue;
    }
    const Kind kind = missed ? Kind::Missed : Kind::Skipped;
    app_log::info(fmt::format("Scheduled task {}: {}", id, outcome_name(kind)));
    record(store, id, RunOutcome{kind, {}}, std::nullopt, now);
  }
  // Also true when a run was only queued, because the next poll() then has something to launch.
  return changed || !due.empty();
}

// Starts the creation of a session in the background. Returns nothing on success, or the reason
// why it could not start, which poll() records as a failed run.
std::optional<std::string> ScheduledRunner::launch(const Store& store, const core_session::SessionEnv& env,
                                                   const std::string& task_id, Instant queued_at) {
  const auto* t = find_task(store, task_id);
  if (!t) return str(tr("the task is gone", "la tarea ya no existe"));
  // A run without a limit could go on unattended for ever, so it is refused before any session is
  // created.
  if (!t->max_minutes)
    return str(tr("the task has no time limit: edit the task and set one",
                  "la tarea no tiene tiempo máximo: edita la tarea y pon uno"));
  // The task owns copies of the store, the environment and the parameters, so the caller may go on
  // changing its own while the session is being created.
  auto job = task::Task<CreateResult>::spawn(
      "scheduled", [create = seams.create, copy = store, env, params = core_session::scheduled_params(*t)]() mutable {
        return create(std::move(copy), std::move(env), std::move(params));
      });
  if (!job) return job.error().text();
  // queued_at stays with the creation because the run is recorded under that time, not under the
  // time the session became ready.
  creating.push_back(Creating{std::move(*job), task_id, queued_at});
  return std::nullopt;
}

// Shape: the steps of the frame in their fixed order (notices, closed
// sessions, launches, creations, counts, stops, time limits, the watch).
PollResult ScheduledRunner::poll(Store& store, const core_session::SessionEnv& env, Instant now, Mono mono) {
  PollResult out;
  // Notices that observe_states() left since the last frame go out first, and the member is
  // emptied so that they are sent once.
  out.events = std::exchange(events, {});
  // A run whose session has left the store can no longer finish or time out, so it is closed as
  // failed before the later steps look at it.
  for (auto it = running.begin(); it != running.end();) {
    if (store.session(it->session_id)) {
      ++it;
      continue;
    }
    app_log::info(fmt::format("Scheduled task {}: the session was closed", it->task_id));
    record(store, it->task_id, RunOutcome::failed(str(tr("the session was closed", "la sesión se cerró"))), it->session_id,
           now);
    it = running.erase(it);
    out.changed = true;
  }
  // Nothing is launched while creations are in flight. Once they are done, the whole queue is
  // started in one pass.
  if (creating.empty()) {
    while (!queue.empty()) {
      // Copied by value, since pop_front() destroys the entry.
      auto [id, queued_at] = queue.front();
      queue.pop_front();
      out.changed = true;
      if (auto reason = launch(store, env, id, queued_at)) {
        app_log::error(fmt::format("Scheduled task {}: could not start: {}", id, *reason));
        record(store, id, RunOutcome::failed(*reason), std::nullopt, queued_at);
      }
    }
  }
  out.changed |= poll_creations(store, out);
  poll_counts(store, out);
  // The outer result fails when the background task itself broke down, the inner one when the stop
  // reported an error. In both cases the entry is finished and dropped.
  std::erase_if(stops, [](const task::Task<StopResult>& stop) {
    auto polled = stop.poll();
    if (!polled) return false;
    if (!*polled) app_log::error(fmt::format("Scheduled task: could not stop the agent: {}", polled->error().text()));
    else if (!**polled) app_log::error(fmt::format("Scheduled task: could not stop the agent: {}", (*polled)->error()));
    return true;
  });
  out.changed |= time_limits(store, now);
  out.changed |= codex_watch(store, env, now, mono, out);
  return out;
}

// Turns finished creations into runs. An empty poll means still working; after that the outer
// error is the task's and the inner one the creation's, and either is recorded as a failed run.
bool ScheduledRunner::poll_creations(Store& store, PollResult& out) {
  bool changed = false;
  for (auto it = creating.begin(); it != creating.end();) {
    auto polled = it->task.poll();
    if (!polled) {
      ++it;
      continue;
    }
    changed = true;
    // Taken out before the erase, which destroys the entry they belong to.
    const std::string id = it->task_id;
    const Instant queued_at = it->queued_at;
    it = creating.erase(it);
    std::optional<std::string> reason;
    if (!*polled) reason = polled->error().text();
    else if (!**polled) reason = creation_reason((*polled)->error());
    if (reason) {
      app_log::error(fmt::format("Scheduled task {}: {}", id, *reason));
      record(store, id, RunOutcome::failed(*reason), std::nullopt, queued_at);
      continue;
    }
    core_session::Created created = std::move(**polled).value();
    app_log::info(fmt::format("Scheduled task {}: started {}", id, created.session.tmux_name));
    record(store, id, RunOutcome{Kind::Started, {}}, created.session.id, queued_at);
    // The task may have been deleted while its session was being created. No run is tracked then,
    // but the Created event still goes out, because the session exists.
    if (const auto* t = find_task(store, id)) {
      Running r;
      r.task_id = id;
      r.session_id = created.session.id;
      r.max_minutes = t->max_minutes;
      // The time limit counts from the moment the task was queued, so the time spent creating the
      // session is part of it.
      r.started_at = queued_at;
      r.auto_mode = t->auto_mode;
      r.codex = t->agent == tarnwick_core::model::Agent::Codex;
      // Only these runs are paused by observe_states() when the agent asks for permission.
      r.auto_respond = t->auto_mode && t->agent == tarnwick_core::model::Agent::ClaudeCode;
      running.push_back(std::move(r));
    }
    // Last, because the session's fields are read above and the move empties them.
    out.events.push_back(Created{std::move(created)});
  }
  return changed;
}

// Sends the closing notice of a finished run once its files are counted. A failed count still
// sends it, with the reason in place of the number. Three files and the reasons a and b give "3
// files changed. Dangerous commands: a, b."
void ScheduledRunner::poll_counts(const Store& store, PollResult& out) {
  for (auto it = counting.begin(); it != counting.end();) {
    auto polled = it->task.poll();
    if (!polled) {
      ++it;
      continue;
    }
    std::string body;
    if (!*polled) {
      body = fmt::format(fmt::runtime(tr("The changed files could not be read: {}.", "No se pudieron leer los archivos cambiados: {}.")),
                         polled->error().text());
    } else if (!**polled) {
      app_log::error(fmt::format("Scheduled task: could not count the changes: {}", (*polled)->error()));
      body = fmt::format(fmt::runtime(tr("The changed files could not be read: {}.", "No se pudieron leer los archivos cambiados: {}.")),
                         (*polled)->error());
    } else {
      body = fmt::format(fmt::runtime(tr("{} files changed.", "{} archivos cambiados.")), ***polled);
    }
    if (!it->dangerous.empty()) {
      std::string reasons;
      for (const auto& r : it->dangerous) reasons += (reasons.empty() ? "" : ", ") + r;
      body += fmt::format(fmt::runtime(tr(" Dangerous commands: {}.", " Comandos peligrosos: {}.")), reasons);
    }
    out.events.push_back(Notify{it->session_id, title_for(task_name(store, it->task_id)), std::move(body)});
    it = counting.erase(it);
  }
}

// Ends runs that have used up their minutes. Whole seconds are compared and the limit itself
// counts as reached: with 30 minutes a run stays at 1799 seconds and ends at 1800.
bool ScheduledRunner::time_limits(Store& store, Instant now) {
  bool changed = false;
  for (auto it = running.begin(); it != running.end();) {
    const auto elapsed = std::chrono::floor<std::chrono::seconds>(now - it->started_at).count();
    // Widened to 64 bits before the multiplication, so a large number of minutes cannot overflow.
    if (!it->max_minutes || elapsed < std::int64_t(*it->max_minutes) * 60) {
      ++it;
      continue;
    }
    // Moved out before the erase, because the record and the stop below still need the run's ids.
    Running run = std::move(*it);
    it = running.erase(it);
    changed = true;
    app_log::info(fmt::format("Scheduled task {}: time limit reached", run.task_id));
    record(store, run.task_id, RunOutcome{Kind::TimedOut, {}}, run.session_id, now);
    if (const Session* s = store.session(run.session_id)) spawn_stop(*s, true);
  }
  return changed;
}

// Takes the session by value because the task may outlive the store entry it was copied from.
void ScheduledRunner::spawn_stop(Session session, bool stop_session) {
  auto job = task::Task<StopResult>::spawn(
      "scheduled-stop", [stop = seams.stop, session = std::move(session), stop_session] { return stop(session, stop_session); });
  if (!job) {
    app_log::error(fmt::format("Scheduled task: could not stop the agent: {}", job.error().text()));
    return;
  }
  stops.push_back(std::move(*job));
}

// Counts in the background; poll_counts() picks up the result. The session must still be in the
// store, as its folder is read from there.
void ScheduledRunner::count_changes(const Store& store, const Running& run) {
  const Session* s = store.session(run.session_id);
  if (!s) return;
  const std::filesystem::path folder = folder_of(*s);
  // Stays equal to the session's folder when the project is not in the store, and the comparison
  // then runs against that folder itself.
  std::filesystem::path project = folder;
  for (const auto& p : store.state.projects)
    if (p.id == s->project_id) project = p.path;
  auto job = task::Task<CountResult>::spawn("scheduled-changes",
                                            [count = seams.count, folder, project] { return count(folder, project); });
  if (!job) {
    app_log::error(fmt::format("Scheduled task: could not count the changes: {}", job.error().text()));
    return;
  }
  // The dangerous commands found so far are copied in, since the run is dropped before the count
  // is ready.
  counting.push_back(Counting{std::move(*job), run.task_id, run.session_id, run.dangerous});
}

// Records the pause and marks the task with its reason, which makes check_due() pass over it. The
// run is taken by value, as callers remove it from running, and out is the list through which the
// notice leaves.
void ScheduledRunner::pause(Store& store, Running run, const std::string& reason, bool dangerous, std::vector<Event>& out,
                            Instant now) {
  app_log::info(fmt::format("Scheduled task {}: paused: {}", run.task_id, reason));
  record(store, run.task_id, RunOutcome::paused(reason), run.session_id, now);
  const auto* t = find_task(store, run.task_id);
  // Copied before update_task(), which may change the list that t points into; the title below
  // needs the name.
  const std::string name = t ? t->name : std::string();
  if (t) {
    auto copy = *t;
    copy.paused = reason;
    log_store(store.update_task(std::move(copy)), "pause a scheduled task");
  }
  std::string body;
  if (dangerous) {
    // A dangerous command interrupts the agent but leaves its session open for inspection. In the
    // other case nothing is sent, because the agent is already waiting for the user's answer.
    if (const Session* s = store.session(run.session_id)) spawn_stop(*s, false);
    body = fmt::format(fmt::runtime(tr("Paused: a dangerous command ({}). Resume the task in Scheduled Tasks.",
                                       "En pausa: un comando peligroso ({}). Reanuda la tarea en Tareas programadas.")),
                       reason);
  } else {
    body = fmt::format(fmt::runtime(tr("Paused: {}. Answer it in the session, then resume the task in Scheduled Tasks.",
                                       "En pausa: {}. Responde en la sesión y después reanuda la tarea en Tareas programadas.")),
                       reason);
  }
  out.push_back(Notify{run.session_id, title_for(name), std::move(body)});
}

// Applies the end-of-run rules to the latest agent states. Each run either ends, is paused or goes
// to kept; a run with no facts this time is kept unchanged.
bool ScheduledRunner::observe_states(Store& store, const std::map<std::string, SessionFacts>& facts, Instant now) {
  bool changed = false;
  std::vector<Running> kept;
  for (Running& run : std::exchange(running, {})) {
    auto f = facts.find(run.session_id);
    if (f == facts.end()) {
      kept.push_back(std::move(run));
      continue;
    }
    const SessionFacts& fact = f->second;
    // An agent is also idle before its first turn, so Idle means finished only after it was seen
    // busy. Looking at both states catches a turn that ends here: Busy before and Idle after
    // finishes the run in this same call.
    if (fact.before == AgentState::Busy || fact.after == AgentState::Busy) run.seen_busy = true;
    // Tested first: a session that is gone counts as failed whatever its last state was.
    if (fact.gone) {
      app_log::info(fmt::format("Scheduled task {}: the session stopped", run.task_id));
      record(store, run.task_id,
             RunOutcome::failed(str(tr("the session stopped before the turn ended",
                                       "la sesión se detuvo antes de terminar el turno"))),
             run.session_id, now);
      changed = true;
    } else if (fact.after == AgentState::Permission && run.auto_respond) {
      // The notice goes into the events member, as there is no PollResult here; the next poll()
      // delivers it.
      pause(store, std::move(run), str(tr("A command waits for your decision", "Un comando espera tu decisión")), false,
            events, now);
      changed = true;
    } else if (fact.after == AgentState::Idle && run.seen_busy) {
      record(store, run.task_id, RunOutcome{Kind::Finished, {}}, run.session_id, now);
      count_changes(store, run);
      changed = true;
    } else {
      kept.push_back(std::move(run));
    }
  }
  // Runs that joined while the rules ran (none today) stay after the kept ones.
  kept.insert(kept.end(), std::make_move_iterator(running.begin()), std::make_move_iterator(running.end()));
  running = std::move(kept);
  return changed;
}

// Reads the commands of the given sessions one after another in a single background task, which
// holds its own copies of them and of the environment.
void ScheduledRunner::start_watch(std::vector<Session> sessions, core_session::SessionEnv env, Mono mono) {
  // Set even if the task cannot start, so a failure is tried again after the interval and not on
  // every frame.
  last_watch = mono;
  auto job = task::Task<WatchReply>::spawn("scheduled-watch", [read = seams.read_codex, sessions = std::move(sessions),
                                                               env = std::move(env)] {
    WatchReply reply;
    for (const auto& s : sessions) reply.emplace_back(s.id, read(env, s));
    return reply;
  });
  if (!job) {
    app_log::error(fmt::format("Scheduled task: could not read the trajectory: {}", job.error().text()));
    return;
  }
  watch = std::move(*job);
}

// Shape: the reply in flight applied (new steps classified, an auto-mode
// run paused at its first dangerous command), then the next read started
// when 5 seconds have passed and Codex runs exist.
bool ScheduledRunner::codex_watch(Store& store, const core_session::SessionEnv& env, Instant now, Mono mono,
                                  PollResult& out) {
  bool changed = false;
  if (watch) {
    if (auto polled = watch->poll()) {
      // Cleared before the reply is applied, so a new read can start further down in the same
      // frame.
      watch.reset();
      if (!*polled) app_log::error(fmt::format("Scheduled task: the trajectory read ended: {}", polled->error().text()));
      else changed = apply_watch(store, std::move(**polled), now, out);
    }
  }
  // Collected after the reply is applied, so a run that was just paused is not read again.
  std::vector<Session> sessions;
  for (const Running& r : running)
    if (const Session* s = r.codex ? store.session(r.session_id) : nullptr) sessions.push_back(*s);
  if (sessions.empty()) return changed;
  // Asks for another frame in time for the next read, even when nothing else happens in the
  // window.
  out.repaint_in = WATCH_EVERY;
  // At most one read is in flight, so a slow one delays the next instead of piling up.
  if (!watch && (!last_watch || mono - *last_watch >= WATCH_EVERY)) start_watch(std::move(sessions), env, mono);
  return changed;
}

bool ScheduledRunner::apply_watch(Store& store, WatchReply reply, Instant now, PollResult& out) {
  bool changed = false;
  for (auto& replied : reply) {
    const auto& session_id = replied.first;
    auto& result = replied.second;
    // The run may have ended while the read was under way; its reply is then ignored.
    auto it = std::find_if(running.begin(), running.end(), [&](const Running& r) { return r.session_id == session_id; });
    if (it == running.end()) continue;
    if (!result) {
      // The same error on every read is logged once. A good read clears it, so a later return of
      // the error is logged again.
      if (it->last_error != result.error()) app_log::error(fmt::format("Scheduled task {}: {}", it->task_id, result.error()));
      it->last_error = result.error();
      continue;
    }
    it->last_error.reset();
    const Session* s = store.session(session_id);
    if (!s) continue;
    const auto& [steps, texts] = *result;
    std::vector<std::string> found;
    // Unreadable steps at the end may be a line the agent is still writing:
    // they are not seen yet, so the call they become is classified next time.
    std::size_t pairs = std::min(steps.size(), texts.size());
    while (pairs > 0 && steps[pairs - 1].status == tarnwick_core::trajectory::Status::Unreadable) --pairs;
    // Continues where the last read stopped. With 3 steps seen and 5 read, the last unreadable,
    // pairs is 4: only index 3 is classified now, and index 4 waits until it can be read.
    for (std::size_t i = it->steps_seen; i < pairs; ++i) {
      if (!watched_tool(steps[i].tool)) continue;
      auto verdict = tarnwick_core::danger::classify_command(texts[i], folder_of(*s));
      if (verdict.kind == tarnwick_core::danger::DangerVerdict::Kind::Reason) found.push_back(verdict.reason);
    }
    // Never moves back, so a read that returns fewer steps does not cause old commands to be
    // reported twice.
    it->steps_seen = std::max(it->steps_seen, pairs);
    it->dangerous.insert(it->dangerous.end(), found.begin(), found.end());
    // Without auto mode the run goes on, and its reasons appear in the closing notice instead.
    if (found.empty() || !it->auto_mode) continue;
    Running run = std::move(*it);
    running.erase(it);
    // The pause names the first dangerous command of this read, and its notice leaves with the
    // current poll.
    pause(store, std::move(run), found.front(), true, out.events, now);
    changed = true;
  }
  return changed;
}

}  // namespace tarnwick::scheduled_runner
