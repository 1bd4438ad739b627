// The agent job phases: installed-agent detection, agent id lookups, agent
// switches and the mouse-wheel repair's update run with its incident report
// copy, each applied once its job has finished.

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>

#include <string>
#include <vector>

#include <platform/environment.hpp>
#include <platform/lang.hpp>
#include <tarnwick_app/session/agent_jobs.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/terminal/wheel_update.hpp>
#include <tarnwick_app/workspace/job_texts.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/store/applog.hpp>
#include <tarnwick_core/session/switch_agent.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
namespace session = tarnwick_core::session;

}  // namespace

void Workspace::agent_ids() {
  poll_detection();
  poll_id_lookups();
}

void Workspace::agent_switch() { poll_switches(); }

// The update's progress is taken every frame; its end (also a thread that
// ended without one) relaunches the idle sessions of the run at once and
// leaves the others to the alert. A run starts, and sessions still lost
// after their relaunch are shown, only while the window is idle. A finished
// report read goes to the clipboard when it holds anything.
void Workspace::wheel_repair_run() {
  wheel_fix::WheelAlert& alert = wheel_run.alert;
  const auto now = clock ? clock() : std::chrono::steady_clock::now();
  const bool idle = !dialog && !any_window_open() && !app_busy && !wheel_run.update;
  if (idle && alert.start_run()) {
    wheel_run.events = platform::channel::make_channel<tarnwick_core::codex_update::UpdateEvent>();
    wheel_run.log.clear();
    wheel_run.started = now;
    wheel_run.outcome.reset();
    wheel_run.codex_before.reset();
    wheel_run.codex_after.reset();
    wheel_run.report_copied = false;
    if (auto job = wheel_fix::spawn_update(wheel_run.events)) {
      wheel_run.update = std::move(*job);
    } else {
      finish_wheel_update(wheel_fix::failed_run(job.error().text()));
    }
  } else if (idle && !alert.lost_again.empty()) {
    const uint32_t lost = alert.take_lost_again();
    wheel_run.report_copied = false;
    app_log::line(tarnwick_core::applog::Level::Error, "Codex wheel: still lost after the relaunch");
    spawn_incident(wheel_fix::still_lost_incident(lost, wheel_run.codex_before, wheel_run.codex_after,
                                                  tarnwick_core::incidents::now_stamp()));
  }
  // A session deleted while it waits for the user's choice leaves the list.
  const std::vector<std::string> waiting = alert.to_confirm;
  for (const std::string& id : waiting) {
    if (!store.session(id)) alert.postpone(id);
  }
  // Relaunches that never report back are settled after a minute.
  if (alert.phase == wheel_fix::Phase::Reloading) {
    if (!wheel_run.reloading_since) {
      wheel_run.reloading_since = now;
    } else if (now - *wheel_run.reloading_since >= std::chrono::seconds(60)) {
      const std::vector<std::string> stuck = alert.reloading_ids();
      app_log::line(tarnwick_core::applog::Level::Error,
                    fmt::format("Codex wheel: {} relaunches did not finish in {}s", stuck.size(), 60));
      for (const std::string& id : stuck) alert.reload_settled(id, false);
      wheel_run.reloading_since.reset();
    }
  } else {
    wheel_run.reloading_since.reset();
  }
  wheel_run.drain_events();
  if (wheel_run.update) {
    if (auto polled = wheel_run.update->poll()) {
      wheel_run.update.reset();
      wheel_run.drain_events();  // what the update said before its end comes first
      finish_wheel_update(*polled ? std::move(**polled) : wheel_fix::failed_run(polled->error().text()));
    }
  }
  if (!wheel_run.report) return;
  auto polled = wheel_run.report->poll();
  if (!polled) return;
  wheel_run.report.reset();
  std::expected<std::string, std::string> text =
      *polled ? std::move(**polled) : std::expected<std::string, std::string>(std::unexpected(polled->error().text()));
  if (!text) {
    report(fmt::format(fmt::runtime(tr("Could not read the incident report: {}", "No se pudo leer el informe de incidentes: {}")),
                       text.error()));
  } else if (std::all_of(text->begin(), text->end(), [](unsigned char c) { return std::isspace(c); })) {
    notice = std::string(tr("There are no incidents to copy.", "No hay incidentes para copiar."));
  } else {
    ImGui::SetClipboardText(text->c_str());
    const auto stage = wheel_run.alert.phase;
    wheel_run.report_copied = stage == wheel_fix::Phase::NeedsConfirm || stage == wheel_fix::Phase::Failed ||
                              stage == wheel_fix::Phase::StillLost;
  }
}

