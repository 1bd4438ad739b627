// The cloud job phases: a session sent to or brought back from a cloud host
// (stored at its new place and opened again there), the closes of cloud
// sessions, and the hosts' login checks. Each job is taken out of the
// Workspace before its result is applied.

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include <platform/lang.hpp>
#include <tarnwick_app/telemetry/telemetry.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/workspace/job_texts.hpp>
#include <tarnwick_app/workspace/dialogs/cloud.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/store/applog.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
using tarnwick_core::applog::Level;
using Clock = std::chrono::steady_clock;
using tarnwick_core::model::Session;

}  // namespace

void Workspace::forget_status(const std::string& id) {
  tables_changed(std::vector{id});
  statuses.erase(id);
  agent_states.erase(id);
  cloud_errors.erase(id);
  cloud_checks.erase(id);
}

// A finished transfer stores the moved session (its old place's status
// forgotten), asks the status and cloud workers at once and opens the
// session again, at its new place or, after a failure, at its old one.
void Workspace::cloud_transfers() {
  if (!cloud_job) return;
  if (cloud_job->progress) cloud_job->label = cloud::progress_line(cloud_job->progress);
  auto polled = cloud_job->task.poll();
  if (!polled) return;
  const std::string id = std::move(cloud_job->session_id);
  cloud_job.reset();
  if (!store.session(id)) return;  // deleted meanwhile: nothing to store or open
  std::vector<std::string> lines;
  if (!*polled) {
    lines.push_back(polled->error().text());
  } else {
    using Moved = std::expected<std::pair<Session, std::optional<std::string>>, tarnwick_core::session::SessionError>;
    Moved moved =
        std::visit(
            [](auto& outcome) -> Moved {
              using O = std::decay_t<decltype(outcome)>;
              if constexpr (std::is_same_v<O, CloudSent>) {
                if (!outcome.session) return std::unexpected(outcome.session.error());
                return std::pair{std::move(*outcome.session), std::optional<std::string>()};
              } else {
                return std::move(outcome.session);
              }
            },
            **polled);
    if (!moved) {
      lines.push_back(error_text(moved.error()));
    } else {
      auto& [session, warning] = *moved;
      app_log::info(fmt::format("{} is now on the {}", session.tmux_name, session.remote ? "cloud" : "this computer"));
      if (session.remote) telemetry().count(telemetry::Count::of(telemetry::Feature::Cloud));
      forget_status(session.id);
      auto saved = store.update_session(session);
      if (saved) saved = store.write_state(true);
      if (!saved) {
        lines.push_back(fmt::format(fmt::runtime(tr("Could not save the state: {}", "No se pudo guardar el estado: {}")),
                                    saved.error().text()));
      }
      if (warning) {
        lines.push_back(fmt::format(fmt::runtime(tr("The session came back to this computer, but the remote copy could not be deleted: {}",
                                                    "La sesión volvió a este ordenador, pero la copia remota no se pudo borrar: {}")),
                                    *warning));
      }
    }
  }
  status_poller.last_request.reset();
  cloud_poller.last_request.reset();
  request_open(id);
  if (lines.empty()) return;
  std::string message = lines[0];
  for (std::size_t i = 1; i < lines.size(); ++i) message += "\n" + lines[i];
  report(message);
}

// A closed cloud session loses its pane and makes both workers ask at once;
// a failed close leaves the pane and says why.
void Workspace::cloud_closes() {
  std::erase_if(cloud_closes_, [&](const CloudClose& close) {
    auto polled = close.job.poll();
    if (!polled) return false;
    if (!*polled) {
      report(polled->error().text());
    } else if (!**polled) {
      report_close_error((**polled).error().text());
    } else {
      const Session* s = store.session(close.session_id);
      app_log::line(Level::Info, fmt::format("Session closed: {}", s ? s->tmux_name : close.session_id));
      detach(close.session_id);
      status_poller.last_request.reset();
      cloud_poller.last_request.reset();
    }
    return true;
  });
}

// Finished login checks are recorded, all with this frame's instant.
void Workspace::cloud_host_checks() {
  if (host_checks.empty()) return;
  const Clock::time_point now = clock ? clock() : Clock::now();
  for (auto& [host, check] : host_checks) {
    auto* job = std::get_if<platform::window::task::Task<HostCheckResult>>(&check.state);
    if (!job) continue;
    auto polled = job->poll();
    if (!polled) continue;
    HostCheckResult result = *polled ? std::move(**polled) : HostCheckResult(std::unexpected(polled->error().text()));
    check.state = std::move(result);
    check.at = now;
  }
}

}  // namespace tarnwick::app
