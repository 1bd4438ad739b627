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

#include <platform/environment.hpp>
#include <platform/lang.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/review/diff_view.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/dialogs/context_send.hpp>
#include <tarnwick_app/workspace/panels/metrics_column.hpp>
#include <tarnwick_app/workspace/kb_host.hpp>
#include <tarnwick_app/workspace/panels/kb_card.hpp>
#include <tarnwick_app/workspace/topbar.hpp>
#include <tarnwick_app/workspace/views/metrics_tabs.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/provider/agent_error.hpp>
#include <tarnwick_core/session/launch_script.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
using tarnwick_core::model::Agent;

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
// (none without a request), with a frame asked for by then (the first of
// the status exchange's frames from then on). False when the lane's thread
// has ended. `filed`, when given, counts the answers filed. The question is
// made by `make` only when it is due: `asks` tells whether there is one.
// A lane whose card is folded (`wakes` false) is still asked when it falls
// due, but asks for no frame of its own: it waits for the frames that
// something else brings.
template <typename Request, typename Reply, typename Make>
bool trade_made(Exchange<Request, Reply>& lane, const StatusExchange& status, panel_data::Readings& readings,
                const std::string& session_id,
                bool (*apply)(panel_data::Readings&, const std::string&, Reply), bool asks, Make&& make,
                std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration every,
                std::uint64_t* filed = nullptr, bool wakes = true) {
  std::optional<Reply> reply;
  const Heard heard = lane.receive(reply);
  if (heard == Heard::Reply && apply(readings, session_id, std::move(*reply)) && filed) ++*filed;
  if (heard == Heard::Gone) return false;
  if (!asks) return true;
  if (lane.due(now, every)) lane.send(make(), now);
  if (wakes) request_repaint_after(on_status_tick(status, now, lane.wait(now, every), STATUS_CADENCE));
  return true;
}

template <typename Request, typename Reply>
bool trade(Exchange<Request, Reply>& lane, const StatusExchange& status, panel_data::Readings& readings,
           const std::string& session_id,
           bool (*apply)(panel_data::Readings&, const std::string&, Reply), const std::optional<Request>& request,
           std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration every,
           std::uint64_t* filed = nullptr, bool wakes = true) {
  return trade_made(
      lane, status, readings, session_id, apply, request.has_value(), [&] { return *request; }, now, every, filed, wakes);
}

// How often a lane whose thread ended may be started again.
constexpr std::chrono::seconds REVIVE_EVERY{60};
constexpr std::size_t LANE_STACK_BYTES = 2'097'152;

// Starts a lane whose thread ended again, with a fresh memory, at most once
// a minute; false when its thread could not be started. A lane that was
// never started (no link) is left alone.
template <typename Lane, typename Start>
bool revive(Lane& lane, Start start, const char* name, std::chrono::steady_clock::time_point now) {
  if (!lane.link) return true;
  if (lane.restarted_at && now >= *lane.restarted_at && now - *lane.restarted_at < REVIVE_EVERY) return true;
  lane.restarted_at = now;
  lane.pending = false;
  lane.last_request.reset();
  auto started = start(lane, name, LANE_STACK_BYTES);
  if (!started) {
    app_log::line(tarnwick_core::applog::Level::Error,
                  fmt::format("The metrics lane {} could not be started again: {}", name, started.error().text()));
    return false;
  }
  app_log::line(tarnwick_core::applog::Level::Warn, fmt::format("The metrics lane {} ended; started again", name));
  return true;
}

}  // namespace

void Workspace::forget_lane_times() {
  panel_git.last_request.reset();
  panel_agent.last_request.reset();
  panel_gh.last_request.reset();
  panel_plan.last_request.reset();
  panel_mcp.last_request.reset();
  panel_shell.last_request.reset();
  panel_fleet.last_request.reset();
  panel_changes.last_request.reset();
}

