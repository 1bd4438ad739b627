#pragma once
// The island's screen of a voice command's answer: the sentence that was
// spoken, marked as a question, a success or a failure.

#include <imgui.h>

namespace pemma {

class AppState;

void drawVoiceResult(ImDrawList* dl, ImVec2 a, ImVec2 b, const AppState& state);

}  // namespace pemma
