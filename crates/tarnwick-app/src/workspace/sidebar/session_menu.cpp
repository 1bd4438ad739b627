// The session menu: every command on one session, drawn from its row, each
// returned as a sidebar action for the Workspace to apply.

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include <tarnwick_core/agent/agent_cli.hpp>
#include <tarnwick_app/debate_run/debate_run.hpp>
#include <tarnwick_app/workspace/sidebar/debate_menu.hpp>
#include <tarnwick_app/workspace/sidebar/order.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <platform/lang.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
using tarnwick_core::model::Agent;
using tarnwick_core::model::Session;
namespace sb = sidebar;

// ImGui wants a null-terminated string, which a string_view does not promise, so the label is
// copied. The label is also the widget's id, so two entries of one menu need different labels or a
// "###" suffix. True comes only in the frame of the click, and not for a disabled entry.
bool item(std::string_view label, bool enabled = true) {
  return ImGui::MenuItem(std::string(label).c_str(), nullptr, false, enabled);
}

bool has_agent_id(const Session& s) { return s.agent_session_id.has_value(); }

// "Add to grid" or "Remove from grid", the card's size (for a member only)
// and "Full grid" or "Exit full grid" for the session shown as the full grid.
std::optional<sb::SidebarAction> grid_menu(const Session& s, const tarnwick_core::grid::Grid& grid,
                                           const std::optional<std::string>& full) {
  using tarnwick_core::grid::CardSpan;
  std::optional<sb::SidebarAction> chosen;
  // For a session outside the grid this is the end iterator, so it may be read only after in_grid
  // has been tested.
  const auto member = std::find_if(grid.members.begin(), grid.members.end(),
                                   [&](const auto& m) { return m.session_id == s.id; });
  const bool in_grid = member != grid.members.end();
  if (item(in_grid ? tr("Remove from grid", "Quitar de la cuadrícula") : tr("Add to grid", "Añadir a la cuadrícula"))) {
    chosen = sb::SetInGrid{s.id, !in_grid};
  }
  // The size menu stays visible but greyed for a session outside the grid; the matching
  // EndDisabled below has the same condition, to keep the pair balanced.
  if (!in_grid) ImGui::BeginDisabled();
  if (ImGui::BeginMenu(std::string(tr("Card size", "Tamaño de la tarjeta")).c_str())) {
    static constexpr std::pair<CardSpan, std::pair<int, int>> SPANS[] = {
        {CardSpan::One, {1, 1}}, {CardSpan::Wide, {2, 1}}, {CardSpan::Large, {2, 2}}};
    for (const auto& [span, size] : SPANS) {
      // The label is built from the pair of numbers: Wide, with {2, 1}, reads "2×1".
      const std::string label = fmt::format("{}\u00D7{}", size.first, size.second);
      if (ImGui::Selectable(label.c_str(), in_grid && member->span == span)) chosen = sb::SetCardSpan{s.id, span};
    }
    ImGui::EndMenu();
  }
  if (!in_grid) ImGui::EndDisabled();
  const bool shown_full = full && *full == s.id;
  // Both labels return the same action with only the session id, so entering or leaving the full
  // grid is decided where the action is applied.
  if (item(shown_full ? tr("Exit full grid", "Salir de cuadrícula completa") : tr("Full grid", "Cuadrícula completa"))) {
    chosen = sb::FocusInGrid{s.id};
  }
  return chosen;
}

}  // namespace

// Gathers what the debate menu needs from the workspace into a fresh value on each call. What is
// not known yet, such as the detected agents or the environment, leaves the view's field at its
// default.
sb::SidebarView Workspace::debate_view(const Session& s) const {
  sb::SidebarView view;
  // The plan file is wrapped twice: the outer level or the inner one may be empty, and both cases
  // become "no plan". Only when both are filled is the path copied out.
  const std::optional<std::filesystem::path> plan =
      panel_readings.plan_file && *panel_readings.plan_file ? **panel_readings.plan_file : std::optional<std::filesystem::path>();
  // The readings belong to the session in panel_readings_of, which need not be the one whose menu
  // is open, so both are passed to the check before this session is offered as having a plan.
  if (debate_run::debate_plan(&s, panel_readings_of, plan)) view.plan_session = s.id;
  if (detected) view.installed_agents = detected->kinds;
  if (env) view.claude_dir = env->claude_projects.parent_path();
  view.saved_reviewers = store.state.settings.debate_reviewers;
  // debates_ may be null, so it is tested before its run is looked at.
  view.debate_running = debates_ && debates_->run.has_value();
  return view;
}