// Keeps the readings on the selected session (new readings when the
// selection changed, every lane asked at once) and trades with the lanes:
// git every few seconds (a session whose project has no branch to compare
// with is not asked), the agent's transcript when tarnwick reads its agent's
// files, GitHub once git has named the branch, the plan every few seconds.
// A remote session is not
// asked, its folder being on another machine.
void Workspace::panel_exchanges(const tarnwick_core::model::Session& s, const tarnwick_core::model::Project& project) {
  if (panel_readings_of != s.id) {
    // The Status card's lines are the turn judge's, made for the selected
    // session earlier in this frame: they stay.
    auto status = std::move(panel_readings.status);
    panel_readings = {};
    panel_readings.status = std::move(status);
    panel_readings_of = s.id;
    panel_jobs::forget_open(panel_jobs);
    // The new session is asked at once (once a pending answer is in).
    forget_lane_times();
  }
  const auto now = clock ? clock() : std::chrono::steady_clock::now();
  const auto git = s.remote ? std::nullopt : git_lane::request_for(s, project);
  if (!trade(panel_git, status_poller, panel_readings, s.id, &git_lane::apply, git, now, git_lane::EVERY,
             &panel_readings.git_generation)) {
    if (!revive(panel_git, &git_lane::start, "tarnwick-metrics-git", now)) panel_lane_ended();
  } else if (!s.remote && !git && !panel_readings.git && !panel_readings.git_failed) {
    git_lane::apply(panel_readings, s.id, git_lane::no_git(s.id));
  }
  const auto agent = s.remote || !env ? std::nullopt : agent_lane::request_for(s, *env);
  if (!trade(panel_agent, status_poller, panel_readings, s.id, &agent_lane::apply, agent, now, agent_lane::EVERY) &&
      !revive(panel_agent, &agent_lane::start, "tarnwick-metrics-agent", now)) {
    panel_lane_ended();
  }
  const auto gh = gh_lane::request_for(s, panel_readings);
  if (!trade(panel_gh, status_poller, panel_readings, s.id, &gh_lane::apply, gh, now, gh_lane::EVERY) &&
      !revive(panel_gh, &gh_lane::start, "tarnwick-metrics-gh", now)) {
    panel_lane_ended();
  }
  const auto plan = s.remote ? std::nullopt : std::optional(plan_lane::request_for(s));
  if (!trade(panel_plan, status_poller, panel_readings, s.id, &plan_lane::apply, plan, now, plan_lane::EVERY) &&
      !revive(panel_plan, &plan_lane::start, "tarnwick-metrics-plan", now)) {
    panel_lane_ended();
  }
  changes_exchange(s, project, now);
  tool_exchanges(s, now);
}

// The files the branch changed, on their own lane: a folded Changes card is
// not listed again unless the filter (which can show it open) is set.
void Workspace::changes_exchange(const tarnwick_core::model::Session& s, const tarnwick_core::model::Project& project,
                                 std::chrono::steady_clock::time_point now) {
  const bool folded = std::find(blocks.collapsed.begin(), blocks.collapsed.end(), panel_blocks::Block::Changes) !=
                      blocks.collapsed.end();
  const bool wanted = !s.remote && (!folded || !tarnwick_core::agent_text::trim(panel_filter).empty());
  const auto request = wanted ? changes_lane::request_for(s, project) : std::nullopt;
  if (!trade(panel_changes, status_poller, panel_readings, s.id, &changes_lane::apply, request, now, changes_lane::EVERY,
             nullptr, !folded)) {
    if (!revive(panel_changes, &changes_lane::start, "tarnwick-metrics-changes", now)) panel_lane_ended();
  } else if (wanted && !request && panel_changes.due(now, changes_lane::EVERY)) {
    // No branch to compare with: the lane is not asked, and its answer is
    // given here at the lane's pace.
    panel_changes.last_request = now;
    changes_lane::apply(panel_readings, s.id, changes_lane::no_git(s.id));
  }
}

