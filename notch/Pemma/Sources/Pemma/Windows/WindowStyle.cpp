#include "WindowStyle.hpp"

#include <imgui.h>

namespace pemma {

void usePemmaStyle() {
  ImGuiStyle& style = ImGui::GetStyle();
  ImGui::StyleColorsDark(&style);
  // The dark popup colour, without the see-through the dark style gives it.
  style.Colors[ImGuiCol_PopupBg].w = 1;
}

}  // namespace pemma
