// The menu commands the Workspace carries out itself: Reload and Copy
// Incident Report (the report is read on a worker; a failure becomes the
// notice).

#include <fmt/format.h>

#include <expected>
#include <optional>
#include <string>

#include <platform/lang.hpp>
#include <platform/window/task.hpp>
#include <tarnwick_app/shell/app_log.hpp>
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
  // The panel and the status worker read the session afresh, at once.
  forget_lane_times();
  panel_mcp_cache = {};
  status_poller.last_request.reset();
  select_session(id);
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
