#include "TextScreens.hpp"

#include <imgui.h>

#include <OlvaneKit/AppState.hpp>

#include "IslandControls.hpp"

namespace pemma {

void drawNote(ImDrawList* dl, ImVec2 a, ImVec2 b, const AppState& state) {
  cardBackground(dl, a, b, Wash::none);
  constexpr float size = 15;
  const float left = a.x + 98, width = b.x - 16 - left;
  const std::string& text = state.noteMessage;
  const float h = ImGui::GetFont()->CalcTextSizeA(size, 1e9f, width, text.data(), text.data() + text.size()).y;
  const ImVec2 at{left, std::max(a.y + 8, (a.y + b.y) / 2 - h / 2)};
  drawText(dl, at, size, hexColor("#F5F6F8"), text, width);
  drawText(dl, {at.x + 0.5f, at.y}, size, hexColor("#F5F6F8"), text, width);  // semibold
}

}  // namespace pemma
