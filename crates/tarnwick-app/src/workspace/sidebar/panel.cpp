// The sidebar panel: the title strip, then a card holding the brand row,
// the navigation buttons, the scrolling list of projects (each shown
// project with its header and its sessions in sidebar order, terminals
// under their agent session, hidden sessions behind a fold; then the hidden
// projects behind a fold) and the foot. The action chosen in a frame is
// applied once the panel is drawn.

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include <platform/lang.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/motion.hpp>
#include <platform/window/popups.hpp>
#include <platform/window/shape.hpp>
#include <platform/window/titlebar.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/sidebar/chrome.hpp>
#include <tarnwick_app/workspace/sidebar/cloud.hpp>
#include <tarnwick_app/workspace/sidebar/header.hpp>
#include <tarnwick_app/workspace/sidebar/order.hpp>
#include <tarnwick_app/workspace/sidebar/project_icons.hpp>
#include <tarnwick_app/workspace/kb_host.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
using tarnwick_core::model::Project;
using tarnwick_core::model::Session;
namespace sb = sidebar;

// The colour submenu: "Automatic", then the eight palette colours in
// their own display colours; the choice of this frame, if any.
std::optional<sb::SidebarAction> color_menu(const Project& project) {
  const std::optional<sb::ProjectColor>& current = project.color;
  static constexpr std::pair<const char*, const char*> NAMES[] = {
      {"Blue", "Azul"}, {"Emerald", "Esmeralda"}, {"Amber", "Ámbar"}, {"Red", "Rojo"},
      {"Violet", "Violeta"}, {"Pink", "Rosa"}, {"Cyan", "Cian"}, {"Lime", "Lima"}};
  std::optional<sb::SidebarAction> chosen;
  if (ImGui::Selectable(fmt::format("{}###automatic", tr("Automatic", "Automático")).c_str(), !current)) {
    chosen = sb::SetProjectColor{project.id, std::nullopt};
  }
  const bool mono = theme::current_theme() == theme::UiTheme::Mono;
  for (std::size_t i = 0; i < std::size(NAMES); ++i) {
    const auto color = sb::ProjectColor(i);
    ImGui::PushStyleColor(ImGuiCol_Text, sb::display_color(color, mono).vec4());
    if (ImGui::Selectable(fmt::format("{}###color{}", tr(NAMES[i].first, NAMES[i].second), i).c_str(), current == color)) {
      chosen = sb::SetProjectColor{project.id, color};
    }
    ImGui::PopStyleColor();
  }
  return chosen;
}

// The project's context menu (a secondary click on its header); the entry
// chosen in this frame. "Remove project" waits until the project has no
// session records at all.
std::optional<sb::SidebarAction> project_menu(const Project& project, std::size_t records) {
  std::optional<sb::SidebarAction> chosen;
  if (!sb::popup_open("project-menu")) return chosen;
  platform::window::popups::fit_height();
  if (!ImGui::BeginPopup("project-menu")) return chosen;
  auto item = [](std::string_view en, std::string_view es) { return ImGui::MenuItem(std::string(tr(en, es)).c_str()); };
  if (item("Resume conversation…", "Reanudar conversación…")) chosen = sb::ResumeConversation{project.id};
  if (item("Change icon…", "Cambiar icono…")) chosen = sb::PickProjectIcon{project.id};
  if (project.icon && item("Use automatic icon", "Usar icono automático")) chosen = sb::SetProjectIcon{project.id, std::nullopt};
  if (ImGui::BeginMenu("Color")) {
    if (auto color = color_menu(project)) chosen = std::move(color);
    ImGui::EndMenu();
  }
  if (item("Scripts…", "Scripts…")) chosen = sb::ProjectScripts{project.id};
  if (item("Interrupt the agents…", "Interrumpir los agentes…")) chosen = sb::InterruptProject{project.id};
  if (project.hidden ? item("Show project", "Mostrar proyecto") : item("Hide project", "Ocultar proyecto")) {
    chosen = sb::SetProjectHidden{project.id, !project.hidden};
  }
  if (ImGui::MenuItem(std::string(tr("Remove project", "Quitar proyecto")).c_str(), nullptr, false, records == 0)) {
    chosen = sb::RemoveProject{project.id};
  }
  if (records > 0 && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::SetTooltip("%s", tr("Close or delete its sessions first", "Cierra o borra sus sesiones primero").data());
  }
  ImGui::EndPopup();
  return chosen;
}

