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

// The update's progress lines are taken every frame; its end (also a thread
// that ended without one) relaunches the idle sessions of the run at once
// and leaves the others to the alert. A finished report read goes to the
// clipboard when it holds anything.
void Workspace::wheel_repair_run() {
  // Sessions that lost the wheel while no run was active start the next run.
  if (!wheel.run.update && wheel.run.alert.start_run()) {
    wheel.run.outcome.reset();
    if (auto job = wheel_fix::spawn_update(wheel.run.events)) {
      wheel.run.update = std::move(*job);
    } else {
      finish_wheel_update(wheel_fix::failed_run(job.error().text()));
    }
  }
  wheel.run.drain_events();
  if (wheel.run.update) {
    if (auto polled = wheel.run.update->poll()) {
      wheel.run.update.reset();
      wheel.run.drain_events();  // what the update said before its end comes first
      finish_wheel_update(*polled ? std::move(**polled) : wheel_fix::failed_run(polled->error().text()));
    }
  }
  if (!wheel.run.report) return;
  auto polled = wheel.run.report->poll();
  if (!polled) return;
  wheel.run.report.reset();
  std::expected<std::string, std::string> text =
      *polled ? std::move(**polled) : std::expected<std::string, std::string>(std::unexpected(polled->error().text()));
  if (!text) {
    report(fmt::format(fmt::runtime(tr("Could not read the incident report: {}", "No se pudo leer el informe de incidentes: {}")),
                       text.error()));
  } else if (std::all_of(text->begin(), text->end(), [](unsigned char c) { return std::isspace(c); })) {
    notice = std::string(tr("There are no incidents to copy.", "No hay incidentes para copiar."));
  } else {
    ImGui::SetClipboardText(text->c_str());
    const auto stage = wheel.run.alert.phase;
    wheel.run.report_copied = stage == wheel_fix::Phase::NeedsConfirm || stage == wheel_fix::Phase::Failed ||
                              stage == wheel_fix::Phase::StillLost;
  }
}

void Workspace::finish_wheel_update(wheel_fix::RunOutcome outcome) {
  if (outcome.succeeded()) app_log::info("Codex update finished");
  else app_log::line(tarnwick_core::applog::Level::Error, "Codex update failed: " + outcome.message);
  std::set<std::string> idle;
  for (const auto& [id, state] : status.agent_states) {
    if (state == tarnwick_core::agent_state::AgentState::Idle) idle.insert(id);
  }
  for (const std::string& id : wheel.run.alert.finish_update(outcome.succeeded(), idle)) relaunch_or_settle(id);
  wheel.run.outcome = std::move(outcome);
}

// Once the run is over (its update failed, or every session settled), its
// outcome becomes one incident record, written on a worker.
void Workspace::record_finished_run() {
  const wheel_fix::Phase phase = wheel.run.alert.phase;
  if ((phase != wheel_fix::Phase::Failed && phase != wheel_fix::Phase::Done) || !wheel.run.outcome) return;
  wheel_fix::RunOutcome outcome = std::move(*wheel.run.outcome);
  wheel.run.outcome.reset();
  std::optional<std::string> home;
  if (const char* value = std::getenv("HOME")) home = std::string(value);
  spawn_incident(wheel_fix::run_incident(wheel.run.alert, outcome, home, tarnwick_core::incidents::now_stamp()));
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
        // The job wrote the state from its own copy: the Workspace's record,
        // with the switch merged in, is written again so nothing made
        // meanwhile is lost.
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
