#include <tarnwick_app/settings/fly_section.hpp>

#include <imgui.h>

#include <platform/window/text.hpp>

namespace tarnwick::fly_section {

void hint(std::string_view text) {
  ImVec4 colour = ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled);
  colour.w *= 0.85f;
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::PushTextWrapPos(0.0f);
  platform::window::text::unformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

}  // namespace tarnwick::fly_section
