// The metrics panel in the right side panel: the header and block cards of
// the selected session, and the block order and folds they change, saved
// at once (a dragged card once, when it is dropped).

#include <fmt/format.h>
#include <imgui.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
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

// This computer's name, read once; empty when it cannot be read.
const std::string& computer_name() {
  static const std::string name = [] {
    std::array<char, 256> buffer{};
    if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return std::string();
    return std::string(buffer.data());
  }();
  return name;
}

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
    panel_agent.last_request.reset();
  }
  std::optional<git_lane::Reply> reply;
  const Heard heard = panel_git.receive(reply);
  if (heard == Heard::Reply) git_lane::apply(panel_readings, s.id, std::move(*reply));
  if (heard == Heard::Gone) {
    if (panel_git.link) panel_lane_ended();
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

// Files the agent lane's answer and asks it again every few seconds, for a
// session whose agent's files tarnwick reads on this machine.
void Workspace::panel_agent_exchange(const tarnwick_core::model::Session& s) {
  std::optional<agent_lane::Reply> reply;
  const Heard heard = panel_agent.receive(reply);
  if (heard == Heard::Reply) agent_lane::apply(panel_readings, s.id, std::move(*reply));
  if (heard == Heard::Gone) {
    if (panel_agent.link) panel_lane_ended();
    return;
  }
  if (s.remote || !env) return;
  const auto request = agent_lane::request_for(s, *env);
  if (!request) return;
  const auto now = clock ? clock() : std::chrono::steady_clock::now();
  if (panel_agent.due(now, agent_lane::EVERY)) panel_agent.send(*request, now);
  request_repaint_after(panel_agent.wait(now, agent_lane::EVERY));
}

// Shows, once, that a metrics thread ended: nothing restarts it.
void Workspace::panel_lane_ended() {
  if (panel_lane_error) return;
  panel_lane_error =
      std::string(tr("The metrics thread ended; restart tarnwick.", "El hilo de métricas terminó; reinicia tarnwick."));
  app_log::line(tarnwick_core::applog::Level::Error, "The metrics thread ended");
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
  panel_git_exchange(*s, *project);
  panel_agent_exchange(*s);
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
  in.agent_name = look.agent_name;
  in.folder = s->cwd;
  if (const char* home = std::getenv("HOME"); home && *home) in.home = std::filesystem::path(home);
  in.computer = computer_name();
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