// The connectors of a Claude Code session's folder, the commands its agent
// ran, and the subagents of every session. A folded card's lane is asked
// less often: the connectors every 600 s instead of 120 s, the commands
// every 10 s instead of 2 s, and only the selected session's subagents
// every 10 s instead of every session's every 3 s.
void Workspace::tool_exchanges(const tarnwick_core::model::Session& s, std::chrono::steady_clock::time_point now) {
  using panel_blocks::Block;
  const auto folded = [&](Block b) { return std::find(blocks.collapsed.begin(), blocks.collapsed.end(), b) != blocks.collapsed.end(); };
  using std::chrono::seconds;
  const auto home_text = platform::environment::non_empty("HOME");
  const std::optional<std::filesystem::path> home =
      home_text ? std::optional(std::filesystem::path(*home_text)) : std::nullopt;
  connectors_exchange(s, home, folded(Block::Connectors) ? seconds(600) : seconds(120), now);
  const auto shell = env ? shell_lane::request_for(s, *env, home) : std::nullopt;
  const seconds shell_every = folded(Block::Commands) ? seconds(10) : seconds(2);
  if (!trade(panel_shell, status_poller, panel_readings, s.id, &shell_lane::apply, shell, now, shell_every, nullptr,
             !folded(Block::Commands)) &&
      !revive(panel_shell, &shell_lane::start, "tarnwick-metrics-shell", now)) {
    panel_lane_ended();
  }
  // Every session's files (the selected one's alone while the card is
  // folded): made only when the lane is asked, not each frame.
  const bool fleet_folded = folded(Block::Subagents);
  const auto fleet_request = [&] {
    if (!fleet_folded) return fleet_lane::request_for(s.id, store.state.sessions, *env);
    return fleet_lane::request_for(s.id, std::vector<tarnwick_core::model::Session>{s}, *env);
  };
  if (!trade_made(panel_fleet, status_poller, panel_readings, s.id, &fleet_lane::apply, env.has_value(), fleet_request, now,
                  fleet_folded ? seconds(10) : seconds(3), nullptr, !fleet_folded) &&
      !revive(panel_fleet, &fleet_lane::start, "tarnwick-metrics-fleet", now)) {
    panel_lane_ended();
  }
}

// The connectors of a Claude Code session's folder: answered from the
// folder's cache while that is younger than `limit` (the lane then falls
// due when the cached reading reaches it), else asked of the lane, whose
// answer is cached under the folder asked whichever session is shown by then.
void Workspace::connectors_exchange(const tarnwick_core::model::Session& s, const std::optional<std::filesystem::path>& home,
                                    std::chrono::steady_clock::duration limit, std::chrono::steady_clock::time_point now) {
  std::optional<mcp_lane::Reply> reply;
  const Heard heard = panel_mcp.receive(reply);
  if (heard == Heard::Reply) {
    mcp_lane::remember(panel_mcp_cache, *reply);
    mcp_lane::apply(panel_readings, s.id, std::move(*reply));
  }
  if (heard == Heard::Gone) {
    if (!revive(panel_mcp, &mcp_lane::start, "tarnwick-metrics-connectors", now)) panel_lane_ended();
    return;
  }
  if (s.remote || s.agent != Agent::ClaudeCode) return;
  if (panel_mcp.due(now, limit)) {
    if (const mcp_lane::Cache::Entry* cached = mcp_lane::fresh(panel_mcp_cache, s.cwd, now, limit)) {
      panel_mcp.last_request = cached->asked;
      mcp_lane::apply(panel_readings, s.id, mcp_lane::Reply{s.id, cached->data.configured, cached->data.live});
    } else if (auto request = mcp_lane::request_for(s, home); !request) {
      panel_mcp.last_request = now;
      mcp_lane::apply(panel_readings, s.id, mcp_lane::no_home(s.id));
    } else if (panel_mcp.send(std::move(*request), now)) {
      panel_mcp_cache.pending = std::pair(s.cwd, now);
    }
  }
  // A folded card's connectors wait for the frames something else brings.
  const bool folded = std::find(blocks.collapsed.begin(), blocks.collapsed.end(), panel_blocks::Block::Connectors) !=
                      blocks.collapsed.end();
  if (!folded) request_repaint_after(on_status_tick(status_poller, now, panel_mcp.wait(now, limit), STATUS_CADENCE));
}

