// The metrics panel's plan lane seen from the frame: its thread started at
// the first look, its answer filed among the selected session's readings,
// and a new look every few seconds (at once for a session just selected).
// A remote session's folder is on another machine: it is not asked.

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <platform/lang.hpp>
#include <tarnwick_app/app.hpp>
#include <tarnwick_app/app_log.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {
namespace {

constexpr std::size_t STACK_BYTES = 2'097'152;

}  // namespace

void Workspace::panel_plan_exchange(const tarnwick_core::model::Session& s) {
  // The lane's thread starts with the panel's first look at a plan and
  // runs down once the Workspace drops its end.
  if (!panel_plan.link && !panel_lane_error) {
    if (auto started = plan_lane::start(panel_plan, "tarnwick-metrics-plan", STACK_BYTES); !started) {
      panel_lane_error = fmt::format(fmt::runtime(platform::lang::tr("Could not start the metrics thread: {}",
                                                                     "No se pudo iniciar el hilo de métricas: {}")),
                                     started.error().text());
      app_log::line(tarnwick_core::applog::Level::Error, *panel_lane_error);
      return;
    }
  }
  // The readings become the new session's later in this frame; its plan is asked for at once.
  const bool ours = panel_readings_of == s.id;
  if (!ours) panel_plan.last_request.reset();
  std::optional<plan_lane::Reply> reply;
  const Heard heard = panel_plan.receive(reply);
  if (heard == Heard::Reply && ours) plan_lane::apply(panel_readings, s.id, std::move(*reply));
  if (heard == Heard::Gone) {
    if (panel_plan.link && !panel_lane_error) {
      panel_lane_error = std::string(platform::lang::tr("The metrics thread ended; restart tarnwick.",
                                                        "El hilo de métricas terminó; reinicia tarnwick."));
      app_log::line(tarnwick_core::applog::Level::Error, "The metrics plan thread ended");
    }
    return;
  }
  if (s.remote) return;
  const auto now = clock ? clock() : std::chrono::steady_clock::now();
  if (panel_plan.due(now, plan_lane::EVERY)) panel_plan.send(plan_lane::request_for(s), now);
  request_repaint_after(panel_plan.wait(now, plan_lane::EVERY));
}

}  // namespace tarnwick::app
