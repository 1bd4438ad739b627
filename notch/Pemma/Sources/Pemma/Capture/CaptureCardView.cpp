#include "CaptureCardView.hpp"

#include <algorithm>

#include <OlvaneKit/Capture/ScreenCapture.hpp>

#include <Pemma/Screens/IslandControls.hpp>

namespace pemma {

std::string captureHint(const std::optional<std::string>& dictationKey) {
  return dictationKey ? "Or hold " + *dictationKey + " and speak" : std::string("Paste it where you were, or ask about it");
}

void drawCaptureCard(ImDrawList* dl, ImVec2 a, ImVec2 b, ScreenCapture& capture, const std::string& hint,
                     std::optional<ImTextureID> thumbnail, ImVec2 pictureSize) {
  cardBackground(dl, a, b, Wash::none);
  float x = a.x + 98;
  const float midY = (a.y + b.y) / 2;
  if (thumbnail && pictureSize.x > 0 && pictureSize.y > 0) {
    // Fill 104 x 72, cropping the longer side.
    const ImVec2 at{x, midY - 36}, end{x + 104, midY + 36};
    const float scale = std::max(104 / pictureSize.x, 72 / pictureSize.y);
    const float u = 104 / (pictureSize.x * scale), v = 72 / (pictureSize.y * scale);
    dl->AddImageRounded(*thumbnail, at, end, {(1 - u) / 2, (1 - v) / 2}, {(1 + u) / 2, (1 + v) / 2}, IM_COL32_WHITE, 9);
    dl->AddRect(at, end, IM_COL32(255, 255, 255, 36), 9);
    x += 104 + 14;
  }
  const float top = midY - (17 + 7 + 14 + 7 + 22) / 2;
  drawText(dl, {x, top}, 14, hexColor("#F5F6F8"), "Capture ready", Weight::semibold);
  drawText(dl, {x, top + 17 + 7}, 12, hexColor("#9398A1"), fitText(hint, 12, b.x - 16 - x));
  float bx = x;
  const float by = top + 17 + 7 + 14 + 7;
  float w = 0;
  if (capsuleButton(dl, "##capture-paste", {bx, by}, "Paste", ButtonLook::primary, true, &w)) capture.pasteIntoPrompt();
  bx += w + 7;
  if (capsuleButton(dl, "##capture-copy", {bx, by}, "Copy", ButtonLook::secondary, true, &w)) capture.copy();
  bx += w + 7;
  if (capsuleButton(dl, "##capture-annotate", {bx, by}, "Annotate", ButtonLook::secondary, true, &w)) capture.annotate();
  bx += w + 7;
  if (capsuleButton(dl, "##capture-ask", {bx, by}, "Ask", ButtonLook::secondary, true, &w)) capture.askClaude();
}

}  // namespace pemma
