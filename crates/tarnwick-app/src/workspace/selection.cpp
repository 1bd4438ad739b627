// Moving the user's focus: selecting a session (with its grid page or the
// single view), the keyboard shortcuts' snapshot and actions, and the
// interface zoom.

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <vector>

#include <platform/lang.hpp>
#include <tarnwick_app/review/diff_view.hpp>
#include <tarnwick_core/model/grid.hpp>
#include <tarnwick_core/settings/settings.hpp>
#include <tarnwick_app/telemetry/telemetry.hpp>
#include <tarnwick_app/workspace/shortcut_state.hpp>
#include <tarnwick_app/debate_run/debate_run.hpp>
#include <tarnwick_app/workspace/kb_host.hpp>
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
    // The page number counts only members that pass this test. In a grid of 2 by 2 with one cell
    // each, members a, b, a deleted x, c and d leave four, so d is on page 0; counting x would
    // push it to page 1.
    if (s && (!grid.project || s->project_id == *grid.project)) members.push_back(&member);
  }
  auto pages = tarnwick_core::grid::pages(members, grid.size.cols, grid.size.rows);
  for (std::size_t index = 0; index < pages.size(); ++index) {
    const auto& page = pages[index];
    if (std::any_of(page.begin(), page.end(), [&](const auto& placed) { return placed.session_id == id; })) {
      return index;
    }
  }
  // A session that is not in the grid has no page; select_session then leaves the grid.
  return std::nullopt;
}

}  // namespace

// The one way to move the focus, used by shortcuts, new terminals and the scheduled window. It
// adjusts the view first and sets selected_id afterwards. The id is not checked against the store
// here, and the chat mode is left as it is.
void Workspace::select_session(const std::string& id) {
  // The session comes into view: the knowledge-base view makes room, as
  // the diff and plan views do.
  kb_host::close_view(*this);
  // Selecting a session outside the debate grid leaves it.
  if (auto debate = debate_grid(); debate && std::none_of(debate->members.begin(), debate->members.end(),
                                                         [&](const auto& m) { return m.session_id == id; })) {
    debates_->run->show_grid = false;
  }
  // A session that is already maximized needs no change of page. Otherwise its page is shown and
  // any other maximized session shrinks back, or, when the saved grid lacks it, the single view
  // takes over.
  if (main_mode == MainMode::Grid && maximized != id) {
    if (auto page = grid_page_of(store, id)) {
      grid_page = *page;
      maximized.reset();
    } else {
      leave_to_single();
    }
  } else if (main_mode == MainMode::Office) {
    leave_to_single();
  }
  changed_sessions.erase(id);
  selected_id = id;
  request_open(id);
}

// May be called from any mode. The sidebar and metrics visibility kept in office_panels is put
// back once and then dropped, so a later call does not undo what the user toggled since.
void Workspace::leave_to_single() {
  peek_open = false;
  if (office_panels) {
    std::tie(sidebar_shown, metrics_shown) = *office_panels;
    office_panels.reset();
  }
  main_mode = MainMode::Single;
}

// The pairs point at objects they do not own, so the list is for immediate use and must not be
// kept across changes to the store.
std::vector<std::pair<const tarnwick_core::model::Project*, const tarnwick_core::model::Session*>>
Workspace::visible_sessions() const {
  const sidebar::Index& index = sidebar_index_.get(store);
  std::vector<std::pair<const tarnwick_core::model::Project*, const tarnwick_core::model::Session*>> shown;
  // The sidebar's order: the shown projects, each with its groups (the top
  // session, then the terminals under it).
  for (const tarnwick_core::model::Project* project : index.shown) {
    for (const sidebar::SessionGroup& group : index.of(*project).groups) {
      shown.emplace_back(project, group.session);
      for (const auto* terminal : group.terminals) shown.emplace_back(project, terminal);
    }
  }
  return shown;
}

// Terminals count as entries of their own: a session s1 with terminals t1 and t2 gives s1, t1, t2.
std::vector<std::string> Workspace::visible_session_ids() const {
  std::vector<std::string> ids;
  for (const auto& [project, s] : visible_sessions()) ids.push_back(s->id);
  return ids;
}

// Gives nothing when the session is unknown, and also when its project is not in the store.
std::optional<std::string> Workspace::session_title(const std::string& id) const {
  const tarnwick_core::model::Session* s = store.session(id);
  if (!s) return std::nullopt;
  for (const auto& project : store.state.projects) {
    if (project.id == s->project_id) return fmt::format("{} \u00b7 {}", project.name, titles::display_name(*s, titles));
  }
  return std::nullopt;
}

