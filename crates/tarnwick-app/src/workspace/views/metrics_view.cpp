// The metrics panel in the right side panel: the header and block cards of
// the selected session, and the block order and folds they change, saved
// at once (a dragged card once, when it is dropped).

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include <platform/lang.hpp>
#include <tarnwick_app/app.hpp>
#include <tarnwick_app/app_log.hpp>
#include <tarnwick_app/theme.hpp>
#include <tarnwick_app/workspace/panels/metrics_column.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/agent_text.hpp>
#include <tarnwick_core/provider/agent_error.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
using tarnwick_core::model::Agent;

constexpr float MARGIN = 12;

}  // namespace

// Files the git lane's answer among the selected session's readings (new
// readings when the selection changed) and, every few seconds, asks it
// again. A session whose project has no branch to compare with is not
// asked; a remote one neither, its folder being on another machine.
void Workspace::panel_git_exchange(const tarnwick_core::model::Session& s, const tarnwick_core::model::Project& project) {
  if (panel_readings_of != s.id) {
    // The Status card's lines are the turn judge's, made for the selected
    // session earlier in this frame: they stay.
    auto status = std::move(panel_readings.status);
    panel_readings = {};
    panel_readings.status = std::move(status);
    panel_readings_of = s.id;
    panel_git.last_request.reset();  // the new session is asked at once (once a pending answer is in)
  }
  std::optional<git_lane::Reply> reply;
  const Heard heard = panel_git.receive(reply);
  if (heard == Heard::Reply && git_lane::apply(panel_readings, s.id, std::move(*reply))) ++panel_readings.git_generation;
  if (heard == Heard::Gone) {
    if (panel_git.link && !panel_lane_error) {
      panel_lane_error = std::string(tr("The metrics thread ended; restart tarnwick.",
                                        "El hilo de métricas terminó; reinicia tarnwick."));
      app_log::line(tarnwick_core::applog::Level::Error, "The metrics thread ended");
    }
    return;
  }
  if (s.remote) return;
  const auto request = git_lane::request_for(s, project);
  if (!request) {
    if (!panel_readings.git && !panel_readings.git_failed) git_lane::apply(panel_readings, s.id, git_lane::no_git(s.id));
    return;
  }
  const auto now = clock ? clock() : std::chrono::steady_clock::now();
  if (panel_git.due(now, git_lane::EVERY)) panel_git.send(*request, now);
  request_repaint_after(panel_git.wait(now, git_lane::EVERY));
}

void Workspace::show_metrics() {
  const theme::ThemeColors& c = theme::current();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float margin = MARGIN * zoom_;
  ImGui::SetCursorPos(ImVec2(margin, ImGui::GetCursorPosY()));
  ImGui::BeginChild("metrics-content", ImVec2(std::max(avail.x - 2 * margin, 1.0f), std::max(avail.y - margin, 1.0f)),
                    false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground);
  const tarnwick_core::model::Session* s = selected_id ? store.session(*selected_id) : nullptr;
  const auto project = s ? std::find_if(store.state.projects.begin(), store.state.projects.end(),
                                        [&](const auto& p) { return p.id == s->project_id; })
                         : store.state.projects.end();
  if (!s || project == store.state.projects.end()) {
    ImGui::PushStyleColor(ImGuiCol_Text, c.text_muted.vec4());
    ImGui::TextWrapped("%s", std::string(tr("Choose a session to see its metrics.", "Elige una sesión para ver sus métricas.")).c_str());
    ImGui::PopStyleColor();
    ImGui::EndChild();
    return;
  }
  panel_plan_exchange(*s);
  panel_git_exchange(*s, *project);
  if (panel_lane_error) {
    ImGui::PushStyleColor(ImGuiCol_Text, c.danger.vec4());
    ImGui::TextWrapped("%s", panel_lane_error->c_str());
    ImGui::PopStyleColor();
  }
  const auto& settings = store.state.settings;
  panel_data::SummaryInput in{.agent = s->agent, .session_id = s->id, .context_windows = settings.context_windows};
  metrics_panel::SessionLook look;
  if (auto live = statuses.find(s->id); live != statuses.end()) look.liveness = live->second;
  if (auto state = agent_states.find(s->id); state != agent_states.end()) look.agent_state = state->second;
  if (auto changes = branch_changes.find(s->id); changes != branch_changes.end()) look.branch_changes = changes->second;
  look.agent_name = std::string(tarnwick_core::agent::agent_label(s->agent));
  if (s->agent == Agent::Custom && s->custom_agent) {
    const auto custom = std::find_if(settings.custom_agents.begin(), settings.custom_agents.end(),
                                     [&](const auto& a) { return a.id == *s->custom_agent; });
    if (custom != settings.custom_agents.end()) look.agent_name = custom->name;
  }
  // The readings are lent to this frame's input and given back after the cards.
  std::swap(in.readings, panel_readings);
  std::optional<metrics_panel::BlocksEvent> event;
  if (auto action = panel_header::show(metrics_panel::header_model(look, in), panel_filter,
                                       panel_blocks::Blocks::all_folded(blocks.collapsed))) {
    event = *action;
  }
  // The other sessions' names, which the Subagents block matches while filtering.
  std::vector<std::string> fleet;
  if (!tarnwick_core::agent_text::trim(panel_filter).empty()) {
    for (const auto& other : store.state.sessions) {
      if (other.id != s->id) fleet.push_back(titles::display_name(other, titles));
    }
  }
  ImGui::BeginChild("metrics-cards", ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground);
  const auto card = metrics_panel::cards(blocks, panel_filter, in, fleet, panel_scroll);
  ImGui::EndChild();
  std::swap(in.readings, panel_readings);
  panel_scroll.reset();
  if (!event && card) event = *card;  // a header action wins over a card's
  ImGui::EndChild();
  if (!event) return;
  const bool changed = metrics_panel::apply(blocks, *event, panel_filter, panel_scroll);
  if (panel_scroll) request_repaint_after(std::chrono::milliseconds(0));
  if (!changed) return;
  tarnwick_core::layout::PanelWidths layout = store.layout();
  layout.panel_order = panel_blocks::keys(blocks.order);
  layout.panel_collapsed = panel_blocks::keys(blocks.collapsed);
  if (auto saved = store.save_layout(std::move(layout)); !saved) {
    report(fmt::format(fmt::runtime(tr("Could not save the panel order: {}", "No se pudo guardar el orden del panel: {}")),
                       saved.error().text()));
  }
}

}  // namespace tarnwick::app
