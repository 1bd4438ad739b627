/*
 * Draws the capture card and turns a tap on one of its buttons straight into a call on
 * `ScreenCapture`. The overload that takes a dictation key looks after the thumbnail's texture and
 * then passes everything to the other one, which keeps no state. That texture lives in a function
 * static, so it is shared by all cards and is replaced when the capture's picture changes.
 */
#include "CaptureCardView.hpp"

#include <GLFW/glfw3.h>
#include <fmt/format.h>

#include <platform/desktop/image_decode.hpp>
#include <platform/lang.hpp>
#include <platform/window/gl_render.hpp>

#include <OlvaneKit/Capture/ScreenCapture.hpp>

#include <Pemma/Pills/OfficePreview.hpp>
#include <Pemma/Screens/IslandControls.hpp>

namespace pemma {

using platform::lang::tr;

std::string captureHint(const std::optional<std::string>& dictationKey) {
  if (dictationKey)
    return fmt::format(fmt::runtime(std::string(tr("Or hold {} and speak", "O mantén {} y habla"))), *dictationKey);
  return std::string(tr("Paste it where you were, or ask about it", "Pégala donde estabas o pregunta por ella"));
}

void drawCaptureCard(ImDrawList* dl, ImVec2 a, ImVec2 b, ScreenCapture& capture, const std::string& hint,
                     std::optional<ImTextureID> thumbnail, ImVec2 pictureSize) {
  cardBackground(dl, a, b, Wash::none);
  float x = a.x + 98;
  const float midY = (a.y + b.y) / 2;
  if (thumbnail && pictureSize.x > 0 && pictureSize.y > 0) {
    // Fill 104 x 72, cropping the longer side.
    const ImVec2 at{x, midY - 36}, end{x + 104, midY + 36};
    // 104 x 72 is a ratio of about 1.44, so a 1920 x 1080 picture (1.78) loses some of its width
    // and keeps its full height.
    const auto [uv0, uv1] = fillUv(pictureSize.x, pictureSize.y, 104, 72);
    dl->AddImageRounded(*thumbnail, at, end, uv0, uv1, IM_COL32_WHITE, 9);
    dl->AddRect(at, end, IM_COL32(255, 255, 255, 36), 9);
    x += 104 + 14;
  }
  // Title, hint and buttons are 17, 14 and 22 high with gaps of 7, 67 in all. The division is
  // between whole numbers, so the block starts 33 above the middle.
  const float top = midY - (17 + 7 + 14 + 7 + 22) / 2;
  drawText(dl, {x, top}, 14, hexColor("#F5F6F8"), tr("Capture ready", "Captura lista"),
           Weight::semibold);
  drawText(dl, {x, top + 17 + 7}, 12, hexColor("#9398A1"), fitText(hint, 12, b.x - 16 - x));
  float bx = x;
  const float by = top + 17 + 7 + 14 + 7;
  float w = 0;
  // `w` receives the width of the button just drawn, and the next one starts 7 after it, so the
  // row follows the length of the translated labels.
  if (capsuleButton(dl, "##capture-paste", {bx, by}, tr("Paste", "Pegar"), ButtonLook::primary, true, &w)) capture.pasteIntoPrompt();
  bx += w + 7;
  if (capsuleButton(dl, "##capture-copy", {bx, by}, tr("Copy", "Copiar"), ButtonLook::secondary, true, &w)) capture.copy();
  bx += w + 7;
  if (capsuleButton(dl, "##capture-annotate", {bx, by}, tr("Annotate", "Anotar"), ButtonLook::secondary, true, &w)) capture.annotate();
  bx += w + 7;
  if (capsuleButton(dl, "##capture-ask", {bx, by}, tr("Ask", "Preguntar"), ButtonLook::secondary, true, &w)) capture.askClaude();
}

namespace {
/// The texture of the capture's picture, made once per picture.
struct Thumbnail {
  // Holding the picture keeps its address from being reused, so comparing pointers is enough to
  // tell a new capture from the old.
  ScreenCapture::Picture image;
  ImTextureID texture{};
};
}  // namespace

void drawCaptureCard(ImDrawList* dl, ImVec2 a, ImVec2 b, ScreenCapture& capture,
                     const std::optional<std::string>& dictationKey) {
  namespace gl = platform::window::gl_render;
  static Thumbnail shown;
  const bool canUpload = glfwGetCurrentContext() != nullptr;
  // Without a current GL context nothing changes, and the upload is tried again on a later draw.
  // The old texture is freed before its handle is overwritten.
  if (capture.image() != shown.image && canUpload) {
    if (shown.texture) gl::free_texture(shown.texture);
    shown = {capture.image(), {}};
    if (shown.image && !shown.image->rgba.empty())
      shown.texture = gl::upload_rgba(shown.image->width, shown.image->height, shown.image->rgba.data());
  }
  std::optional<ImTextureID> texture;
  ImVec2 size{0, 0};
  // A texture left from an earlier capture is not shown for this one; the card then goes without a
  // thumbnail.
  if (shown.image && shown.image == capture.image() && shown.texture) {
    texture = shown.texture;
    size = {float(shown.image->width), float(shown.image->height)};
  }
  drawCaptureCard(dl, a, b, capture, captureHint(dictationKey), texture, size);
}

}  // namespace pemma