// Escape pressed in this frame: a drag under way is dropped.
bool escape_pressed() { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false); }

// The horizontal line where a dragged block would land.
void insertion_line(float y) {
  const float left = ImGui::GetWindowPos().x + 16;
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowWidth() - 12;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(left, y), ImVec2(right, y), theme::current().accent.u32(), 2);
}

}  // namespace

// Inside the left panel's child window. Shape: the title strip, the card's
// frame, the card (brand row, buttons, list, foot), then the chosen action
// applied.
void Workspace::draw_sidebar(float width, float height) {
  const theme::ThemeColors& c = theme::current();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImVec2 min = ImGui::GetWindowPos();
  ImVec2 max(min.x + width, min.y + height);
  // An icon picked since the last frame is stored first.
  if (auto icon = poll_icon_pick()) handle_sidebar(*icon);
  // The top strip acts as the window's title bar; so does the brand row.
  ImGui::SetCursorPos(ImVec2(0, 0));
  ImGui::InvisibleButton("title-strip", ImVec2(width, top_margin_ * zoom_));
  platform::window::titlebar::handle(window());
  const ImVec2 card_min(min.x + 8, min.y + top_margin_ * zoom_);
  const ImVec2 card_max(max.x - 8, max.y - 8);
  if (card_max.x - card_min.x < 16 || card_max.y - card_min.y < 16) return;
  platform::window::shape::rect(draw, card_min, card_max, c.border.u32(), 10);
  theme::glass_pane(draw, "sidebar", card_min, card_max);
  ImGui::SetCursorScreenPos(ImVec2(card_min.x + 8, card_min.y + 8));
  ImGui::BeginChild("sidebar-card", ImVec2(card_max.x - card_min.x - 16, card_max.y - card_min.y - 16), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
  std::optional<sb::SidebarAction> chosen = draw_card();
  ImGui::EndChild();
  if (chosen) handle_sidebar(*chosen);
}

// The card: brand row, navigation buttons, the list of projects (or the
// empty state) and the foot. The first action wins: a button, the foot's
// update button, then the list's.
std::optional<sb::SidebarAction> Workspace::draw_card() {
  const ImVec2 brand_at = ImGui::GetCursorPos();
  const float logo = 22 * zoom_;
  ImGui::InvisibleButton("brand-row", ImVec2(std::max(ImGui::GetContentRegionAvail().x, 1.0f), std::max(ImGui::GetFrameHeight(), logo)));
  platform::window::titlebar::handle(window());
  ImGui::SetCursorPos(brand_at);
  sb::brand(logo);
  ImGui::Dummy(ImVec2(1, 8));
  std::optional<sb::SidebarAction> chosen;
  // With the file explorer on: the Sessions/Files strip; the Files tab shows
  // the explorer in place of the buttons and the list.
  const bool files = files_tab_enabled() && left_tab == tarnwick_core::ui_state::LeftTab::Files;
  if (files_tab_enabled()) {
    using tarnwick_core::ui_state::LeftTab;
    const std::string sessions = std::string(tr("Sessions", "Sesiones")), files_label = std::string(tr("Files", "Archivos"));
    const std::pair<int, std::string_view> tabs[] = {{int(LeftTab::Sessions), sessions}, {int(LeftTab::Files), files_label}};
    int current = int(files ? LeftTab::Files : LeftTab::Sessions);
    platform::window::motion::TabColors colors{theme::current().on_accent.vec4(), theme::current().accent.u32()};
    if (platform::window::motion::tab_strip("left-tabs", tabs, current, colors)) chosen = sb::SetLeftTab{LeftTab(current)};
    ImGui::Dummy(ImVec2(1, 4));
  }
  if (!files) {
    auto nav = sb::nav_buttons(store.state.settings.app_mode);
    if (!chosen) chosen = std::move(nav);
    ImGui::Dummy(ImVec2(1, 8));
  }
  if (!active_count_ || active_count_->first != table_changes) {
    active_count_.emplace(table_changes, std::size_t(std::count_if(statuses.begin(), statuses.end(), [](const auto& entry) {
                            return entry.second == Status::Active;
                          })));
  }
  const std::size_t active = active_count_->second;
  const float width = ImGui::GetContentRegionAvail().x;
  const float list_height = std::max(ImGui::GetContentRegionAvail().y - sb::foot_height(status_problem, update_version.has_value(), width), 1.0f);
  std::optional<sb::SidebarAction> listed;
  if (files) {
    ImGui::BeginChild("sidebar-files", ImVec2(0, list_height), false, ImGuiWindowFlags_NoBackground);
    draw_files_tab();
    ImGui::EndChild();
  } else if (store.state.projects.empty()) {
    ImGui::BeginChild("empty", ImVec2(0, list_height), false, ImGuiWindowFlags_NoBackground);
    ImGui::PushStyleColor(ImGuiCol_Text, theme::current().text_muted.vec4());
    ImGui::TextWrapped("%s", tr("Add a project with «Add project». It must be a folder with git.",
                                "Añade un proyecto con «Añadir proyecto». Debe ser una carpeta con git.")
                                 .data());
    ImGui::PopStyleColor();
    listed = draw_cloud();
    ImGui::EndChild();
  } else {
    ImGui::BeginChild("projects", ImVec2(0, list_height), false, ImGuiWindowFlags_NoBackground);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 2));
    listed = draw_list();
    auto cloud = draw_cloud();
    if (!listed) listed = std::move(cloud);
    ImGui::PopStyleVar();
    ImGui::EndChild();
  }
  auto update = sb::foot(status_problem, update_version, active);
  if (!chosen) chosen = std::move(update);
  if (!chosen) chosen = std::move(listed);
  return chosen;
}

