// The sidebar panel: the title strip and brand row, then each shown project
// with its menu and its sessions in sidebar order (terminals under their
// agent session, hidden sessions behind a fold), then the hidden projects
// behind a fold. The actions the rows and menus choose are applied once
// the panel is drawn.

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <utility>

#include <platform/lang.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/titlebar.hpp>
#include <tarnwick_app/app.hpp>
#include <tarnwick_app/theme.hpp>
#include <tarnwick_app/workspace/sidebar/order.hpp>
#include <tarnwick_app/workspace/sidebar/project_icons.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
using tarnwick_core::model::Project;
using tarnwick_core::model::Session;
namespace sb = sidebar;

void small_caps(const char* text, const theme::ThemeColors& c) {
  ImGui::SetCursorPosX(16);
  ImGui::PushStyleColor(ImGuiCol_Text, c.text_faint.vec4());
  ImGui::PushFont(platform::window::fonts::current().small);
  ImGui::TextUnformatted(text);
  ImGui::PopFont();
  ImGui::PopStyleColor();
}

std::optional<sb::SidebarAction> project_menu(const Project& project) {
  std::optional<sb::SidebarAction> chosen;
  if (!ImGui::BeginPopupContextItem("project-menu")) return chosen;
  if (ImGui::MenuItem(std::string(tr("New session…", "Nueva sesión…")).c_str())) chosen = sb::NewSession{project.id};
  if (ImGui::MenuItem(std::string(tr("Scripts…", "Scripts…")).c_str())) chosen = sb::ProjectScripts{project.id};
  if (ImGui::MenuItem(std::string(tr("Interrupt the agents…", "Interrumpir los agentes…")).c_str())) {
    chosen = sb::InterruptProject{project.id};
  }
  ImGui::Separator();
  const std::string hide = std::string(project.hidden ? tr("Show project", "Mostrar el proyecto")
                                                      : tr("Hide project", "Ocultar el proyecto"));
  if (ImGui::MenuItem(hide.c_str())) chosen = sb::SetProjectHidden{project.id, !project.hidden};
  ImGui::EndPopup();
  return chosen;
}