void hidden_panel_agent_reads(Workspace& ws) {
  const bool panel_open = ws.main_mode != tarnwick_core::ui_state::MainMode::Chat && ws.metrics_shown;
  if (panel_open || !ws.store.state.settings.voice_enabled.value_or(false) || !ws.env || !ws.selected_id) return;
  const tarnwick_core::model::Session* s = ws.store.session(*ws.selected_id);
  if (!s) return;
  if (ws.panel_readings_of != s->id) {
    auto status = std::move(ws.panel_readings.status);
    ws.panel_readings = {};
    ws.panel_readings.status = std::move(status);
    ws.panel_readings_of = s->id;
    ws.panel_agent.last_request.reset();
  }
  const auto now = ws.clock ? ws.clock() : std::chrono::steady_clock::now();
  const auto agent = s->remote ? std::nullopt : agent_lane::request_for(*s, *ws.env);
  if (!trade(ws.panel_agent, ws.status_poller, ws.panel_readings, s->id, &agent_lane::apply, agent, now, agent_lane::EVERY) &&
      !revive(ws.panel_agent, &agent_lane::start, "tarnwick-metrics-agent", now) && !ws.panel_lane_error) {
    ws.panel_lane_error =
        std::string(tr("The metrics thread ended; restart tarnwick.", "El hilo de métricas terminó; reinicia tarnwick."));
    app_log::line(tarnwick_core::applog::Level::Error, "The metrics thread ended");
  }
}

// Shows, once, that a metrics thread ended and could not be started again.
void Workspace::panel_lane_ended() {
  if (panel_lane_error) return;
  panel_lane_error =
      std::string(tr("The metrics thread ended; restart tarnwick.", "El hilo de métricas terminó; reinicia tarnwick."));
  app_log::line(tarnwick_core::applog::Level::Error, "The metrics thread ended");
}

// What a card's link or button asked for: the pull request opened, the
// folder shown, or the /context confirmation (when no other dialog is open).
void Workspace::card_asked(const tarnwick_core::model::Session& s, const card_action::CardAction& asked) {
  if (const auto* open = std::get_if<card_action::OpenUrl>(&asked)) {
    panel_jobs::start_open(panel_jobs, open->address);
  } else if (const auto* diff = std::get_if<card_action::OpenDiff>(&asked)) {
    open_diff_on(s.id, diff->path);
  } else if (std::holds_alternative<card_action::RevealFolder>(asked)) {
    panel_jobs::start_reveal(panel_jobs, s.cwd);
  } else if (std::holds_alternative<card_action::OpenPlan>(asked)) {
    const panel_data::Readings& r = panel_readings;
    if (panel_readings_of == s.id && r.plan && r.plan_file && *r.plan_file && **r.plan_file) {
      kb_host::close_view(*this);
      close_diff();
      plan_session = s.id;
    }
  } else if (std::holds_alternative<card_action::Compact>(asked)) {
    if (!dialog) dialog = CompactDialog{.session_id = s.id, .name = titles::display_name(s, titles), .error = {}};
  } else if (!dialog) {
    dialog = ContextDialog{.session_id = s.id, .name = titles::display_name(s, titles), .error = {}};
  }
}

namespace {

// Whether the fleet as made lists the shown sessions of `sessions`, in their
// order, under the names they have now.
bool fleet_stands(const Workspace::PanelFleet& fleet, const std::vector<tarnwick_core::model::Session>& sessions,
                  const titles::Titles& titles) {
  std::size_t at = 0;
  for (const auto& s : sessions) {
    if (s.hidden) continue;
    if (at == fleet.names.size()) return false;
    const auto& [id, name] = fleet.names[at++];
    if (id != s.id || name != titles::display_name_view(s, titles)) return false;
  }
  return at == fleet.names.size();
}

}  // namespace

