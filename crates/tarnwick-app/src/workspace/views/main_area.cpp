// The main area's views, drawn into the central area's frame: the dispatcher
// by main mode, the area of one session (its pane, the text standing in for
// it, or the empty state) and the grid of sessions with its toolbar and cards,
// whose actions are applied here after drawing.

#include <fmt/format.h>
#include <imgui.h>

#include <tarnwick_app/review/diff_view.hpp>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <variant>

#include <platform/lang.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/titlebar.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/terminal/terminal.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/views/central_view.hpp>
#include <tarnwick_app/workspace/views/grid_view.hpp>
#include <tarnwick_app/workspace/views/notice_card.hpp>
#include <tarnwick_app/workspace/kb_host.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/store/applog.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
using tarnwick_core::ui_state::MainMode;

}  // namespace

// The view of the main mode: the selected session's top bar above the area
// of one session, or the guided chat column in Chat mode; the office has
// its own title bar and no session bar.
void Workspace::show_main() {
  // A debate grid takes over the main area whatever the mode is, so this test comes before the
  // office and session views.
  if (main_mode == MainMode::Grid || debate_grid()) {
    show_grid();
    return;
  }
  if (main_mode == MainMode::Office) {
    show_office();
    return;
  }
  const ImVec2 size = ImGui::GetContentRegionAvail();
  // The strip spans the full width and the zoomed top margin, and `handle` is called right after
  // it while it is still ImGui's last item. The width is held at 1 or more because ImGui asserts
  // on an invisible button of zero size.
  ImGui::SetCursorPos(ImVec2(0, 0));
  ImGui::InvisibleButton("title-strip", ImVec2(std::max(size.x, 1.0f), top_margin_ * zoom_));
  platform::window::titlebar::handle(window());
  const tarnwick_core::model::Session* selected = selected_id ? store.session(*selected_id) : nullptr;
  const std::optional<std::string> kb_project = kb_host::view_project(*this);
  // A knowledge view is embedded when it belongs to the selected session's project; then the
  // session's top bar stays above it. For another project, or with no session selected, the top
  // bar is left out.
  const bool embedded = kb_project && selected && selected->project_id == *kb_project;
  if ((!kb_project || embedded)) {
    if (auto chosen = show_topbar()) handle_topbar(*chosen);
  }
  show_voice_strip();
  show_debate_bar(size.x);
  // The view's project is asked for again because the top bar's action has run since the first
  // call and may have changed it. `embedded` still holds the answer from the start of the frame.
  if (kb_project && kb_host::view_project(*this)) kb_host::show_view(*this, embedded);
  else if (main_mode == MainMode::Chat) show_chat();
  else show_central();
}

// Picks one view for the area and returns as soon as it is drawn. Without a selection that is the
// empty state; with one, the order is plan, document or editor split, diff, then the session's
// pane, so an open plan hides a split and a split hides a diff.
void Workspace::show_central() {
  if (!selected_id) {
    const bool any_project = !store.state.projects.empty();
    // Nothing more happens unless `show_empty` returns true. Its action then depends on the same
    // `any_project` that chose the text: add a project when there is none, else ask for a new
    // session in the first project.
    if (!central_view::show_empty(central_view::empty_state(any_project))) return;
    if (!any_project) {
      if (ask_add_project) ask_add_project();
      else add_project();
      return;
    }
    // The shortcut state supplies both the target project and the block, so the empty state's
    // action is held back under the same condition as the shortcuts.
    const shortcuts::ShortcutState state = shortcut_state();
    if (!state.blocked && state.first_project) ask_new_session(*state.first_project);
    return;
  }
  // A copy, so the id stays valid through the calls below even if one of them changes the
  // selection.
  const std::string id = *selected_id;
  if (show_plan(id)) return;
  if ((doc_viewer && doc_viewer->session_id == id) || (editor && editor->owner() == id)) {
    show_split(id);
    return;
  }
  if (diff_viewer() && diff_viewer()->session_id == id) {
    show_diff(id);
    return;
  }
  show_session(id);
  open_clicked_path(id);
}

