/*
 * Shows a captured PNG in a GLFW window with an ImGui context of its own and collects the
 * pointer's strokes in picture pixels. `open` decodes the file before it builds window, context
 * and texture; `drawIfNeeded` then takes input, draws and handles Copy in one pass. The strokes
 * are kept apart from `image_`, which stays unmarked, so every copy is burnt afresh from the
 * original pixels. `open` and `close` put back the GL and ImGui contexts they found, so that the
 * caller's own drawing goes on undisturbed.
 */
#include "AnnotationWindow.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <utility>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>
#include <Pemma/Capture/CaptureDesktop.hpp>
#include <Pemma/Flow/DictationPaste.hpp>
#include <platform/lang.hpp>
#include <platform/window/content_scale.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/gl_render.hpp>

#include "../Windows/WindowFrame.hpp"

namespace pemma {

namespace gl_render = platform::window::gl_render;
namespace content_scale = platform::window::content_scale;

AnnotationWindow::AnnotationWindow(GLFWwindow* share, ImFontAtlas* atlas, DictationClipboard& clipboard)
    : share_(share), atlas_(atlas), clipboard_(clipboard) {}

AnnotationWindow::~AnnotationWindow() { close(); }

bool AnnotationWindow::open(const std::string& path) {
  // The old window goes even when the new file then turns out to be no picture.
  close();
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  auto image = platform::window::png_io::decode(bytes);
  // The empty sides are refused here because `drawIfNeeded` divides by the picture's width.
  if (!image || image->width == 0 || image->height == 0) {
    appendAppLog("lk.log", "[Capture] the capture to annotate is no picture");
    return false;
  }
  image_ = std::move(*image);
  // The capture at the size it had on the screen: its pixels at the
  // desktop's scale, one to one, unless it is scaled down to fit.
  const double scale = platform::window::fonts::scale();
  // A capture of 1200 x 800 pixels on a desktop at scale 2 is passed on as 600 x 400 points.
  size_ = annotationSize(image_.width / scale, image_.height / scale);
  strokes_.clear();
  GLFWwindow* previous = glfwGetCurrentContext();
  // GLFW's hints are global and outlast the window they were set for, so they are reset before
  // this window's own.
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  // Laid out in points, as the island is: twice the pixels at 192 dpi.
  window_ = glfwCreateWindow(content_scale::to_pixels(float(size_.windowWidth)),
                             content_scale::to_pixels(float(size_.pictureHeight) + BAR_HEIGHT),
                             std::string(platform::lang::tr("Annotate", "Anotar")).c_str(), nullptr, share_);
  // `window_` stays null here, so `isOpen` is false and a later `close` has nothing to free.
  if (window_ == nullptr) {
    appendAppLog("lk.log", "[Capture] the annotation window could not be opened");
    return false;
  }
  sizedScale_ = platform::window::fonts::scale();
  glfwMakeContextCurrent(window_);
  // The swap does not wait for the display's refresh, which would hold up the main loop on each
  // frame.
  glfwSwapInterval(0);
  ImGuiContext* before = ImGui::GetCurrentContext();
  context_ = ImGui::CreateContext(atlas_);
  ImGui::SetCurrentContext(context_);
  // ImGui would otherwise write its window settings to an ini file in the working directory.
  ImGui::GetIO().IniFilename = nullptr;
  gl_render::init();
  // A picture wider or higher than the GL limit gets no texture. The window still opens, and
  // strokes and Copy still work, because both use `image_` and `size_`.
  const int side = gl_render::max_texture_side();
  if (int(image_.width) <= side && int(image_.height) <= side)
    texture_ = (gl_render::upload_rgba(int(image_.width), int(image_.height), image_.rgba.data()));
  ImGui::SetCurrentContext(before);
  glfwMakeContextCurrent(previous);
  glfwFocusWindow(window_);
  return true;
}

// Does nothing when no window is open, so `open` and the destructor call it without asking.
void AnnotationWindow::close() {
  if (window_ == nullptr) return;
  GLFWwindow* previous = glfwGetCurrentContext();
  ImGuiContext* before = ImGui::GetCurrentContext();
  // The texture and the ImGui context are freed while this window's GL context is current, and the
  // window itself goes last because it owns that context.
  glfwMakeContextCurrent(window_);
  ImGui::SetCurrentContext(context_);
  if (texture_) gl_render::free_texture(texture_);
  texture_ = nullptr;
  ImGuiContext* mine = std::exchange(context_, nullptr);
  ImGui::DestroyContext(mine);
  // If the caller was inside this window's own context, putting it back would leave a pointer to a
  // destroyed one; null is set instead. The GL context below follows the same rule.
  ImGui::SetCurrentContext(before == mine ? nullptr : before);
  glfwMakeContextCurrent(previous == window_ ? nullptr : previous);
  glfwDestroyWindow(window_);
  window_ = nullptr;
  // A button held down during the close would otherwise count as a stroke in progress in the next
  // window, where `strokes_` is empty and has no last stroke to extend.
  drawing_ = false;
}

// Burns the strokes into a copy of the picture at its full resolution, whatever size the window
// shows it at.
std::string AnnotationWindow::annotatedPng() const {
  platform::window::png_io::Image out = image_;
  burnStrokes(out.rgba, out.width, out.height, strokes_);
  const auto png = platform::window::png_io::encode(out);
  return std::string(png.begin(), png.end());
}

bool AnnotationWindow::drawIfNeeded() {
  if (window_ == nullptr) return false;
  // The title bar's close button merely sets a flag in GLFW; the window goes here, on the next
  // turn of the loop.
  if (glfwWindowShouldClose(window_)) {
    close();
    return false;
  }
  followScale(window_, sizedScale_);
  const WindowFrame frame(window_, context_, 1.0f / 60);
  ImGuiIO& io = ImGui::GetIO();
  const double cx = frame.pointerX, cy = frame.pointerY;
  const bool down = glfwGetMouseButton(window_, GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS;
  io.MouseDown[0] = down;
  // The picture sits centred in the window's width, the bar under it.
  const float left = float((size_.windowWidth - size_.pictureWidth) / 2);
  // With 1200 pixels shown 600 points wide the zoom is 0.5, so a pointer 100 points right of the
  // picture's edge marks pixel 200.
  const float zoom = float(size_.pictureWidth / image_.width);  // points per picture pixel
  const bool overPicture = cx >= left && cx < left + size_.pictureWidth && cy >= 0 && cy < size_.pictureHeight;
  // A stroke has to begin over the picture, but once begun it follows the pointer outside, so its
  // points may be negative or beyond the picture's sides.
  if (down && (drawing_ || overPicture)) {
    const StrokePoint at{float((cx - left) / zoom), float(cy / zoom)};
    if (!drawing_) strokes_.push_back({});
    // A pointer at rest adds no points, so a held button does not lengthen the stroke frame by
    // frame.
    if (strokes_.back().empty() || strokes_.back().back() != at) strokes_.back().push_back(at);
    drawing_ = true;
  } else if (!down) {
    drawing_ = false;
  }
  gl_render::new_frame();
  ImGui::NewFrame();
  // The background list lies under ImGui's windows, so a stroke that runs down into the bar does
  // not cover the Copy button.
  ImDrawList* dl = ImGui::GetBackgroundDrawList();
  dl->AddRectFilled({0, 0}, io.DisplaySize, IM_COL32(24, 24, 24, 255));
  if (texture_)
    dl->AddImage(texture_, {left, 0},
                 {left + float(size_.pictureWidth), float(size_.pictureHeight)});
  const ImU32 red = IM_COL32(STROKE_RGB[0], STROKE_RGB[1], STROKE_RGB[2], 255);
  for (const Stroke& s : strokes_) {
    std::vector<ImVec2> points;
    for (const StrokePoint& p : s) points.push_back({left + p.x * zoom, p.y * zoom});
    // A click without a drag leaves one point, and a line needs two; it is drawn as a dot as wide
    // as the stroke.
    if (points.size() == 1) dl->AddCircleFilled(points[0], STROKE_WIDTH * zoom / 2, red);
    else dl->AddPolyline(points.data(), int(points.size()), red, 0, STROKE_WIDTH * zoom);
  }
  ImGui::SetNextWindowPos({0, float(size_.pictureHeight)});
  ImGui::SetNextWindowSize({io.DisplaySize.x, BAR_HEIGHT});
  ImGui::Begin("##annotate-bar", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                             ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings);
  ImGui::SetCursorPos({8, 8});
  const std::string copyLabel = std::string(platform::lang::tr("Copy", "Copiar")) + "##annotate-copy";
  if (ImGui::Button(copyLabel.c_str(), {80, 28})) {
    // The picture is burnt and encoded on the click itself, inside the frame. `copied` also runs
    // before this frame has ended, so its handler must not close this window directly: the context
    // is still in use.
    if (clipboard_.serve(CaptureDesktop::pngClipboard(annotatedPng(), false))) {
      SoundEngine::shared().play("pop");
      if (copied) copied();
    }
  }
  ImGui::End();
  ImGui::Render();
  int fw = 0, fh = 0;
  // The viewport is set in framebuffer pixels, not in the points the layout uses.
  glfwGetFramebufferSize(window_, &fw, &fh);
  glViewport(0, 0, fw, fh);
  glClearColor(0.1f, 0.1f, 0.1f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  gl_render::render(ImGui::GetDrawData());
  glfwSwapBuffers(window_);
  shownTexts_.save();
  return true;
}

}  // namespace pemma
