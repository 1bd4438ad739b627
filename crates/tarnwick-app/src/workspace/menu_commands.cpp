// The menu commands the Workspace carries out itself: Reload, Reveal Log
// File, Reveal Data Folder and Copy Incident Report. The file manager and
// the incident log are reached on workers; their failures become the notice.

#include <fmt/format.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <platform/desktop/reveal.hpp>
#include <platform/lang.hpp>
#include <platform/window/task.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/shell/reveal_targets.hpp>
#include <tarnwick_app/terminal/terminal.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/store/incidents.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;

}  // namespace

void Workspace::reload() {
  if (!selected_id) return;
  const tarnwick_core::model::Session* s = store.session(*selected_id);
  if (!s || opening(s->id)) return;
  const std::string id = s->id;
  app_log::info(fmt::format("Reload of {}", s->tmux_name));
  if (terminals_) terminals_->detach(id);
  select_session(id);
}

// The file manager may take its time to answer: the reveal runs on a worker
// whose failure the frame reports (finished_jobs).
void Workspace::spawn_reveal(std::filesystem::path path) {
  auto job = SideJob::spawn("reveal", [path]() -> std::optional<std::string> {
    auto shown = platform::desktop::reveal::reveal(path);
    if (!shown) return shown.error();
    return std::nullopt;
  });
  if (!job) {
    report(fmt::format(fmt::runtime(tr("Could not show {}: {}", "No se pudo mostrar {}: {}")), path.string(),
                       job.error().text()));
    return;
  }
  side_jobs_.push_back(std::move(*job));
}

void Workspace::reveal_log() {
  auto target = reveal_targets::log_target();
  if (!target) {
    report(target.error());
    return;
  }
  spawn_reveal(std::move(*target));
}

void Workspace::reveal_data() {
  auto target = reveal_targets::data_target(store.path);
  if (!target) {
    report(target.error());
    return;
  }
  spawn_reveal(std::move(*target));
}

void Workspace::copy_incident_report() {
  if (wheel_run.report) return;
  auto job = platform::window::task::Task<std::expected<std::string, std::string>>::spawn(
      "incident-report", [] { return tarnwick_core::incidents::report_job(); });
  if (!job) {
    report(fmt::format(fmt::runtime(tr("Could not read the incident report: {}", "No se pudo leer el informe de incidentes: {}")),
                       job.error().text()));
    return;
  }
  wheel_run.report = std::move(*job);
}

}  // namespace tarnwick::app
