// Moving the user's focus: selecting a session (with its grid page or the
// single view), the keyboard shortcuts' snapshot and actions, and the
// interface zoom.

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <vector>

#include <platform/lang.hpp>
#include <tarnwick_core/model/grid.hpp>
#include <tarnwick_core/settings/settings.hpp>
#include <tarnwick_app/workspace/shortcut_state.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
using tarnwick_core::ui_state::MainMode;

// The index of the first page of the saved grid that holds the session; the
// grid lists the members whose session exists and, for a project's grid,
// belongs to that project.
std::optional<std::size_t> grid_page_of(const tarnwick_core::store::Store& store, const std::string& id) {
  const tarnwick_core::grid::Grid& grid = store.state.grid;
  std::vector<const tarnwick_core::grid::GridMember*> members;
  for (const auto& member : grid.members) {
    const tarnwick_core::model::Session* s = store.session(member.session_id);
    if (s && (!grid.project || s->project_id == *grid.project)) members.push_back(&member);
  }
  auto pages = tarnwick_core::grid::pages(members, grid.size.cols, grid.size.rows);
  for (std::size_t index = 0; index < pages.size(); ++index) {
    const auto& page = pages[index];
    if (std::any_of(page.begin(), page.end(), [&](const auto& placed) { return placed.session_id == id; })) {
      return index;
    }
  }
  return std::nullopt;
}

}  // namespace

void Workspace::select_session(const std::string& id) {
  if (view.main_mode == MainMode::Grid && view.maximized != id) {
    if (auto page = grid_page_of(store, id)) {
      view.grid_page = *page;
      view.maximized.reset();
    } else {
      leave_to_single();
    }
  } else if (view.main_mode == MainMode::Office) {
    leave_to_single();
  }
  view.changed_sessions.erase(id);
  selected_id = id;
  request_open(id);
}

void Workspace::leave_to_single() {
  view.peek_open = false;
  if (view.office_panels) {
    std::tie(view.sidebar_shown, metrics.shown) = *view.office_panels;
    view.office_panels.reset();
  }
  view.main_mode = MainMode::Single;
}

std::vector<std::pair<const tarnwick_core::model::Project*, const tarnwick_core::model::Session*>>
Workspace::visible_sessions() const {
  const sidebar::Index& index = sidebar_.index.get(store);
  std::vector<std::pair<const tarnwick_core::model::Project*, const tarnwick_core::model::Session*>> shown;
  for (const auto& project : store.state.projects) {
    if (project.hidden) continue;
    for (const auto* s : index.of(project).visible) shown.emplace_back(&project, s);
  }
  return shown;
}

std::vector<std::string> Workspace::visible_session_ids() const {
  std::vector<std::string> ids;
  for (const auto& [project, s] : visible_sessions()) ids.push_back(s->id);
  return ids;
}

std::optional<menu::SelectedSession> Workspace::selected_session() const {
  const tarnwick_core::model::Session* s = selected_id ? store.session(*selected_id) : nullptr;
  if (!s) return std::nullopt;
  return menu::SelectedSession{.remote = s->remote.has_value()};
}

shortcuts::ShortcutState Workspace::shortcut_state() const { return shortcut_state_with(*this, visible_session_ids()); }

shortcuts::ShortcutState shortcut_state_with(const Workspace& ws, std::vector<std::string> visible) {
  shortcuts::ShortcutState state;
  if (const tarnwick_core::model::Session* s = ws.selected_id ? ws.store.session(*ws.selected_id) : nullptr) {
    state.selected = s->id;
    state.selected_project = s->project_id;
  }
  for (const auto& project : ws.store.state.projects) {
    if (project.hidden) continue;
    state.first_project = project.id;
    break;
  }
  state.visible = std::move(visible);
  state.blocked = ws.keyboard_blocked();
  state.no_single_view = ws.view.main_mode != MainMode::Single;
  state.voice_ready = ws.voice_enabled();
  return state;
}

void Workspace::run_shortcut_action(const shortcuts::ShortcutAction& action) {
  using V = shortcuts::ShortcutAction::Variant;
  switch (action.variant) {
    case V::NewSession: ask_new_session(action.id); break;
    case V::ToggleSidebar: view.sidebar_shown = !view.sidebar_shown; break;
    case V::ToggleMetrics:
      if (view.main_mode != MainMode::Chat) metrics.shown = !metrics.shown;
      break;
    case V::ToggleGrid: {
      const bool was_grid = view.main_mode == MainMode::Grid;
      leave_to_single();
      view.main_mode = was_grid ? MainMode::Single : MainMode::Grid;
      break;
    }
    case V::Detach: detach(action.id); break;
    case V::Select: select_session(action.id); break;
    case V::NewTerminal: derive_session(action.id, false); break;
    case V::TokenUsage: app_command_request = menu::AppCommand::ShowUsage; break;
    case V::Review: app_command_request = menu::AppCommand::ShowReview; break;
    case V::Palette: app_command_request = menu::AppCommand::ShowPalette; break;
    default: break;  // the session views come with their subsystems
  }
}

void Workspace::zoom(ZoomStep step) {
  const int z = store.state.settings.zoom_percent;
  int next = tarnwick_core::settings::Settings{}.zoom_percent;
  if (step == ZoomStep::In) next = std::min(std::max(z, 50), 190) + 10;
  if (step == ZoomStep::Out) next = std::max(std::min(std::max(z, 50), 200) - 10, 50);
  if (next == z) return;
  store.state.settings.zoom_percent = std::uint16_t(next);
  if (auto written = store.write_state(false); !written) {
    store.state.settings.zoom_percent = std::uint16_t(z);
    report(fmt::format(fmt::runtime(tr("Could not save the zoom: {}", "No se pudo guardar el zoom: {}")),
                       written.error().text()));
    return;
  }
  apply_zoom(next);
}

void Workspace::apply_zoom(int percent) {
  zoom_ = zoom_from_percent(percent);
  if (ImGui::GetCurrentContext() != nullptr) ImGui::GetIO().FontGlobalScale = zoom_;
}

}  // namespace tarnwick::app
