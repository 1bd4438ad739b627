// The sidebar's session rows: the name, the agent, what is in progress or
// failed; a click selects the session and a secondary click opens its menu.

#include <fmt/format.h>
#include <imgui.h>

#include <tarnwick_core/agent/agent_cli.hpp>
#include <tarnwick_core/provider/agent_error.hpp>
#include <platform/window/fonts.hpp>
#include <tarnwick_core/lang/session_lang.hpp>
#include <tarnwick_app/terminal/terminal.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/dialogs/cloud.hpp>
#include <tarnwick_app/workspace/sidebar/header.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <platform/lang.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
using tarnwick_core::model::Agent;
using tarnwick_core::model::Session;


void small_line(const std::string& text, theme::Rgba colour) {
  ImGui::SetCursorPosX(32);
  sidebar::push_font(platform::window::fonts::current().small);
  ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
  ImGui::PushTextWrapPos(ImGui::GetWindowWidth() - 12);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

}  // namespace

std::optional<sidebar::SidebarAction> Workspace::draw_session_row(const Session& session, bool draggable) {
  std::optional<sidebar::SidebarAction> chosen;
  const theme::ThemeColors& c = theme::current();
  const auto& agents = store.state.settings.custom_agents;
  // A row out of sight whose height is known from a frame that drew it only
  // keeps its place, so a long list costs the frame only the rows it shows.
  // The height is kept under the row's own id (one hash of the session id).
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID height_key = ImGui::GetID(session.id.c_str());
  const float known_height = storage->GetFloat(height_key, 0);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  if (known_height > 0 && !ImGui::IsRectVisible(top, ImVec2(top.x + 1, top.y + known_height))) {
    ImGui::Dummy(ImVec2(1, known_height - ImGui::GetStyle().ItemSpacing.y));
    return chosen;
  }
  ImGui::PushID(session.id.c_str());
  ImGui::SetCursorPosX(session.agent == Agent::Shell && session.worktree ? 40 : 28);
  const bool selected = selected_id == session.id;
  std::string label = fmt::format("{}###row", titles::display_name(session, titles));
  ImGui::PushStyleColor(ImGuiCol_Header, c.hover.vec4());
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, c.hover.vec4());
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, c.pressed.vec4());
  if (ImGui::Selectable(label.c_str(), selected, 0, ImVec2(ImGui::GetWindowWidth() - 40, 0))) {
    chosen = sidebar::SelectSession{session.id};
  }
  if (draggable && ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
    sidebar_.session_drag = std::pair{session.project_id, session.id};
  }
  ImGui::PopStyleColor(3);
  if (ImGui::BeginPopupContextItem("session-menu")) {
    if (auto picked = session_menu(session)) chosen = std::move(picked);
    ImGui::EndPopup();
  }
  std::string detail = tarnwick_core::agent_cli::session_label(session.agent, session.custom_agent, agents);
  if (opening(session.id)) detail += fmt::format(" · {}", tr("opening…", "abriendo…"));
  small_line(detail, c.text_muted);
  if (auto failed = open_errors.find(session.id); failed != open_errors.end()) small_line(failed->second, c.danger);
  if (auto failed = lookup_failures.find(session.id); failed != lookup_failures.end()) small_line(failed->second, c.warning);
  if (auto moving = cloud::row_line(cloud.job, session.id)) small_line(*moving, c.text_muted);
  ImGui::PopID();
  storage->SetFloat(height_key, ImGui::GetCursorScreenPos().y - top.y);
  return chosen;
}

}  // namespace tarnwick::app