// The list: each shown project, the drop of a dragged one, the hidden
// projects' fold (its blocks revealed by the fold's spring).
std::optional<sb::SidebarAction> Workspace::draw_list() {
  std::optional<sb::SidebarAction> chosen;
  auto take = [&](std::optional<sb::SidebarAction> picked) {
    if (picked) chosen = std::move(picked);
  };
  const sb::Index& index = sidebar_index_.get(store);
  const std::vector<const Project*>& shown = index.shown;
  const std::vector<const Project*>& hidden = index.hidden;
  std::vector<std::pair<float, float>> spans;  // each shown block's top and bottom, in screen points
  spans.reserve(shown.size());
  take(draw_blocks(shown, index, shown_heights_, &spans));
  std::optional<sb::SidebarAction> dropped = project_drop(shown, spans);
  if (!hidden.empty()) {
    if (!shown.empty()) sb::project_separator();
    const std::string fold = fmt::format(fmt::runtime(tr("Hidden projects ({})", "Proyectos ocultos ({})")), hidden.size());
    if (const sb::Fold folded = sb::fold_header("hidden-projects", fold); folded.open || folded.t > 0) {
      const sb::Reveal reveal = sb::begin_reveal("hidden-projects-height", folded.t);
      ImGui::Dummy(ImVec2(1, 6));
      take(draw_blocks(hidden, index, hidden_heights_, nullptr));
      sb::end_reveal(reveal);
    }
  }
  if (dropped) return dropped;
  return chosen;
}

// The cloud machines below the projects, from what the workers and the
// cloud job last said; a second later again while a time-ago text shows.
std::optional<sb::SidebarAction> Workspace::draw_cloud() {
  sb::CloudView view{.selected = selected_id,
                     .statuses = statuses,
                     .notes = cloud_errors,
                     .checks = cloud_checks,
                     .host_checks = host_checks,
                     .titles = titles,
                     .now = clock ? clock() : std::chrono::steady_clock::now()};
  if (cloud_job) view.transfer = sb::CloudTransfer{cloud_job->session_id, cloud_job->send_host, cloud_job->label};
  if (sb::shows_ago(store, view)) request_repaint_after(std::chrono::seconds(1));
  return sb::cloud_section(store, view);
}

