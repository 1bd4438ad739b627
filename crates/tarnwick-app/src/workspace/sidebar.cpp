// The sidebar's session rows: the name, the agent, what is in progress or
// failed, and the session menu that reaches the lifecycle actions (open,
// relaunch, close, delete, switch agent, model and provider, scripts).

#include <fmt/format.h>
#include <imgui.h>

#include <tarnwick_core/agent_cli.hpp>
#include <tarnwick_core/provider/agent_error.hpp>
#include <platform/window/fonts.hpp>
#include <tarnwick_core/session_lang.hpp>
#include <tarnwick_app/terminal.hpp>
#include <tarnwick_app/theme.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <platform/lang.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
using tarnwick_core::model::Agent;
using tarnwick_core::model::Session;

// Draws a session's row and its context menu for each frame. The row comes first as a selectable,
// the menu is attached to it, and the small lines below give the agent and any errors; the height
// all this took is then stored, so that later frames can skip the row while it is out of sight.
// Clicks call the Workspace's own methods at once, and the row's look is read back from the shared
// state (selected_id, open_errors, lookup_failures) each time it is drawn.
std::string str(std::string_view text) { return std::string(text); }

// A font of the current context's atlas, else the default one.
void push_font(ImFont* font) { ImGui::PushFont(font && font->ContainerAtlas == ImGui::GetIO().Fonts ? font : nullptr); }

// Wraps 12 short of the window's right edge, so a long error makes the row taller instead of being
// cut. The text goes in unformatted, so a percent sign in an error message is harmless.
void small_line(const std::string& text, theme::Rgba colour) {
  ImGui::SetCursorPosX(28);
  push_font(platform::window::fonts::current().small);
  ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
  ImGui::PushTextWrapPos(ImGui::GetWindowWidth() - 12);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

}  // namespace

void Workspace::draw_session_row(const Session& session) {
  const theme::ThemeColors& c = theme::current();
  const auto& agents = store.state.settings.custom_agents;
  // A row out of sight whose height is known from a frame that drew it only
  // keeps its place, so a long list costs the frame only the rows it shows.
  // The height is kept under the row's own id (one hash of the session id).
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID height_key = ImGui::GetID(session.id.c_str());
  // Zero stands for a row not measured yet, which is therefore drawn in full wherever it is.
  const float known_height = storage->GetFloat(height_key, 0);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  if (known_height > 0 && !ImGui::IsRectVisible(top, ImVec2(top.x + 1, top.y + known_height))) {
    // The stored height includes the spacing ImGui adds after an item, and Dummy adds it again, so
    // it is taken off here: a row of 44 with spacing 4 becomes a Dummy of 40 and still advances
    // 44.
    ImGui::Dummy(ImVec2(1, known_height - ImGui::GetStyle().ItemSpacing.y));
    return;
  }
  ImGui::PushID(session.id.c_str());
  ImGui::SetCursorPosX(24);
  const bool selected = selected_id == session.id;
  // ImGui takes the id from "###row" alone, so renaming a session keeps its row's identity; the
  // PushID above tells the rows apart.
  std::string label = fmt::format("{}###row", titles::display_name(session, titles));
  ImGui::PushStyleColor(ImGuiCol_Header, c.hover.vec4());
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, c.hover.vec4());
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, c.pressed.vec4());
  // The 36 is the left indent of 24 plus a right margin of 12, the margin small_line keeps too.
  if (ImGui::Selectable(label.c_str(), selected, 0, ImVec2(ImGui::GetWindowWidth() - 36, 0))) {
    select_session(session.id);
  }
  ImGui::PopStyleColor(3);
  // Has to come right after the Selectable, because the popup attaches to the last item drawn;
  // after small_line it would belong to the text.
  draw_session_menu(session);
  std::string detail = tarnwick_core::agent_cli::session_label(session.agent, session.custom_agent, agents);
  if (opening(session.id)) detail += fmt::format(" · {}", tr("opening…", "abriendo…"));
  small_line(detail, c.text_muted);
  if (auto failed = open_errors.find(session.id); failed != open_errors.end()) small_line(failed->second, c.danger);
  if (auto failed = lookup_failures.find(session.id); failed != lookup_failures.end()) small_line(failed->second, c.warning);
  ImGui::PopID();
  // Measured on each full draw, so a row that gains or loses an error line corrects its height
  // while it is visible.
  storage->SetFloat(height_key, ImGui::GetCursorScreenPos().y - top.y);
}

void Workspace::draw_session_menu(const Session& session) {
  if (!ImGui::BeginPopupContextItem("session-menu")) return;
  const std::string id = session.id;
  if (ImGui::MenuItem(str(tr("Open", "Abrir")).c_str(), nullptr, false, !opening(id))) {
    select_session(id);
  }
  if (ImGui::MenuItem(str(tr("Force Reload", "Force Reload")).c_str(), nullptr, false, !opening(id) && !session.remote)) {
    start_relaunch(id);
  }
  if (ImGui::MenuItem(str(tr("Close", "Cerrar")).c_str())) close_session(id);
  ImGui::Separator();
  if (ImGui::BeginMenu(str(tr("Switch agent", "Cambiar de agente")).c_str(), !switch_pending())) {
    // Stays empty until detection has a result, which tells offered() that nothing is known yet,
    // as opposed to an empty list.
    std::optional<std::vector<Agent>> kinds;
    if (detected) kinds = detected->kinds;
    for (Agent kind : tarnwick_core::agent_cli::offered(kinds)) {
      if (kind == Agent::Shell || kind == session.agent) continue;
      if (ImGui::MenuItem(std::string(tarnwick_core::agent::agent_label(kind)).c_str())) ask_switch(id, kind, std::nullopt);
    }
    std::optional<std::vector<std::string>> ids;
    if (detected) ids = detected->custom_ids;
    const auto& agents = store.state.settings.custom_agents;
    for (const auto& choice : tarnwick_core::agent_cli::custom_choices(agents, ids)) {
      // Both tests are needed: a session on one custom agent is still offered the other custom
      // ones.
      if (session.agent == Agent::Custom && session.custom_agent == choice.id) continue;
      std::string name = tarnwick_core::agent_cli::session_label(Agent::Custom, choice.id, agents);
      // The id comes from the agent's id, so two custom agents with the same name remain separate
      // items.
      if (ImGui::MenuItem(fmt::format("{}###custom-{}", name, choice.id).c_str(), nullptr, false, choice.available)) {
        ask_switch(id, Agent::Custom, choice.id);
      }
    }
    ImGui::EndMenu();
  }
  if (ImGui::MenuItem(str(tr("Model and provider…", "Modelo y proveedor…")).c_str())) ask_model(id);
  if (ImGui::MenuItem(str(tr("Scripts…", "Scripts…")).c_str())) ask_scripts(session.project_id);
  ImGui::Separator();
  if (ImGui::MenuItem(str(tr("Delete…", "Borrar…")).c_str())) ask_delete(id);
  ImGui::EndPopup();
}

}  // namespace tarnwick::app