bool Workspace::show_notice(std::string_view text) { return notice_card::show(text); }

void Workspace::show_session(const std::string& id, bool focused) {
  // A pane released while out of view is attached again once shown.
  if (released_panes.erase(id) > 0 && !pane_attached(id)) request_open(id);
  const bool attached = pane_attached(id);
  const auto live = statuses.find(id);
  const auto failed = open_errors.find(id);
  // The pane's state is worked out from the project list, attachment, a running open, the last
  // status and a recorded failure. Anything but `Attached` ends in centred text, with the
  // failure's message passed along when there is one.
  const central_view::Pane pane =
      central_view::session_pane(!store.state.projects.empty(), attached, opening(id),
                                 live == statuses.end() ? std::nullopt : std::optional(live->second), failed != open_errors.end());
  if (pane != central_view::Pane::Attached) {
    central_view::centered_text(central_view::pane_text(pane, failed != open_errors.end() ? failed->second : ""),
                                central_view::pane_colour(pane));
    return;
  }
  ImFont* mono = platform::window::fonts::current().mono;
  const float points = float(store.state.settings.terminal_font_size.value_or(13));
  // A font can be drawn only with the atlas of the current ImGui context, so a mono font from
  // another atlas is passed as null. The size is the setting, or 13, times the zoom: 13 at a zoom
  // of 1.5 gives 19.5.
  terminals_->font = {mono && mono->ContainerAtlas == ImGui::GetIO().Fonts ? mono : nullptr, points * zoom_};
  terminal::ShowFrame frame{.modal_open = keyboard_blocked(), .frame_number = std::uint64_t(ImGui::GetFrameCount())};
  // The pane gets the keyboard only if the caller wants it focused and nothing blocks the
  // keyboard, so typing in a dialog does not reach the terminal.
  terminals_->show(id, focused && !keyboard_blocked(), frame);
}

grid_view::GridLayout Workspace::grid_layout() {
  const std::optional<tarnwick_core::grid::Grid> debate = debate_grid();
  return grid_view::layout(store.state, grid_page, maximized, debate ? &*debate : nullptr);
}

void Workspace::save_grid_copy(tarnwick_core::grid::Grid grid) {
  store.state.grid = std::move(grid);
  save_arrangement(SaveKind::Grid);
}

