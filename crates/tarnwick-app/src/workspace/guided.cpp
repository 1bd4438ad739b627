// A guided project entering the Workspace: the project stored, the first
// run marked finished, the session added and selected; a project the store
// refuses leaves a session without one, which is stopped on a job.

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/session/guided_new.hpp>
#include <tarnwick_app/workspace/sidebar/project_icons.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/settings/onboarding_run.hpp>
#include <tarnwick_core/session/remove.hpp>

namespace tarnwick::app {

using platform::lang::tr;

// Brings a finished guided setup into the Workspace. The project is stored first, because the
// session belongs to it; if the store refuses, the user is told and the already running tmux
// session is stopped on a side job. Otherwise the icons are rebuilt, the onboarding is marked
// finished and finish_create takes over the session.
void Workspace::apply_guided(guided_new::Guided guided) {
  const std::filesystem::path folder = guided.project.path;
  if (auto added = store.add_project(guided.project); !added) {
    const std::string message = guided_new::folder_stays(added.error().text(), folder);
    report(message);
    // Copied, as is the name in stop_text, because the job can outlive this call and its argument.
    const tarnwick_core::model::Session orphan = guided.created.session;
    const auto stop_text = [message, name = orphan.tmux_name](std::string_view error) {
      return fmt::format(fmt::runtime(tr("{} The tmux session {} could not be stopped: {}.",
                                         "{} No se pudo detener la sesión de tmux {}: {}.")),
                         message, name, error);
    };
    auto job = SideJob::spawn("guided-orphan", [orphan, stop_text]() -> std::optional<std::string> {
      if (auto stopped = tarnwick_core::session::stop_local(orphan); !stopped) return stop_text(stopped.error().text());
      return std::nullopt;
    });
    // If the job can't even start, the session was not stopped, so the same text is reported at
    // once.
    if (!job) report(stop_text(job.error().text()));
    else side_jobs_.push_back(std::move(*job));
    return;
  }
  project_icons = sidebar::project_icons(store.state.projects);
  // A copy is edited and handed to persist; a failed save is reported but doesn't keep the session
  // from being added.
  auto progress = store.state.settings.onboarding;
  if (!progress.finished) {
    progress.record_check(tarnwick_core::onboarding::Step::FirstProject, false);
    progress.finished = true;
    if (auto saved = tarnwick_core::onboarding_run::persist(store, progress); !saved) report(saved.error());
  }
  finish_create(guided.created);
}

}  // namespace tarnwick::app