void Workspace::show_metrics() {
  const theme::ThemeColors& c = theme::current();
  // The frame around the panel keeps its margins (phases/chrome.cpp).
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  ImGui::BeginChild("metrics-content", ImVec2(std::max(avail.x, 1.0f), std::max(avail.y, 1.0f)), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground);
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
  kb_host::fill_panel(*this, s->project_id, in);
  in.changes_base = project->default_branch.value_or("");
  if (diff_viewer_ && diff_viewer_->session_id == s->id && diff_viewer_->reveal_path) in.selected_change = diff_viewer_->reveal_path;
  in.folder = s->cwd;
  if (auto home = platform::environment::non_empty("HOME")) in.home = std::filesystem::path(*home);
  in.computer = computer_name();
  panel_jobs::take_results(panel_jobs);
  if (panel_readings_of == s->id && panel_readings.metrics) {
    panel_jobs::compaction_end(panel_jobs, s->id, panel_readings.metrics->compaction_summary);
  }
  panel_jobs::fill_facts(panel_jobs, s->id, in.facts);
  if (auto live = statuses.find(s->id); live != statuses.end()) in.facts.running = live->second == Status::Active;
  in.facts.working = agent_working(*this, s->id);
  in.agent_id_known = s->agent_session_id && !s->agent_session_id->empty();
  // The fleet follows the store's content and the status tables; a frame in
  // which neither moved lends the list it already has (a click saves only
  // the arrangement, which leaves the content generation). A change of the
  // store that left the shown sessions and their names as they were keeps
  // it too: comparing costs no allocation, where making it again at 5,000
  // sessions took most of the click's frame.
  // Only the Subagents card's rows read the fleet: it is made while that
  // card is open or a filter opens the cards it matches, so that a click
  // with the card folded (as it starts) lists no sessions at all. A list
  // made before is kept while the card is folded, for the frames in which it
  // folds shut, and is checked again when the card opens.
  const bool fleet_read =
      std::find(blocks.collapsed.begin(), blocks.collapsed.end(), panel_blocks::Block::Subagents) ==
          blocks.collapsed.end() ||
      !tarnwick_core::agent_text::trim(panel_filter).empty();
  const std::pair made_at{store.content_generation(), table_changes};
  if (fleet_read && panel_fleet_list.made_at && panel_fleet_list.made_at != made_at &&
      panel_fleet_list.made_at->second == table_changes && fleet_stands(panel_fleet_list, store.state.sessions, titles))
    panel_fleet_list.made_at = made_at;
  if (fleet_read && panel_fleet_list.made_at != made_at) {
    panel_fleet_list.names.clear();
    panel_fleet_list.liveness.clear();
    for (const auto& other : store.state.sessions) {
      if (other.hidden) continue;
      panel_fleet_list.names.emplace_back(other.id, titles::display_name(other, titles));
      if (auto live = statuses.find(other.id); live != statuses.end())
        panel_fleet_list.liveness.emplace(other.id, std::uint8_t(live->second));
    }
    panel_fleet_list.made_at = made_at;
  }
  // The readings and the fleet are lent to this frame's input and given back after the cards.
  std::swap(in.fleet, panel_fleet_list.names);
  std::swap(in.liveness, panel_fleet_list.liveness);
  std::swap(in.readings, panel_readings);
  // An agent that is not installed writes no session file: when there is
  // none to read, the cards say which program is missing, not that its file
  // does not exist. A conversation already written is still shown.
  if (!in.readings.metrics && detected && topbar::agent_missing(*s, detected->kinds, detected->custom_ids)) {
    if (auto program = tarnwick_core::session::agent_program(*s, settings.custom_agents)) {
      in.readings.agent_failed =
          metrics_panel::Absent{std::string(tr("agent not found", "agente no encontrado")),
                                tarnwick_core::session::missing_agent_line(*program)};
    }
  }
  std::optional<metrics_panel::BlocksEvent> event;
  look.now = std::chrono::system_clock::now();
  panel_header::HeaderModel header = metrics_panel::header_model(look, in);
  if (header.detail) request_repaint_after(std::chrono::seconds(1));  // the turn's elapsed time goes on
  if (auto action = panel_header::show(std::move(header), panel_filter, panel_blocks::Blocks::all_folded(blocks.collapsed))) {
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
  if (kb_card::take_open_map()) kb_host::open_view(*this, s->project_id);
  ImGui::EndChild();
  std::swap(in.readings, panel_readings);
  std::swap(in.fleet, panel_fleet_list.names);
  std::swap(in.liveness, panel_fleet_list.liveness);
  panel_scroll.reset();
  if (!event && card) event = *card;  // a header action wins over a card's
  ImGui::EndChild();
  if (!event) return;
  if (const auto* asked = std::get_if<card_action::CardAction>(&*event)) {
    card_asked(*s, *asked);
    return;
  }
  const bool changed = metrics_panel::apply(blocks, *event, panel_filter, panel_scroll);
  if (panel_scroll) request_repaint_after(std::chrono::milliseconds(0));
  if (!changed) return;
  store.state.layout.panel_order = panel_blocks::keys(blocks.order);
  store.state.layout.panel_collapsed = panel_blocks::keys(blocks.collapsed);
  save_arrangement(SaveKind::PanelOrder);
}

}  // namespace tarnwick::app
