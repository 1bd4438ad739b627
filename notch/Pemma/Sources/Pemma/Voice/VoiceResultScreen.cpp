#include "VoiceResultScreen.hpp"

#include <algorithm>

#include <OlvaneKit/AppState.hpp>
#include <Pemma/Screens/IslandControls.hpp>

namespace pemma {

void drawVoiceResult(ImDrawList* dl, ImVec2 a, ImVec2 b, const AppState& state) {
  if (!state.voiceResult) {
    cardBackground(dl, a, b, Wash::none);
    return;
  }
  const VoiceActionResult& r = *state.voiceResult;
  const Wash wash = r.outcome == VoiceActionResult::Outcome::failure ? Wash::red
                    : r.isQuestion()                                 ? Wash::indigo
                                                                     : Wash::green;
  cardBackground(dl, a, b, wash);
  constexpr float size = 15;
  const float left = a.x + 98, width = b.x - 16 - left;
  const std::string& text = r.message;
  const float h = ImGui::GetFont()->CalcTextSizeA(size, 1e9f, width, text.data(), text.data() + text.size()).y;
  const ImVec2 at{left, std::max(a.y + 8, (a.y + b.y) / 2 - h / 2)};
  drawText(dl, at, size, hexColor("#F5F6F8"), text, width);
  drawText(dl, {at.x + 0.5f, at.y}, size, hexColor("#F5F6F8"), text, width);
}

}  // namespace pemma