// A selected id may outlive its session, so the session is looked up and its absence counts as no
// selection.
std::optional<menu::SelectedSession> Workspace::selected_session() const {
  const tarnwick_core::model::Session* s = selected_id ? store.session(*selected_id) : nullptr;
  if (!s) return std::nullopt;
  return menu::SelectedSession{.remote = s->remote.has_value()};
}

shortcuts::ShortcutState Workspace::shortcut_state() const { return shortcut_state_with(*this, visible_session_ids()); }

// Takes the visible ids from the caller, so one that already has the list does not need it built
// again.
shortcuts::ShortcutState shortcut_state_with(const Workspace& ws, std::vector<std::string> visible) {
  shortcuts::ShortcutState state;
  // The selected id and project are filled in only when the session still exists.
  if (const tarnwick_core::model::Session* s = ws.selected_id ? ws.store.session(*ws.selected_id) : nullptr) {
    state.selected = s->id;
    state.selected_project = s->project_id;
  }
  // The first project in stored order that is not hidden; when all are hidden the field keeps its
  // default.
  for (const auto& project : ws.store.state.projects) {
    if (project.hidden) continue;
    state.first_project = project.id;
    break;
  }
  state.visible = std::move(visible);
  state.blocked = ws.keyboard_blocked();
  state.no_single_view = ws.main_mode != MainMode::Single;
  state.voice_ready = ws.voice_enabled();
  return state;
}

// Some actions are carried out here at once. Others only leave a request in app_command_request,
// which holds one command, so a later request replaces one not yet taken.
void Workspace::run_shortcut_action(const shortcuts::ShortcutAction& action) {
  using V = shortcuts::ShortcutAction::Variant;
  switch (action.variant) {
    case V::NewSession: ask_new_session(action.id); break;
    case V::ToggleSidebar: sidebar_shown = !sidebar_shown; break;
    case V::ToggleMetrics:
      if (main_mode != MainMode::Chat) {
        metrics_shown = !metrics_shown;
        // Only showing the panel is counted, not hiding it.
        if (metrics_shown) telemetry().count(telemetry::Count::of(telemetry::Feature::MetricsPanel));
      }
      break;
    case V::ToggleGrid: {
      // Must be read before leave_to_single, which sets the mode to Single and would make every
      // toggle look like it came from elsewhere. Leaving a debate grid counts as leaving a grid
      // and so ends in the single view, while from the office the panels are restored and the grid
      // opens.
      const bool was_grid = leave_debate_grid() || main_mode == MainMode::Grid;
      leave_to_single();
      main_mode = was_grid ? MainMode::Single : MainMode::Grid;
      break;
    }
    case V::Detach: detach(action.id); break;
    case V::Select: select_session(action.id); break;
    case V::NewTerminal:
      // The chat column has no terminals.
      if (main_mode != MainMode::Chat) derive_session(action.id, false);
      break;
    case V::TokenUsage: app_command_request = menu::AppCommand::ShowUsage; break;
    case V::Review: app_command_request = menu::AppCommand::ShowReview; break;
    case V::Dictation: app_command_request = menu::AppCommand::Dictation; break;
    case V::ReadReply: app_command_request = menu::AppCommand::ReadReply; break;
    case V::Palette: app_command_request = menu::AppCommand::ShowPalette; break;
    // Works as a toggle for the session: its open document closes. Otherwise the last document
    // comes back, but only if it belongs to this session and the session is selected.
    case V::Document:
      if (doc_viewer && doc_viewer->session_id == action.id) doc_viewer.reset();
      else if (last_doc && last_doc->first == action.id && selected_id == action.id) open_doc(last_doc->second);
      break;
    case V::TerminalOrDiff:
      if (diff_viewer() && diff_viewer()->session_id == action.id) close_diff();
      else open_diff(action.id);
      break;
  }
}

// A step in gives 60 to 200, a step out 50 to 190, and any other step the default of Settings. In
// from 195 is first limited to 190 and gives 200; out from 55 would give 45 and is raised to 50.
// In at 200 yields 200 again and ends without a write.
void Workspace::zoom(ZoomStep step) {
  const int z = store.state.settings.zoom_percent;
  int next = tarnwick_core::settings::Settings{}.zoom_percent;
  if (step == ZoomStep::In) next = std::min(std::max(z, 50), 190) + 10;
  if (step == ZoomStep::Out) next = std::max(std::min(std::max(z, 50), 200) - 10, 50);
  if (next == z) return;
  store.state.settings.zoom_percent = std::uint16_t(next);
  // The new value is applied only after it was written. On failure the old one is put back, so the
  // setting and the scale on screen stay in step.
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
  // The factor is kept even without an ImGui context; only the font scale needs one.
  if (ImGui::GetCurrentContext() != nullptr) ImGui::GetIO().FontGlobalScale = zoom_;
}

}  // namespace tarnwick::app