// Shape: open and resume; names and model; pin, hide, control; close; the
// local copy's commands; depends on; cloud; switch agent and scripts; delete.
std::optional<sb::SidebarAction> Workspace::session_menu(const Session& s) const {
  // Nothing is applied here: the method is const and the caller gets at most one action. A later
  // entry overwrites an earlier one.
  std::optional<sb::SidebarAction> chosen;
  const std::string& id = s.id;
  const bool local = !s.remote;
  // A session without a status entry counts as neither resumable nor active, which greys both
  // Resume and Close.
  const auto status = statuses.find(id);
  const bool resumable = status != statuses.end() && status->second == Status::Resumable;
  const bool active = status != statuses.end() && status->second == Status::Active;
  const bool chat = main_mode == tarnwick_core::ui_state::MainMode::Chat;
  if (item(tr("Open", "Abrir"), !opening(id))) chosen = sb::SelectSession{id};
  // Resume returns the same action as Open; the two differ only in when they are enabled.
  if (item(tr("Resume", "Reanudar"), resumable)) chosen = sb::SelectSession{id};
  ImGui::Separator();
  if (item(tr("Rename…", "Renombrar…"))) chosen = sb::RenameSession{id};
  if (item(tr("Copy ID", "Copiar ID"))) chosen = sb::CopyText{id};
  // Enabled only while the name is not an automatic one.
  if (item(tr("Regenerate name", "Regenerar el nombre"), !s.name_auto)) chosen = sb::RegenerateName{id};
  if (item(tr("Model and provider…", "Modelo y proveedor…"), s.agent != Agent::Shell && s.agent != Agent::Custom)) {
    chosen = sb::ChangeModel{id};
  }
  ImGui::Separator();
  // The action carries the wanted state, not a toggle: a pinned session sends false. Hide works
  // the same way.
  if (item(s.pinned ? tr("Unpin", "Desfijar") : tr("Pin", "Fijar"))) chosen = sb::SetPinned{id, !s.pinned};
  if (item(s.hidden ? tr("Show", "Mostrar") : tr("Hide", "Ocultar"))) chosen = sb::SetSessionHidden{id, !s.hidden};
  if (item(tr("Computer control…", "Control del computador…"))) chosen = sb::EditControl{id};
  ImGui::Separator();
  if (item(tr("Close session", "Cerrar la sesión"), active)) chosen = sb::CloseSession{id};
  if (item(tr("Force Reload", "Force Reload"), !opening(id) && local)) chosen = sb::ForceReload{id};
  ImGui::Separator();
  // In chat mode everything from the terminal to the grid entries is left out, not greyed.
  if (!chat) {
    const bool forkable = s.agent == Agent::ClaudeCode || s.agent == Agent::Codex || s.agent == Agent::Grok;
    if (item(tr("New terminal", "Nueva terminal"), local)) chosen = sb::OpenTerminal{id};
    if (item(tr("Fork", "Bifurcar"), forkable && local && has_agent_id(s))) chosen = sb::ForkSession{id};
    // Narrower than forkable: a Grok session can be forked, but not saved as a prompt or shared.
    const bool readable = s.agent == Agent::ClaudeCode || s.agent == Agent::Codex;
    if (item(tr("Save as prompt", "Guardar como prompt"), readable && local && has_agent_id(s))) {
      chosen = sb::ExtractPrompts{id};
    }
    if (item(tr("Share…", "Compartir…"), readable && local && has_agent_id(s))) chosen = sb::ShareSession{id};
    // The worktree test comes first, so a session without one has no such entry at all; a remote
    // session with one shows it greyed.
    if (s.worktree && item(tr("Backups…", "Copias de seguridad…"), local)) chosen = sb::ShowBackups{id};
    if (ImGui::BeginMenu(std::string(tr("Depends on…", "Depende de…")).c_str())) {
      if (ImGui::Selectable(std::string(tr("None", "Ninguna")).c_str(), !s.depends_on)) {
        chosen = sb::SetDependsOn{id, std::nullopt};
      }
      sb::Rows others;
      // Only sessions of the same project are offered, and the session itself is left out so it
      // cannot depend on itself.
      for (const Session* o : store.sessions(s.project_id)) {
        if (o->id != id) others.push_back(o);
      }
      for (const Session* o : sb::sorted_by_updated_desc(std::move(others))) {
        // Two sessions may have the same display name; the session id after "###" keeps their
        // entries apart.
        const std::string label = fmt::format("{}###dep-{}", titles::display_name(*o, titles), o->id);
        if (ImGui::Selectable(label.c_str(), s.depends_on == o->id)) chosen = sb::SetDependsOn{id, o->id};
      }
      ImGui::EndMenu();
    }
    // The last argument is true for any session that is not active, including one without a
    // status.
    if (auto started = sb::debate_menu(debate_view(s), s, !active)) chosen = std::move(started);
    if (local) {
      // A local session shows the entry even when it cannot be sent, greyed until it is a Claude
      // Code session with an agent id and a cloud host is set up. A remote one gets the way back
      // instead.
      const bool can_send = s.agent == Agent::ClaudeCode && has_agent_id(s) && !store.state.settings.cloud_hosts.empty();
      if (item(tr("Send to cloud…", "Enviar a la nube…"), can_send)) chosen = sb::SendToCloud{id};
    } else if (item(tr("Bring back to this computer…", "Traer a este computador…"))) {
      chosen = sb::BringBack{id};
    }
    // The grid entries are left out while the grid shows the debate's sessions.
    if (!debate_grid()) {
      ImGui::Separator();
      if (auto picked = grid_menu(s, store.state.grid, maximized)) chosen = std::move(picked);
    }
    ImGui::Separator();
  }
  // While a switch is pending the submenu is disabled and cannot be opened, so no second switch
  // can be picked here.
  if (ImGui::BeginMenu(std::string(tr("Switch agent", "Cambiar de agente")).c_str(), !switch_pending())) {
    // Before detection has finished this stays empty, which tells offered() "not known" as opposed
    // to "none installed". The custom ids below follow the same rule.
    std::optional<std::vector<Agent>> kinds;
    if (detected) kinds = detected->kinds;
    for (Agent kind : tarnwick_core::agent_cli::offered(kinds)) {
      if (kind == Agent::Shell || kind == s.agent) continue;
      if (item(tarnwick_core::agent::agent_label(kind))) chosen = sb::SwitchAgent{id, kind, std::nullopt};
    }
    std::optional<std::vector<std::string>> ids;
    if (detected) ids = detected->custom_ids;
    const auto& agents = store.state.settings.custom_agents;
    for (const auto& choice : tarnwick_core::agent_cli::custom_choices(agents, ids)) {
      // Only the custom agent in use is skipped; a session on one custom agent can still move to
      // another.
      if (s.agent == Agent::Custom && s.custom_agent == choice.id) continue;
      const std::string name = tarnwick_core::agent_cli::session_label(Agent::Custom, choice.id, agents);
      // An unavailable agent is listed but greyed. The choice's id after "###" separates agents
      // that share a name.
      if (ImGui::MenuItem(fmt::format("{}###custom-{}", name, choice.id).c_str(), nullptr, false, choice.available)) {
        chosen = sb::SwitchAgent{id, Agent::Custom, choice.id};
      }
    }
    ImGui::EndMenu();
  }
  // Carries the project's id, not the session's.
  if (item(tr("Scripts…", "Scripts…"))) chosen = sb::ProjectScripts{s.project_id};
  ImGui::Separator();
  if (item(tr("Delete…", "Borrar…"), local)) chosen = sb::DeleteSession{id};
  return chosen;
}

}  // namespace tarnwick::app
