// The metrics panel in the right side panel: the header and block cards of
// the selected session, and the block order and folds they change, saved
// at once (a dragged card once, when it is dropped).

#include <fmt/format.h>
#include <imgui.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include <platform/lang.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/dialogs/context_send.hpp>
#include <tarnwick_app/workspace/panels/metrics_column.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/lang/agent_text.hpp>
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

// One frame's trade with a metrics lane: its answer filed among the
// selected session's readings, and the next question sent when it is due
// (none without a request), with a frame asked for by then. False when the
// lane's thread has ended. `filed`, when given, counts the answers filed.
template <typename Request, typename Reply>
bool trade(Exchange<Request, Reply>& lane, panel_data::Readings& readings, const std::string& session_id,
           bool (*apply)(panel_data::Readings&, const std::string&, Reply), const std::optional<Request>& request,
           std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration every,
           std::uint64_t* filed = nullptr) {
  std::optional<Reply> reply;
  const Heard heard = lane.receive(reply);
  if (heard == Heard::Reply && apply(readings, session_id, std::move(*reply)) && filed) ++*filed;
  if (heard == Heard::Gone) return false;
  if (!request) return true;
  if (lane.due(now, every)) lane.send(*request, now);
  request_repaint_after(lane.wait(now, every));
  return true;
}

}  // namespace

// Keeps the readings on the selected session (new readings when the
// selection changed, every lane asked at once) and trades with the lanes:
// git every few seconds (a session whose project has no branch to compare
// with is not asked), the agent's transcript when tarnwick reads its agent's
// files, GitHub once git has named the branch, the plan every few seconds.
// A remote session is not
// asked, its folder being on another machine.
void Workspace::panel_exchanges(const tarnwick_core::model::Session& s, const tarnwick_core::model::Project& project) {
  if (metrics.readings_of != s.id) {
    // The Status card's lines are the turn judge's, made for the selected
    // session earlier in this frame: they stay.
    auto status = std::move(metrics.readings.status);
    metrics.readings = {};
    metrics.readings.status = std::move(status);
    metrics.readings_of = s.id;
    panel_jobs::forget_open(metrics.jobs);
    // The new session is asked at once (once a pending answer is in).
    metrics.git.last_request.reset();
    metrics.agent.last_request.reset();
    metrics.gh.last_request.reset();
    metrics.plan.last_request.reset();
    metrics.mcp.last_request.reset();
    metrics.shell.last_request.reset();
    metrics.fleet.last_request.reset();
  }
  const auto now = clock ? clock() : std::chrono::steady_clock::now();
  const auto git = s.remote ? std::nullopt : git_lane::request_for(s, project);
  if (!trade(metrics.git, metrics.readings, s.id, &git_lane::apply, git, now, git_lane::EVERY,
             &metrics.readings.git_generation)) {
    if (metrics.git.link) panel_lane_ended();
  } else if (!s.remote && !git && !metrics.readings.git && !metrics.readings.git_failed) {
    git_lane::apply(metrics.readings, s.id, git_lane::no_git(s.id));
  }
  const auto agent = s.remote || !env ? std::nullopt : agent_lane::request_for(s, *env);
  if (!trade(metrics.agent, metrics.readings, s.id, &agent_lane::apply, agent, now, agent_lane::EVERY) && metrics.agent.link) {
    panel_lane_ended();
  }
  const auto gh = gh_lane::request_for(s, metrics.readings);
  if (!trade(metrics.gh, metrics.readings, s.id, &gh_lane::apply, gh, now, gh_lane::EVERY) && metrics.gh.link) {
    panel_lane_ended();
  }
  const auto plan = s.remote ? std::nullopt : std::optional(plan_lane::request_for(s));
  if (!trade(metrics.plan, metrics.readings, s.id, &plan_lane::apply, plan, now, plan_lane::EVERY) && metrics.plan.link) {
    panel_lane_ended();
  }
  tool_exchanges(s, now);
}

// The connectors of a Claude Code session's folder, the commands its agent
// ran, and the subagents of every session.
void Workspace::tool_exchanges(const tarnwick_core::model::Session& s, std::chrono::steady_clock::time_point now) {
  const char* home_text = std::getenv("HOME");
  const std::optional<std::filesystem::path> home =
      home_text && *home_text ? std::optional(std::filesystem::path(home_text)) : std::nullopt;
  const auto mcp = mcp_lane::request_for(s, home);
  if (!trade(metrics.mcp, metrics.readings, s.id, &mcp_lane::apply, mcp, now, mcp_lane::EVERY) && metrics.mcp.link) {
    panel_lane_ended();
  }
  const auto shell = env ? shell_lane::request_for(s, *env, home) : std::nullopt;
  if (!trade(metrics.shell, metrics.readings, s.id, &shell_lane::apply, shell, now, shell_lane::EVERY) && metrics.shell.link) {
    panel_lane_ended();
  }
  const auto fleet = env ? std::optional(fleet_lane::request_for(s.id, store.state.sessions, *env)) : std::nullopt;
  if (!trade(metrics.fleet, metrics.readings, s.id, &fleet_lane::apply, fleet, now, fleet_lane::EVERY) && metrics.fleet.link) {
    panel_lane_ended();
  }
}

