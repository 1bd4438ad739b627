/*
 * Paints the listening card and the result card of a voice command, and turns the command's
 * outcome into the form both read. Nothing is kept between frames: the breathing dot follows from
 * the time passed in, and each layout is worked out again from the card's corners and its texts.
 * The listening card uses the last result only for a pending question, while the result card uses
 * its outcome and message.
 */
#include "VoiceScreens.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "IslandControls.hpp"
#include "OutcomeScreens.hpp"

namespace pemma {

// The phase runs from 0 to 2 over 1.6 s and is folded back at 1, so the dot shrinks the way it
// grew. At 0.4 s and at 1.2 s the eased value is 0.5, giving scale 1.175 and opacity 0.825.
MicDotLook micDotLook(bool active, double seconds) {
  if (!active) return {};
  // Ease in and out between the two looks, 0.8 s each way.
  const double phase = std::fmod(seconds, 1.6) / 0.8;
  const double t = phase <= 1 ? phase : 2 - phase;
  const double eased = 0.5 - 0.5 * std::cos(t * M_PI);
  return {static_cast<float>(1 + 0.35 * eased), static_cast<float>(1 - 0.35 * eased)};
}

void drawVoiceListening(ImDrawList* dl, ImVec2 a, ImVec2 b, bool active, const std::optional<VoiceScreenResult>& result,
                        const std::string& transcript, double seconds) {
  cardBackground(dl, a, b, Wash::cyan);
  const float left = a.x + 110;
  const float width = b.x - 18 - left;
  const float titleH = 14;
  const std::optional<std::string> question =
      result && result->outcome == VoiceScreenResult::Outcome::question ? std::optional(result->question) : std::nullopt;
  // The column's height, to centre it.
  float height = titleH;
  // Each block reserves two lines even if its text fills one, so the title doesn't shift as the
  // transcript grows. One block makes the column 48 points high, a question with a transcript 82.
  if (question || transcript.empty()) height += 6 + 2 * 14;
  if (!transcript.empty()) height += 6 + 2 * 14;
  float y = (a.y + b.y) / 2 - height / 2;
  const MicDotLook dot = micDotLook(active, seconds);
  dl->AddCircleFilled({left + 4, y + titleH / 2 + 1}, 4 * dot.scale, hexColor("#F97316", dot.alpha), 16);
  drawText(dl, {left + 8 + 7, y}, 14, hexColor("#F5F6F8"), "Listening\u2026", Weight::semibold);
  y += titleH + 6;
  if (question) {
    clampedText(dl, {left, y}, 12, hexColor("#F97316"), *question, width, 2);
    y += 2 * 14 + 6;
  } else if (transcript.empty()) {
    drawText(dl, {left, y}, 12, hexColor("#8E939C"), "Say your command");
  }
  if (!transcript.empty()) clampedText(dl, {left, y}, 12, hexColor("#C8CBD0"), transcript, width, 2);
}

void drawVoiceResult(ImDrawList* dl, ImVec2 a, ImVec2 b, const std::optional<VoiceScreenResult>& result) {
  // Without a result the card is red with a cross and an empty message.
  const bool success = result && result->outcome == VoiceScreenResult::Outcome::success;
  cardBackground(dl, a, b, success ? Wash::green : Wash::red);
  const float left = a.x + 110;
  const float mid = (a.y + b.y) / 2;
  const ImU32 tint = hexColor(success ? "#34D399" : "#F4505E");
  const ImVec2 c{left + 7, mid};
  dl->AddCircleFilled(c, 7, tint, 20);
  const ImU32 ink = hexColor("#10131A");
  if (success) {
    // The temporary array lives until the end of the call, so the pointer stays valid while it is
    // read.
    dl->AddPolyline(std::array<ImVec2, 3>{ImVec2{c.x - 3.5f, c.y}, ImVec2{c.x - 1, c.y + 2.8f}, ImVec2{c.x + 3.6f, c.y - 2.6f}}.data(),
                    3, ink, 0, 1.8f);
  } else {
    dl->AddLine({c.x - 2.8f, c.y - 2.8f}, {c.x + 2.8f, c.y + 2.8f}, ink, 1.8f);
    dl->AddLine({c.x + 2.8f, c.y - 2.8f}, {c.x - 2.8f, c.y + 2.8f}, ink, 1.8f);
  }
  // The message wraps in the room beside the mark, centred on it; as many
  // lines as the card holds, the last cut with "…".
  const std::string message = result ? result->message : std::string();
  const float textLeft = left + 14 + 6, width = b.x - 18 - textLeft, size = 14, lineH = size + 2;
  // At least one line, which also keeps the clamp's upper bound from falling below its lower one.
  // A card 80 points high has room for int(56 / 16) = 3.
  const int room = std::max(1, int((b.y - a.y - 24) / lineH));
  const float wrapped = textSize(message, size, width).y;
  // A wrapped height of 28 gives 30 / 16, rounded up to 2 lines; an empty message still counts as
  // one.
  const int lines = std::clamp(int(std::ceil((wrapped + 2) / lineH)), 1, room);
  clampedText(dl, {textLeft, mid - lines * lineH / 2 + 1}, size, hexColor("#F5F6F8"), message, width, lines);
}

VoiceScreenResult voiceScreenResult(const VoiceActionResult& result) {
  using O = VoiceScreenResult::Outcome;
  // The question is tested first, so it wins whatever the command's own outcome says.
  const O outcome = result.isQuestion()                                        ? O::question
                    : result.outcome == VoiceActionResult::Outcome::success ? O::success
                                                                             : O::failure;
  return {outcome, result.message, result.questionText};
}

}  // namespace pemma
