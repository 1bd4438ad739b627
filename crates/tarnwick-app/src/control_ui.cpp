#include <tarnwick_app/control_ui.hpp>

#include <imgui.h>

namespace tarnwick::control_ui {

void muted(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

}  // namespace tarnwick::control_ui