// Shows, once, that a metrics thread ended: nothing restarts it.
void Workspace::panel_lane_ended() {
  if (metrics.lane_error) return;
  metrics.lane_error =
      std::string(tr("The metrics thread ended; restart tarnwick.", "El hilo de métricas terminó; reinicia tarnwick."));
  app_log::line(tarnwick_core::applog::Level::Error, "The metrics thread ended");
}

// What a card's link or button asked for: the pull request opened, the
// folder shown, or the /context confirmation (when no other dialog is open).
void Workspace::card_asked(const tarnwick_core::model::Session& s, const card_action::CardAction& asked) {
  if (const auto* open = std::get_if<card_action::OpenUrl>(&asked)) {
    panel_jobs::start_open(metrics.jobs, open->address);
  } else if (std::holds_alternative<card_action::RevealFolder>(asked)) {
    panel_jobs::start_reveal(metrics.jobs, s.cwd);
  } else if (!dialog) {
    dialog = ContextDialog{.session_id = s.id, .name = titles::display_name(s, titles), .error = {}};
  }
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
  panel_exchanges(*s, *project);
  if (metrics.lane_error) {
    ImGui::PushStyleColor(ImGuiCol_Text, c.danger.vec4());
    ImGui::TextWrapped("%s", metrics.lane_error->c_str());
    ImGui::PopStyleColor();
  }
  const auto& settings = store.state.settings;
  panel_data::SummaryInput in{.agent = s->agent, .session_id = s->id, .context_windows = settings.context_windows};
  metrics_panel::SessionLook look;
  if (auto live = status.statuses.find(s->id); live != status.statuses.end()) look.liveness = live->second;
  if (auto state = status.agent_states.find(s->id); state != status.agent_states.end()) look.agent_state = state->second;
  if (auto changes = supervision.branch_changes.find(s->id); changes != supervision.branch_changes.end()) look.branch_changes = changes->second;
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
  panel_jobs::take_results(metrics.jobs);
  panel_jobs::fill_facts(metrics.jobs, s->id, in.facts);
  if (auto live = status.statuses.find(s->id); live != status.statuses.end()) in.facts.running = live->second == Status::Active;
  in.facts.working = agent_working(*this, s->id);
  in.agent_id_known = s->agent_session_id && !s->agent_session_id->empty();
  for (const auto& other : store.state.sessions) {
    if (!other.hidden) in.fleet.emplace_back(other.id, titles::display_name(other, titles));
  }
  // The readings are lent to this frame's input and given back after the cards.
  std::swap(in.readings, metrics.readings);
  std::optional<metrics_panel::BlocksEvent> event;
  if (auto action = panel_header::show(metrics_panel::header_model(look, in), metrics.filter,
                                       panel_blocks::Blocks::all_folded(metrics.blocks.collapsed))) {
    event = *action;
  }
  // The other sessions' names, which the Subagents block matches while filtering.
  std::vector<std::string> fleet;
  if (!tarnwick_core::agent_text::trim(metrics.filter).empty()) {
    for (const auto& other : store.state.sessions) {
      if (other.id != s->id) fleet.push_back(titles::display_name(other, titles));
    }
  }
  ImGui::BeginChild("metrics-cards", ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground);
  const auto card = metrics_panel::cards(metrics.blocks, metrics.filter, in, fleet, metrics.scroll);
  ImGui::EndChild();
  std::swap(in.readings, metrics.readings);
  metrics.scroll.reset();
  if (!event && card) event = *card;  // a header action wins over a card's
  ImGui::EndChild();
  if (!event) return;
  if (const auto* asked = std::get_if<card_action::CardAction>(&*event)) {
    card_asked(*s, *asked);
    return;
  }
  const bool changed = metrics_panel::apply(metrics.blocks, *event, metrics.filter, metrics.scroll);
  if (metrics.scroll) request_repaint_after(std::chrono::milliseconds(0));
  if (!changed) return;
  store.state.layout.panel_order = panel_blocks::keys(metrics.blocks.order);
  store.state.layout.panel_collapsed = panel_blocks::keys(metrics.blocks.collapsed);
  save_arrangement(SaveKind::PanelOrder);
}

}  // namespace tarnwick::app