// Only the blocks in view are laid out: a run of blocks out of view whose
// heights are known from earlier frames is stepped over with one spacer of
// their height, so a long list costs the frame the blocks it shows and one
// addition per other block. The block of a session being dragged is always
// drawn. `spans` gets every block's top and bottom (below its separator).
std::optional<sb::SidebarAction> Workspace::draw_blocks(const std::vector<const Project*>& projects, const sb::Index& index,
                                                        sb::BlockHeights& heights,
                                                        std::vector<std::pair<float, float>>* spans) {
  std::optional<sb::SidebarAction> chosen;
  const std::vector<float>& known = heights.aligned(projects, sidebar_index_.builds());
  const ImRect clip = ImGui::GetCurrentWindow()->ClipRect;
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  float skipped = 0;  // the blocks stepped over since the last one laid out
  float cursor = ImGui::GetCursorScreenPos().y;  // where the last block laid out ended
  auto step_over = [&] {
    if (skipped > 0) ImGui::Dummy(ImVec2(1, skipped - spacing));
    skipped = 0;
  };
  for (std::size_t i = 0; i < projects.size(); ++i) {
    const Project& project = *projects[i];
    const float lead = i == 0 ? 0 : heights.separator;
    const bool measured = known[i] > 0 && (i == 0 || heights.separator > 0);
    const float at = cursor + skipped;
    const bool dragging_here = session_drag_ && session_drag_->first == project.id;
    if (measured && !dragging_here && !sb::block_in_view(lead + known[i], at, clip.Min.y, clip.Max.y)) {
      if (spans) spans->emplace_back(at + lead, at + lead + known[i]);
      skipped += lead + known[i];
      continue;
    }
    // A block never drawn that starts below the view takes the height of
    // the last one of its shape drawn, until it comes into view: the first
    // frame of a long list lays out only what it shows.
    if (!measured && !dragging_here && i > 0 && heights.separator > 0 && at >= clip.Max.y) {
      ImGui::PushOverrideID(ImGui::GetID(project.id.c_str()));
      const bool open = sb::fold_open();
      ImGui::PopID();
      if (const float guess = heights.estimate(sb::shape_of(index.of(project), open)); guess > 0) {
        if (spans) spans->emplace_back(at + lead, at + lead + guess);
        skipped += lead + guess;
        continue;
      }
    }
    step_over();
    if (i > 0) {
      const float before = ImGui::GetCursorScreenPos().y;
      sb::project_separator();
      heights.separator = ImGui::GetCursorScreenPos().y - before;
    }
    const float top = ImGui::GetCursorScreenPos().y;
    if (auto picked = draw_project(project, index)) chosen = std::move(picked);
    const float bottom = ImGui::GetCursorScreenPos().y;
    ImGui::PushOverrideID(ImGui::GetID(project.id.c_str()));
    const bool open = sb::fold_open();
    ImGui::PopID();
    heights.measured(project, i, bottom - top, sb::shape_of(index.of(project), open));
    if (spans) spans->emplace_back(top, bottom);
    cursor = bottom;
  }
  step_over();
  return chosen;
}

// A block out of sight whose height is known from a frame that drew it only
// keeps its place (unless one of its sessions is being dragged), so a long
// list costs the frame only the blocks it shows.
std::optional<sb::SidebarAction> Workspace::draw_project(const Project& project, const sb::Index& index) {
  std::optional<sb::SidebarAction> chosen;
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID height_key = ImGui::GetID(project.id.c_str());
  const float known_height = storage->GetFloat(height_key, 0);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const bool dragging_here = session_drag_ && session_drag_->first == project.id;
  if (known_height > 0 && !dragging_here && !ImGui::IsRectVisible(top, ImVec2(top.x + 1, top.y + known_height))) {
    ImGui::Dummy(ImVec2(1, known_height - ImGui::GetStyle().ItemSpacing.y));
    return chosen;
  }
  ImGui::PushOverrideID(height_key);  // the block's scope: its id, hashed once above
  ImGui::SetCursorPosX(8);
  const sb::ProjectRows& rows = index.of(project);
  const bool was_open = sb::fold_open();
  bool open = was_open;
  const auto icon = project_icons.find(project.id);
  const kb_worker::KbStatus* kb_status = knowledge_base() && !chat_mode() ? kb_host::status_of(*this, project.id) : nullptr;
  const sb::HeaderInput in{.project = &project,
                           .icon = icon == project_icons.end() ? std::nullopt : icon->second,
                           .color = index.color_of(project),
                           .groups = rows.groups.size(),
                           .terminal_target = terminal_target(rows),
                           .knowledge_base = knowledge_base(),
                           .chat_mode = chat_mode(),
                           .kb = kb_status ? sb::kb_badge(*kb_status) : std::nullopt};
  const sb::HeaderResult header = sb::project_header(in, open);
  if (open != was_open) sb::set_fold_open(open);
  if (header.drag_started && !project.hidden) project_drag_ = project.id;
  if (header.action) chosen = header.action;
  if (auto picked = project_menu(project, rows.records)) chosen = std::move(picked);
  if (open || header.fold > 0) {
    if (auto picked = draw_project_rows(project, rows, header.fold)) chosen = std::move(picked);
    if (rows.records > 0) sb::rail(header.min.x, header.max.y, ImGui::GetCursorScreenPos().y - 2, in.color);
  }
  ImGui::PopID();
  storage->SetFloat(height_key, ImGui::GetCursorScreenPos().y - top.y);
  return chosen;
}