void Workspace::finish_wheel_update(wheel_fix::RunOutcome outcome) {
  if (outcome.succeeded()) app_log::info("Codex update: finished");
  else app_log::line(tarnwick_core::applog::Level::Error, "Codex update failed: " + outcome.message);
  wheel_run.codex_before = outcome.before;
  wheel_run.codex_after = outcome.after;
  // Ready: idle now, not being opened, still in the store.
  std::set<std::string> ready;
  for (const auto& [id, state] : agent_states) {
    if (state == tarnwick_core::agent_state::AgentState::Idle && !opening(id) && store.session(id)) ready.insert(id);
  }
  for (const std::string& id : wheel_run.alert.finish_update(outcome.succeeded(), ready)) relaunch_or_settle(id);
  wheel_run.outcome = std::move(outcome);
}

// Once the run is over (its update failed, or every session settled), its
// outcome becomes one incident record, written on a worker.
void Workspace::record_finished_run() {
  const wheel_fix::Phase phase = wheel_run.alert.phase;
  if ((phase != wheel_fix::Phase::Failed && phase != wheel_fix::Phase::Done) || !wheel_run.outcome) return;
  wheel_fix::RunOutcome outcome = std::move(*wheel_run.outcome);
  wheel_run.outcome.reset();
  std::optional<std::string> home = platform::environment::get("HOME");
  spawn_incident(wheel_fix::run_incident(wheel_run.alert, outcome, home, tarnwick_core::incidents::now_stamp()));
}

void Workspace::spawn_incident(tarnwick_core::incidents::Incident incident) {
  auto job = platform::window::task::Task<std::optional<std::string>>::spawn(
      "incident", [incident = std::move(incident)] { return tarnwick_core::incidents::write_job(incident); });
  if (!job) {
    app_log::line(tarnwick_core::applog::Level::Error, fmt::format("Could not write the incident record: {}", job.error().text()));
  }
}

void Workspace::poll_detection() {
  if (detect_job_) {
    if (auto polled = detect_job_->poll()) {
      detect_job_.reset();
      if (*polled) detected = std::move(**polled);
      else report(polled->error().text());
    }
  }
  if (!detect_request) return;
  detect_request = false;
  if (detect_job_) return;  // a request made while a job runs is dropped
  auto job = agent_jobs::receive_agent_clis(store.state.settings.custom_agents);
  if (job) detect_job_ = std::move(*job);
  else report(start_failure(job.error()));
}

std::vector<std::string> Workspace::opencode_ids_to_refresh(const status::StatusReport& report) const {
  return status::ids_to_refresh(store.state.sessions, report, tarnwick_core::model::Agent::OpenCode);
}

bool Workspace::start_codex_id_task(std::vector<session::AgentIdLookup> plans) {
  auto job = platform::window::task::Task<LookupResults>::spawn("codex-id", [plans = std::move(plans)] { return session::run_lookups(plans); });
  if (!job) {
    report(fmt::format(fmt::runtime(tr("Could not search for the agent ID: {}", "No se pudo buscar el ID del agente: {}")),
                       job.error().text()));
    return false;
  }
  id_job_ = std::move(*job);
  return true;
}

void Workspace::poll_id_lookups() {
  if (!id_job_) return;
  auto polled = id_job_->poll();
  if (!polled) return;
  id_job_.reset();
  if (!*polled) {
    report(polled->error().text());
    return;
  }
  for (const auto& [plan, outcome] : **polled) {
    if (!outcome) {
      lookup_failures[plan.session_id] = outcome.error();
    } else if (!*outcome) {
      lookup_failures.erase(plan.session_id);
    } else if (auto applied = session::apply_agent_id(store, plan, **outcome); !applied) {
      lookup_failures[plan.session_id] = applied.error().text();
    } else {
      lookup_failures.erase(plan.session_id);
    }
  }
}

void Workspace::poll_switches() {
  std::erase_if(switches_, [&](Switching& switching) {
    auto polled = switching.job.poll();
    if (!polled) return false;
    if (!*polled) {
      report(polled->error().text());
    } else if (!**polled) {
      report(error_text((**polled).error()));
    } else {
      const tarnwick_core::model::Session& switched = ***polled;
      lookup_failures.erase(switched.id);
      if (const auto* now = store.session(switched.id)) {
        // The job put the switch into the state file as it stood; the
        // Workspace's own record takes it in too, and its copy is written
        // with it.
        auto updated = store.update_session(session::merge_switched(*now, switched));
        if (updated) updated = store.write_state(true);
        if (!updated) {
          report(fmt::format(fmt::runtime(tr("Could not save the state: {}", "No se pudo guardar el estado: {}")),
                             updated.error().text()));
        }
      }
      app_log::info(fmt::format("Agent switched: {}", switched.tmux_name));
    }
    return true;
  });
}

}  // namespace tarnwick::app
