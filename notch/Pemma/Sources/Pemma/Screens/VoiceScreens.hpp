#pragma once
// The voice assistant's two island screens: listening (a breathing orange
// dot, "Listening…", then the pending question, a hint to speak, or the
// words heard so far) and the result of the last command (a tick or a
// cross beside the assistant's message). Neither takes input.

#include <imgui.h>

#include <optional>
#include <string>

#include <OlvaneKit/Voice/VoiceActions.hpp>

namespace pemma {

/// How the last voice command ended, as the result screen shows it.
struct VoiceScreenResult {
  enum class Outcome { question, success, failure };
  Outcome outcome = Outcome::failure;
  std::string message;
  std::string question;  ///< the question's text for `question`
};

/// A voice command's outcome as the screens show it.
VoiceScreenResult voiceScreenResult(const VoiceActionResult& result);

/// The dot's look at `seconds` on the clock: scale and opacity. Still at
/// full size while inactive; breathing to 1.35x at 65 % over 0.8 s while
/// active.
struct MicDotLook {
  float scale = 1, alpha = 1;
};
MicDotLook micDotLook(bool active, double seconds);

void drawVoiceListening(ImDrawList* dl, ImVec2 a, ImVec2 b, bool active, const std::optional<VoiceScreenResult>& result,
                        const std::string& transcript, double seconds);
void drawVoiceResult(ImDrawList* dl, ImVec2 a, ImVec2 b, const std::optional<VoiceScreenResult>& result);

}  // namespace pemma