// The project's header row: its icon (or initial badge) in a 14-point box
// and its name in capitals, both in the project's colour. The row is the
// last item, for the menu. True when a drag of the row starts.
bool project_header(const Project& project, sb::ProjectColor color) {
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("header", ImVec2(width, 26));
  const bool dragged = ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (!ImGui::IsItemVisible()) return dragged;
  const bool mono = theme::current_theme() == theme::UiTheme::Mono;
  const sb::InitialBadge badge = sb::initial_badge(project.name, color, mono);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float middle = at.y + 13;
  const ImVec2 box(at.x + 22, middle - 7);
  const std::optional<sb::IconTexture> icon = project.icon ? sb::icon_texture_at(*project.icon, 28) : std::nullopt;
  if (icon) {
    const ImVec2 size = sb::fitted(ImVec2(float(icon->width), float(icon->height)), ImVec2(14, 14));
    const ImVec2 min(box.x + (14 - size.x) / 2, box.y + (14 - size.y) / 2);
    draw->AddImage(icon->id, min, ImVec2(min.x + size.x, min.y + size.y));
  } else {
    draw->AddRectFilled(box, ImVec2(box.x + 14, box.y + 14), badge.colour.u32(), 3);
    ImFont* font = ImGui::GetFont();
    const ImVec2 extent = font->CalcTextSizeA(9, 1e9f, 0, badge.text.c_str());
    draw->AddText(font, 9, ImVec2(box.x + (14 - extent.x) / 2, box.y + (14 - extent.y) / 2), theme::current().field.u32(),
                  badge.text.c_str());
  }
  const std::string upper = sb::upper_case(project.name);
  ImFont* small = platform::window::fonts::current().small;
  ImGui::PushFont(small && small->ContainerAtlas == ImGui::GetIO().Fonts ? small : nullptr);
  const ImVec2 text_size = ImGui::CalcTextSize(upper.c_str());
  const float left = at.x + 42, right = std::max(left, at.x + width - 24 - 4);
  ImGui::PushStyleColor(ImGuiCol_Text, badge.colour.vec4());
  const ImVec2 text_at(left, middle - text_size.y / 2);
  ImGui::RenderTextEllipsis(draw, text_at, ImVec2(right, text_at.y + text_size.y), right, right, upper.c_str(), nullptr,
                            &text_size);
  ImGui::PopStyleColor();
  ImGui::PopFont();
  return dragged;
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

// Inside the left panel's child window. Shape: background and title strip, brand row, "PROJECTS", each shown
// project (header, menu, rows, hidden sessions fold), the hidden projects
// fold, then the chosen action applied.
void Workspace::draw_sidebar(float width, float height) {
  const theme::ThemeColors& c = theme::current();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImVec2 min = ImGui::GetWindowPos();
  ImVec2 max(min.x + width, min.y + height);
  if (c.glass) {
    theme::glass_pane(draw, "sidebar", ImVec2(min.x + 6, min.y + 6), ImVec2(max.x - 6, max.y - 6));
  } else {
    draw->AddLine(ImVec2(max.x - 1, min.y), ImVec2(max.x - 1, max.y), c.border.u32());
  }
  // The top strip acts as the window's title bar.
  ImGui::SetCursorPos(ImVec2(0, 0));
  ImGui::InvisibleButton("title-strip", ImVec2(width, top_margin_ * zoom_));
  platform::window::titlebar::handle(window());
  ImGui::SetCursorPos(ImVec2(16, top_margin_ * zoom_ + 4));
  float logo = 26 * zoom_;
  ImVec2 at = ImGui::GetCursorScreenPos();
  theme::logo(draw, at, logo);
  ImGui::Dummy(ImVec2(logo, logo));
  ImGui::SameLine();
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (logo - ImGui::GetFontSize() * 1.15f) / 2);
  ImGui::PushFont(platform::window::fonts::current().heading);
  ImGui::TextUnformatted("tarnwick");
  ImGui::PopFont();
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 14);
  small_caps(tr("PROJECTS", "PROYECTOS").data(), c);
  std::optional<sb::SidebarAction> chosen;
  auto take = [&](std::optional<sb::SidebarAction> picked) {
    if (picked) chosen = std::move(picked);
  };
  const auto [shown, hidden] = sb::split_projects(store.state.projects);
  const auto colors = tarnwick_core::project_color::resolve_colors(store.state.projects);
  auto color_of = [&colors](const Project& p) {
    const auto found = colors.find(p.id);
    return found == colors.end() ? sb::ProjectColor::Blue : found->second;
  };
  std::vector<std::pair<float, float>> spans;  // each shown block's top and bottom, in screen points
  for (const Project* project : shown) {
    const float top = ImGui::GetCursorScreenPos().y;
    take(draw_project(*project, color_of(*project)));
    spans.emplace_back(top, ImGui::GetCursorScreenPos().y);
  }
  take(project_drop(shown, spans));
  if (shown.empty()) {
    ImGui::SetCursorPosX(16);
    ImGui::PushStyleColor(ImGuiCol_Text, c.text_muted.vec4());
    ImGui::TextWrapped("%s", tr("No projects yet.", "Todavía no hay proyectos.").data());
    ImGui::PopStyleColor();
    ImGui::SetCursorPosX(16);
    if (ImGui::Button(fmt::format("+ {}###add-project", tr("Add project", "Añadir proyecto")).c_str())) add_project();
  }
  if (!hidden.empty()) {
    ImGui::SetCursorPosX(12);
    const std::string fold = fmt::format("{} ({})###hidden-projects", tr("Hidden projects", "Proyectos ocultos"), hidden.size());
    if (ImGui::TreeNodeEx(fold.c_str(), ImGuiTreeNodeFlags_NoTreePushOnOpen)) {
      for (const Project* project : hidden) take(draw_project(*project, color_of(*project)));
    }
  }
  if (chosen) handle_sidebar(*chosen);
}

// A block out of sight whose height is known from a frame that drew it only
// keeps its place (unless one of its sessions is being dragged), so a long
// list costs the frame only the blocks it shows.
std::optional<sb::SidebarAction> Workspace::draw_project(const Project& project, sb::ProjectColor color) {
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
  ImGui::PushID(project.id.c_str());
  ImGui::SetCursorPosX(8);
  if (project_header(project, color) && !project.hidden) project_drag_ = project.id;
  if (auto picked = project_menu(project)) chosen = std::move(picked);
  const std::vector<sb::SessionGroup> groups = sb::session_groups(store, project);
  std::vector<std::pair<float, float>> spans;  // each group's top and bottom, in screen points
  for (const sb::SessionGroup& g : groups) {
    const float top = ImGui::GetCursorScreenPos().y;
    if (auto picked = draw_session_row(*g.session, true)) chosen = std::move(picked);
    for (const Session* t : g.terminals) {
      if (auto picked = draw_session_row(*t, false)) chosen = std::move(picked);
    }
    spans.emplace_back(top, ImGui::GetCursorScreenPos().y);
  }
  if (auto dropped = session_drop(project, groups, spans)) chosen = std::move(dropped);
  sb::Rows folded;
  for (const Session* s : store.sessions(project.id)) {
    if (s->hidden) folded.push_back(s);
  }
  if (!folded.empty()) {
    ImGui::SetCursorPosX(20);
    const std::string fold = fmt::format("{} ({})###hidden-sessions", tr("Hidden", "Ocultas"), folded.size());
    if (ImGui::TreeNodeEx(fold.c_str(), ImGuiTreeNodeFlags_NoTreePushOnOpen)) {
      for (const Session* s : sb::sorted_by_updated_desc(std::move(folded))) {
        if (auto picked = draw_session_row(*s, false)) chosen = std::move(picked);
      }
    }
  }
  ImGui::PopID();
  storage->SetFloat(height_key, ImGui::GetCursorScreenPos().y - top.y);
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
