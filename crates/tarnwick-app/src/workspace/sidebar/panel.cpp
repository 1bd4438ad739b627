// The sidebar panel: the title strip and brand row, then each shown project
// with its menu and its sessions in sidebar order (terminals under their
// agent session, hidden sessions behind a fold), then the hidden projects
// behind a fold. The actions the rows and menus choose are applied once
// the panel is drawn.

#include <fmt/format.h>
#include <imgui.h>

#include <platform/lang.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/titlebar.hpp>
#include <tarnwick_app/app.hpp>
#include <tarnwick_app/theme.hpp>
#include <tarnwick_app/workspace/sidebar/order.hpp>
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
  for (const Project* project : shown) take(draw_project(*project));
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
      for (const Project* project : hidden) take(draw_project(*project));
    }
  }
  if (chosen) handle_sidebar(*chosen);
}

std::optional<sb::SidebarAction> Workspace::draw_project(const Project& project) {
  std::optional<sb::SidebarAction> chosen;
  ImGui::PushID(project.id.c_str());
  ImGui::SetCursorPosX(16);
  ImGui::TextUnformatted(project.name.empty() ? "—" : project.name.c_str());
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
  if (!dragged || !ImGui::IsMousePosValid(&mouse)) {
    session_drag_.reset();
    return std::nullopt;
  }
  std::size_t slot = 0;
  for (const auto& [top, bottom] : spans) {
    if ((top + bottom) / 2 < mouse.y) ++slot;
  }
  const std::size_t target = sb::drop_target(groups, *dragged, slot);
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
  const float y = target == 0 ? spans.front().first - 1 : spans[target - 1].second + 1;
  const float left = ImGui::GetWindowPos().x + 16;
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowWidth() - 12;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(left, y), ImVec2(right, y), theme::current().accent.u32(), 2);
  return std::nullopt;
}

}  // namespace tarnwick::app
