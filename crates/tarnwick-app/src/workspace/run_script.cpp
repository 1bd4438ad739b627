// The project's run script: reads of the scripts file follow the selection,
// and the run action of a session opens a terminal beside it and types the
// run line there once its own read has finished.
#include <fmt/format.h>

#include <tarnwick_app/session/scripts_dialog.hpp>
#include <platform/lang.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/status/titles.hpp>
#include <tarnwick_app/workspace/job_texts.hpp>
#include <tarnwick_app/workspace/job_gates.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/host/tmux.hpp>
#include <tarnwick_core/session/create.hpp>
#include <tarnwick_core/session/edit.hpp>
#include <tarnwick_core/store/applog.hpp>

namespace tarnwick::app {

namespace {

using platform::lang::tr;
using tarnwick_core::applog::Level;

// Tracks reads of the projects' scripts in two places of run_: reads holds those still in
// progress, loaded the last finished one per project id. start_run_read adds a read, with a
// session id when it serves a run and without one when it only refreshes. run_scripts polls them
// every frame, moves the finished ones to loaded and, for a run, builds the line and hands it to
// open_run_terminal. run_load and project_has_run answer from these two places and start nothing
// themselves.
const tarnwick_core::model::Project* project_by_id(const tarnwick_core::store::Store& store, const std::string& id) {
  for (const auto& p : store.state.projects) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// The failure text of a finished read, when it failed.
const std::string* failure_of(const scripts_dialog::RepoLoad* load) {
  // No load and a load without a failure both give null. The text belongs to the load, so the
  // pointer must not be used after the load is replaced.
  if (!load) return nullptr;
  const auto* failed = std::get_if<scripts_dialog::RepoLoad::Failed>(&load->state());
  return failed ? &failed->text : nullptr;
}

}  // namespace

// Nothing merges reads of the same project: each call adds another, and whichever finishes last is
// the one loaded keeps. An unknown project id starts no read and reports nothing.
void Workspace::start_run_read(const std::string& project_id, std::optional<std::string> session) {
  const tarnwick_core::model::Project* project = project_by_id(store, project_id);
  if (!project) return;
  run_.reads.push_back(RunRead{
      std::move(session),
      std::make_unique<scripts_dialog::RepoLoad>(scripts_dialog::RepoLoad::spawn(project_id, project->path))});
}

void Workspace::refresh_run(const std::string& project_id) { start_run_read(project_id, std::nullopt); }

// Prefers the finished read, so a caller keeps seeing the earlier result while a refresh is under
// way. The pointer is owned by run_ and ends when run_scripts stores a newer read for the project.
const scripts_dialog::RepoLoad* Workspace::run_load(const std::string& project_id) const {
  if (auto found = run_.loaded.find(project_id); found != run_.loaded.end()) return found->second.get();
  // Before the first read has finished, the one started last is given, hence the walk from the
  // back.
  for (auto read = run_.reads.rbegin(); read != run_.reads.rend(); ++read) {
    if (read->load->key() == project_id) return read->load.get();
  }
  return nullptr;
}

// Looks only at finished reads, so the answer is false until the first one is in. It is also false
// when run_commands gives an error for the project.
bool Workspace::project_has_run(const std::string& project_id) const {
  const tarnwick_core::model::Project* project = project_by_id(store, project_id);
  auto found = run_.loaded.find(project_id);
  return project && found != run_.loaded.end() && run_commands(*project, found->second.get()).has_value();
}

void Workspace::report_run_error(const std::string& text) {
  report(fmt::format(fmt::runtime(tr("Could not {}: {}", "No se pudo {}: {}")),
                     tr("run the project script", "ejecutar el script del proyecto"), text));
}

// The run action of the selected session: its project's scripts are read
// anew, and the finished read opens the terminal (see run_scripts).
void Workspace::run_project(const std::string& project_id) {
  // The project id alone is not enough: the run needs a session to sit beside, so the selected one
  // must exist and belong to this project.
  const tarnwick_core::model::Session* s = selected_id ? store.session(*selected_id) : nullptr;
  if (!s || s->project_id != project_id) {
    report(std::string(tr("Select a session of the project first", "Primero selecciona una sesión del proyecto")));
    return;
  }
  if (!project_by_id(store, project_id)) return;
  // The session id is fixed here. Selecting another session while the read runs does not change
  // where the terminal is derived from.
  start_run_read(project_id, s->id);
}

// Every frame: a refresh when the selection changed, then the reads that
// finished, in the order they were started.
void Workspace::run_scripts() {
  // The comparison is between optional ids, so clearing the selection is recorded too. Selecting
  // A, then nothing, then A again reads A's project twice; staying on A reads it once.
  if (run_.refreshed_for != selected_id) {
    run_.refreshed_for = selected_id;
    if (selected_id) {
      if (const tarnwick_core::model::Session* s = store.session(*selected_id)) refresh_run(s->project_id);
    }
  }
  // Finished reads leave run_.reads before they are handled, so opening a terminal or reporting
  // never happens in the middle of the walk over that list.
  std::vector<RunRead> done;
  std::erase_if(run_.reads, [&](RunRead& read) {
    read.load->poll();
    if (std::holds_alternative<scripts_dialog::RepoLoad::Loading>(read.load->state())) return false;
    done.push_back(std::move(read));
    return true;
  });
  for (RunRead& read : done) {
    const std::string project_id = read.load->key();
    // Project and session are looked up again by id, because either may have been removed while
    // the read ran. The first check that fails supplies the only reason shown.
    if (read.session) {
      std::optional<std::string> reason;
      std::optional<std::string> line;
      const tarnwick_core::model::Session* s = nullptr;
      const tarnwick_core::model::Project* project = project_by_id(store, project_id);
      if (!project) {
        reason = std::string(tr("The project no longer exists", "El proyecto ya no existe"));
      } else if (auto commands = run_commands(*project, read.load.get()); !commands) {
        reason = commands.error();
      } else if (s = store.session(*read.session); !s) {
        reason = std::string(tr("The session no longer exists", "La sesión ya no existe"));
      } else if (auto built = tarnwick_core::session::run_script_line(project->path, *s, *commands); !built) {
        reason = error_text(built.error());
      } else {
        line = std::move(*built);
      }
      // Each branch above sets either a reason or a line. The line is built only after the session
      // was found, so s is not null when the terminal opens.
      if (reason) report_run_error(*reason);
      else open_run_terminal(*s, *line);
    } else if (const std::string* failed = failure_of(read.load.get())) {
      auto earlier = run_.loaded.find(project_id);
      // A failed refresh is reported only when its text differs from the failure stored for the
      // project. Failing twice with the same text reports once; a success in between replaces the
      // stored failure, so the same text is reported again. The comparison must come before the
      // store below, which ends the load that this pointer looks into.
      const std::string* before = earlier == run_.loaded.end() ? nullptr : failure_of(earlier->second.get());
      if (!before || *before != *failed) {
        report(fmt::format(fmt::runtime(tr("Could not read the project scripts: {}",
                                           "No se pudieron leer los scripts del proyecto: {}")),
                           *failed));
      }
    }
    // Reads made for a run are kept as well, so they also update what project_has_run sees. A
    // failed read replaces an earlier good one.
    run_.loaded.insert_or_assign(project_id, std::move(read.load));
  }
}

void Workspace::open_run_terminal(const tarnwick_core::model::Session& session, const std::string& line) {
  const std::string stem = titles::display_name(session, titles);
  auto made = tarnwick_core::session::create_shell(store, session.id, stem);
  if (!made) {
    report(fmt::format(fmt::runtime(tr("Could not {}: {}", "No se pudo {}: {}")), tr("open the terminal", "abrir la terminal"),
                       error_text(made.error())));
    return;
  }
  app_log::info(fmt::format("Run: session created: {}", made->tmux_name));
  status_poller.last_request.reset();
  // The terminal is selected before anything is sent, so it is in view whatever becomes of the
  // sending.
  select_session(made->id);
  // The job outlives this call, so it holds its own copies of the tmux name and the line. The text
  // it returns is the failure to show; nothing means the keys were sent.
  auto job = SideJob::spawn("run-send", [tmux_name = made->tmux_name, line]() -> std::optional<std::string> {
    if (auto sent = tarnwick_core::tmux::send_keys(tmux_name, line); !sent) {
      return fmt::format(fmt::runtime(tr("Could not send the run script to the terminal: {}",
                                         "No se pudo enviar el script de run a la terminal: {}")),
                         sent.error().text());
    }
    return std::nullopt;
  });
  // When the job cannot start, the new terminal stays open and selected, just without the line
  // typed in it.
  if (!job) {
    report(fmt::format(fmt::runtime(tr("Could not send the run script to the terminal: {}",
                                       "No se pudo enviar el script de run a la terminal: {}")),
                       job.error().text()));
    return;
  }
  side_jobs_.push_back(std::move(*job));
}

}  // namespace tarnwick::app
