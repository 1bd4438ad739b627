/*
 * Converts the state's optional voice answer to the screen's result type for the drawing overload,
 * an absent answer staying empty.
 */
#include "VoiceResultScreen.hpp"

#include <OlvaneKit/Shared/AppState.hpp>
#include <Pemma/Screens/VoiceScreens.hpp>

namespace pemma {

void drawVoiceResult(ImDrawList* dl, ImVec2 a, ImVec2 b, const AppState& state) {
  drawVoiceResult(dl, a, b,
                  state.voiceResult ? std::optional<VoiceScreenResult>(voiceScreenResult(*state.voiceResult)) : std::nullopt);
}

}  // namespace pemma
