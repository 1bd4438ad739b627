/*
 * Draws a hint in the theme's disabled text colour, faded a little more and wrapped.
 */
#include <tarnwick_app/fly_section.hpp>

#include <imgui.h>

namespace tarnwick::fly_section {

void hint(std::string_view text) {
  ImVec4 colour = ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled);
  colour.w *= 0.85f;
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::PushTextWrapPos(0.0f);
  // The end is passed because a string_view need not be null-terminated.
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

}  // namespace tarnwick::fly_section