// The selected session when it is one of the project's rows.
std::optional<std::string> Workspace::terminal_target(const sb::ProjectRows& rows) const {
  if (!selected_id) return std::nullopt;
  auto is_selected = [&](const Session* s) { return s->id == *selected_id; };
  for (const sb::SessionGroup& g : rows.groups) {
    if (is_selected(g.session) || std::any_of(g.terminals.begin(), g.terminals.end(), is_selected)) return selected_id;
  }
  if (std::any_of(rows.hidden.begin(), rows.hidden.end(), is_selected)) return selected_id;
  return std::nullopt;
}

// The block's sessions, revealed from the top and faded in while the fold
// animates (`fold` below 1): clipped to the height measured in an earlier
// frame times `fold`, and taking that much room. The hidden sessions under
// their fold are revealed the same way. Once a group starts below the view,
// the rest of the rows takes the room it took when last drawn whole, in one
// step, as long as nothing they are laid out from changed since (the rows,
// the zoom and font, a fold at rest): a block of 500 sessions costs the
// frame the rows it shows.
std::optional<sb::SidebarAction> Workspace::draw_project_rows(const Project& project, const sb::ProjectRows& rows,
                                                              float fold) {
  std::optional<sb::SidebarAction> chosen;
  const sb::Reveal reveal = sb::begin_reveal("rows-height", fold);
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID laid_key = ImGui::GetID("rows-laid-out");
  struct Layout {
    std::uint64_t build;
    float zoom, font;
  } const layout{sidebar_index_.builds(), zoom_, ImGui::GetFontSize()};
  const int laid_out = int(ImHashData(&layout, sizeof layout) | 1);
  const bool dragging_here = session_drag_ && session_drag_->first == project.id;  // the drop needs every group's place
  const bool tail_known = !dragging_here && fold >= 1 && reveal.measured > 0 && storage->GetInt(laid_key, 0) == laid_out;
  const float view_bottom = ImGui::GetCurrentWindow()->ClipRect.Max.y;
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  auto step_over_tail = [&] {
    const float at = ImGui::GetCursorScreenPos().y;
    const float rest = reveal.top.y + reveal.measured - at;
    if (!tail_known || at < view_bottom || rest <= spacing) return false;
    ImGui::Dummy(ImVec2(1, rest - spacing));
    return true;
  };
  std::vector<std::pair<float, float>> spans;  // each group's top and bottom, in screen points
  for (const sb::SessionGroup& g : rows.groups) {
    if (step_over_tail()) {
      sb::end_reveal(reveal);
      return chosen;
    }
    const float group_top = ImGui::GetCursorScreenPos().y;
    if (auto picked = draw_session_row(*g.session, true)) chosen = std::move(picked);
    for (const Session* t : g.terminals) {
      if (auto picked = draw_session_row(*t, false)) chosen = std::move(picked);
    }
    spans.emplace_back(group_top, ImGui::GetCursorScreenPos().y);
  }
  if (auto dropped = session_drop(project, rows.groups, spans)) chosen = std::move(dropped);
  bool at_rest = fold >= 1;  // whether the height measured now is one the rows keep
  if (!rows.hidden.empty()) {
    if (step_over_tail()) {
      sb::end_reveal(reveal);
      return chosen;
    }
    ImGui::SetCursorPosX(16);
    const std::string fold_label = fmt::format("{} ({})", tr("Hidden", "Ocultas"), rows.hidden.size());
    const sb::Fold folded = sb::fold_header("hidden-sessions", fold_label);
    at_rest = at_rest && (folded.t <= 0 || folded.t >= 1);
    if (folded.open || folded.t > 0) {
      const sb::Reveal reveal = sb::begin_reveal("hidden-sessions-height", folded.t);
      for (const Session* s : rows.hidden) {
        if (auto picked = draw_session_row(*s, false)) chosen = std::move(picked);
      }
      sb::end_reveal(reveal);
    }
  }
  // Drawn whole: what a later frame may step over is this frame's height.
  storage->SetInt(laid_key, at_rest ? laid_out : 0);
  sb::end_reveal(reveal);
  return chosen;
}

