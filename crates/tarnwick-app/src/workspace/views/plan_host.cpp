// The plan view in the main area: drawn for the selected session in place
// of its terminal or chat while the metrics panel holds that session's
// plan, and closed when the selection leaves it or Escape is pressed.

#include <imgui.h>

#include <tarnwick_app/workspace/views/plan_view.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {

bool Workspace::show_plan(const std::string& id) {
  if (plan_session != id) return false;
  const panel_data::Readings& r = panel_readings;
  const bool ours = panel_readings_of == id && r.plan && r.plan_file && *r.plan_file && **r.plan_file;
  if (!ours) {
    plan_session.reset();
    return false;
  }
  const tarnwick_core::progress::PickedPlan plan{***r.plan_file, *r.plan, r.plan_text};
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 8));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::BeginChild("plan_view_frame", ImVec2(0, 0), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
  const bool back = plan_view::show(plan, plan_kept.mode);
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
  if (back) plan_session.reset();
  return true;
}

void Workspace::plan_clean_up() {
  if (!plan_session) return;
  if (selected_id != plan_session) {
    plan_session.reset();
    return;
  }
  using tarnwick_core::ui_state::MainMode;
  if (main_mode != MainMode::Single && main_mode != MainMode::Chat) return;
  const ImGuiIO& io = ImGui::GetIO();
  const bool plain = !io.KeyCtrl && !io.KeyShift && !io.KeyAlt && !io.KeySuper;
  const int escape = ImGui::GetKeyIndex(ImGuiKey_Escape);
  if (plain && !keyboard_blocked() && !ImGui::IsAnyItemActive() && escape >= 0 && ImGui::IsKeyPressed(escape, false))
    plan_session.reset();
}

}  // namespace tarnwick::app