// The grid: toolbar, then the cards of the page (asking the active sessions
// without a pane to open, once while they stay active), then the cards'
// actions in card order and the toolbar's.
void Workspace::show_grid() {
  show_debate_bar(ImGui::GetContentRegionAvail().x);
  // One layout serves the toolbar, the open requests and the cards of this frame. Changes of page,
  // filter or maximized card are applied at the end and show from the next layout on.
  const grid_view::GridLayout layout = grid_layout();
  const auto tool = grid_view::toolbar({.filter = layout.grid.project,
                                        .filters = layout.filters,
                                        .page = grid_page,
                                        .page_count = layout.page_count,
                                        .shown = layout.shown,
                                        .size = layout.grid.size,
                                        .maximized = maximized.has_value(),
                                        .debate = layout.debate},
                                       [] { platform::window::titlebar::handle(window()); });
  grid_view::forget_changed(grid_open_asked, statuses);
  // Once the window closes its panes are gone and nothing more is opened.
  for (const auto& placed : terminals_ ? layout.placements : tarnwick_core::grid::Page{}) {
    const std::string& id = placed.session_id;
    const auto live = statuses.find(id);
    // A recorded open error also skips the session, so a failed open is not repeated from here on
    // each frame.
    if (pane_attached(id) || opening(id) || open_errors.contains(id)) continue;
    if (live == statuses.end() || live->second != Status::Active) continue;
    // `insert` reports true just for an id not yet in the set, which limits the request to one
    // until `forget_changed` drops the id.
    if (grid_open_asked.insert(id).second) request_open(id);
  }
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImRect area(ImVec2(at.x + 8, at.y + 8), ImVec2(at.x + avail.x - 8, at.y + avail.y - 8));
  if (layout.placements.empty()) {
    grid_view::empty();
  }
  std::vector<grid_view::CellAction> actions;
  std::optional<sidebar::SidebarAction> menu_pick;  // a card's session menu, carried out after the cards
  bool animated = false;
  for (const auto& placed : layout.placements) {
    const tarnwick_core::model::Session* s = store.session(placed.session_id);
    const auto project = s ? std::find_if(store.state.projects.begin(), store.state.projects.end(),
                                          [&](const auto& p) { return p.id == s->project_id; })
                           : store.state.projects.end();
    // A placement can outlive its session or project; such a card is skipped and its place stays
    // blank.
    if (!s || project == store.state.projects.end()) continue;
    const std::string id = s->id;
    const auto live = statuses.find(id);
    const auto agent = agent_states.find(id);
    const auto failed = open_errors.find(id);
    // The card gets ready-made values and two callbacks. `draw_pane` owns a copy of the id, while
    // `menu` holds a pointer into the store and a reference to `menu_pick`, so it must not be kept
    // beyond this loop.
    grid_view::CellInputs in{
        .session_id = id,
        .title = fmt::format("{} / {}", project->name, titles::display_name(*s, titles)),
        .branch = s->worktree ? s->worktree->branch : std::string(tr("project root", "raíz del proyecto")),
        .liveness = live == statuses.end() ? std::nullopt : std::optional(live->second),
        .agent = agent == agent_states.end() ? std::nullopt : std::optional(agent->second),
        .selected = selected_id == id,
        .body = central_view::session_pane(true, pane_attached(id), opening(id),
                                           live == statuses.end() ? std::nullopt : std::optional(live->second),
                                           failed != open_errors.end()),
        .failure = failed != open_errors.end() ? failed->second : std::string(),
        .draw_pane = [this, id, selected = selected_id == id] { show_session(id, selected); },
        .menu = [this, s, &menu_pick] {
          // The pick is stored and carried out after the loop, because handling it at once could
          // change the sessions the loop is still reading.
          if (auto picked = session_menu(*s)) menu_pick = std::move(picked);
        },
    };
    const grid_view::CellShown shown = grid_view::cell(grid_view::card_rect(area, layout.grid.size, placed), in);
    animated = animated || shown.animated;
    if (shown.action) actions.push_back(*shown.action);
  }
  // Cards are placed at absolute positions, so the cursor is moved to the far corner and an empty
  // item submitted there; ImGui needs an item after a cursor move to extend the content bounds.
  ImGui::SetCursorScreenPos(area.Max);
  ImGui::Dummy(ImVec2(0, 0));
  // One request covers all animated cards: 150 ms gives between six and seven frames a second
  // without constant redrawing.
  if (animated) request_repaint_after(std::chrono::milliseconds(150));
  if (menu_pick) handle_sidebar(*menu_pick);
  for (const grid_view::CellAction& action : actions) {
    // `Focus` changes just the selected id, while `Select` goes through `select_session`. When
    // several cards report an action in one frame, the last one decides the selection.
    if (const auto* focus = std::get_if<grid_view::Focus>(&action)) selected_id = focus->session_id;
    else select_session(std::get<grid_view::Select>(action).session_id);
  }
  if (!tool) return;
  // The effect is computed from the state as the card actions left it. The grid is saved before
  // the page and the maximized card are updated.
  grid_view::ToolbarEffect effect = grid_view::effect_of(*tool, store.state);
  if (effect.save) save_grid_copy(std::move(*effect.save));
  if (effect.page) grid_page = *effect.page;
  // The maximized card goes back to the grid.
  if (effect.back_to_grid) maximized.reset();
}

}  // namespace tarnwick::app