// Shape: the dragged group, the slot under the pointer kept among sessions
// of the same pinned state, then on release the new order, while held the
// drop line, else (the drag broken off) nothing.
std::optional<sb::SidebarAction> Workspace::session_drop(const Project& project, const std::vector<sb::SessionGroup>& groups,
                                                         const std::vector<std::pair<float, float>>& spans) {
  if (!session_drag_ || session_drag_->first != project.id) return std::nullopt;
  std::optional<std::size_t> dragged;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (groups[i].session->id == session_drag_->second) dragged = i;
  }
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  if (!dragged || !ImGui::IsMousePosValid(&mouse) || escape_pressed()) {
    session_drag_.reset();
    return std::nullopt;
  }
  const std::size_t target = sb::drop_target(groups, *dragged, sb::drop_slot(spans, mouse.y));
  if (ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
    session_drag_.reset();
    if (auto order = sb::dropped_order(groups, *dragged, target)) return sb::SaveSessionOrder{project.id, std::move(*order)};
    return std::nullopt;
  }
  if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
    session_drag_.reset();
    return std::nullopt;
  }
  ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
  insertion_line(target == 0 ? spans.front().first - 1 : spans[target - 1].second + 1);
  return std::nullopt;
}

// Shape: the dragged shown project (else the drag ends), Escape cancels;
// on release the move, while held the cursor, the scrolling near an edge
// and the insertion line; a drag the list did not see end is dropped.
std::optional<sb::SidebarAction> Workspace::project_drop(const std::vector<const Project*>& shown,
                                                         const std::vector<std::pair<float, float>>& spans) {
  if (!project_drag_) return std::nullopt;
  const auto found = std::find_if(shown.begin(), shown.end(), [&](const Project* p) { return p->id == *project_drag_; });
  if (found == shown.end() || escape_pressed()) {
    project_drag_.reset();
    return std::nullopt;
  }
  const std::size_t dragged = std::size_t(found - shown.begin());
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const bool released = ImGui::IsMouseReleased(ImGuiMouseButton_Left);
  if (!ImGui::IsMousePosValid(&mouse)) {
    if (released || !ImGui::IsAnyMouseDown()) project_drag_.reset();
    return std::nullopt;
  }
  const std::size_t slot = sb::drop_slot(spans, mouse.y);
  const std::optional<std::size_t> to = sb::project_move_target(shown, store.state.projects, dragged, slot);
  if (released) {
    const std::string id = *std::exchange(project_drag_, std::nullopt);
    if (to) return sb::MoveProject{id, *to};
    return std::nullopt;
  }
  if (!ImGui::IsAnyMouseDown()) {
    project_drag_.reset();
    return std::nullopt;
  }
  ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
  const ImRect clip(ImGui::GetWindowPos(), ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowWidth(),
                                                  ImGui::GetWindowPos().y + ImGui::GetWindowHeight()));
  const float up = std::clamp(clip.Min.y - mouse.y + 24, 0.0f, 24.0f);
  const float down = std::clamp(mouse.y - clip.Max.y + 24, 0.0f, 24.0f);
  if (up != down) ImGui::SetScrollY(ImGui::GetScrollY() - (up - down) / 3);
  if (!to) return std::nullopt;
  if (slot == 0) insertion_line(spans.front().first);
  else if (slot >= spans.size()) insertion_line(spans.back().second);
  else insertion_line((spans[slot - 1].second + spans[slot].first) / 2);
  return std::nullopt;
}

}  // namespace tarnwick::app
