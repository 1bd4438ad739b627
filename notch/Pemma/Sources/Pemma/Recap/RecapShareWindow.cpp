/*
 * Runs the separate window that previews the recap picture and offers to copy or save it. The
 * first show creates the window and its own ImGui context, and each new showing resets the state;
 * drawIfNeeded then draws one frame per call, in which it also polls the save picker, renders the
 * picture and handles the buttons. Closing only hides the window, and the destructor frees it. GL
 * objects and the font atlas are shared with the island, so show and the destructor put the
 * previous GL and ImGui contexts back after switching.
 */
#include "RecapShareWindow.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <platform/paths.hpp>
#include <platform/window/content_scale.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/gl_render.hpp>

#include "../Flow/DictationPaste.hpp"
#include "../Screens/IslandControls.hpp"
#include "../Windows/WindowFrame.hpp"
#include "RecapCard.hpp"
#include "RecapShareImage.hpp"

namespace pemma {

namespace {

namespace content_scale = platform::window::content_scale;

constexpr int WIDTH = 440, HEIGHT = 540;
constexpr float INSET = 20, GAP = 16, PREVIEW_HEIGHT = 380;
constexpr double COPIED_FOR = 1.5;

}  // namespace

// Only stores its arguments; the window is not created until the first show.
RecapShareWindow::RecapShareWindow(GLFWwindow* share, ImFontAtlas* atlas, MainQueue& queue)
    : share_(share), atlas_(atlas), queue_(queue) {}

RecapShareWindow::~RecapShareWindow() {
  // Goes first, so that a pending "Copied!" reset in the queue finds its weak pointer expired.
  alive_.reset();
  if (window_ != nullptr) {
    GLFWwindow* previous = glfwGetCurrentContext();
    // The texture has to be freed with this window's GL context current.
    glfwMakeContextCurrent(window_);
    dropPicture();
    // A context about to be destroyed must not be made current again, so none is set in that case;
    // the ImGui context below follows the same rule.
    glfwMakeContextCurrent(previous == window_ ? nullptr : previous);
    ImGuiContext* before = ImGui::GetCurrentContext();
    if (context_ != nullptr) ImGui::DestroyContext(context_);
    ImGui::SetCurrentContext(before == context_ ? nullptr : before);
    glfwDestroyWindow(window_);
  }
}

// Needs this window's GL context to be current; the destructor and show both see to that.
void RecapShareWindow::dropPicture() {
  if (texture_ != nullptr) platform::window::gl_render::free_texture(texture_);
  texture_ = nullptr;
  picture_.reset();
}

bool RecapShareWindow::visible() const { return window_ != nullptr && glfwGetWindowAttrib(window_, GLFW_VISIBLE); }

// While the window is up the arguments are ignored, and the week already shown stays.
void RecapShareWindow::show(const WeeklySummary& summary, bool hideProjects) {
  if (visible()) {
    glfwShowWindow(window_);
    glfwFocusWindow(window_);
    return;
  }
  GLFWwindow* previous = glfwGetCurrentContext();
  if (window_ == nullptr) {
    // GLFW hints persist from one window to the next, so they are reset first. The window starts
    // hidden because it is moved to its place before it is shown.
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    // Laid out in points, as the island is: twice the pixels at 192 dpi.
    window_ = glfwCreateWindow(content_scale::to_pixels(WIDTH), content_scale::to_pixels(HEIGHT),
                               std::string(recapText("recap.title")).c_str(), nullptr, share_);
    sizedScale_ = platform::window::fonts::scale();
    // window_ stays null after a failure, so the next show tries again. No context has been
    // switched yet, so there is nothing to put back.
    if (window_ == nullptr) {
      appendAppLog("lk.log", "Pemma: the recap's share window could not be opened");
      return;
    }
    // The callback is a plain function and finds the object through this pointer. The object
    // therefore has to stay at its address, which the deleted copy operations help to keep.
    glfwSetWindowUserPointer(window_, this);
    glfwSetMouseButtonCallback(window_, [](GLFWwindow* w, int button, int action, int) {
      if (button == GLFW_MOUSE_BUTTON_LEFT)
        static_cast<RecapShareWindow*>(glfwGetWindowUserPointer(w))->input_.button(action == GLFW_PRESS);
    });
    glfwMakeContextCurrent(window_);
    ImGuiContext* island = ImGui::GetCurrentContext();
    // A context given an atlas does not own it, so atlas_ has to outlive this window.
    // CreateContext leaves an already current context in place, hence the explicit switch.
    context_ = ImGui::CreateContext(atlas_);
    ImGui::SetCurrentContext(context_);
    // Keeps ImGui from writing an ini file for this context.
    ImGui::GetIO().IniFilename = nullptr;
    platform::window::gl_render::init();
    ImGui::SetCurrentContext(island);
  } else {
    glfwMakeContextCurrent(window_);
  }
  // A new showing: a new week and a new picture.
  dropPicture();
  glfwMakeContextCurrent(previous);
  summary_ = summary;
  hideProjects_ = hideProjects;
  // Lets drawIfNeeded render again for the new week.
  renderTried_ = false;
  copied_ = false;
  // Centred on the primary display.
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
    int mx = 0, my = 0, mw = 0, mh = 0;
    glfwGetMonitorWorkarea(monitor, &mx, &my, &mw, &mh);
    int w = 0, h = 0;
    glfwGetWindowSize(window_, &w, &h);
    // Centred in the work area, which leaves out task bars: in 1920 × 1040 at the origin, a window
    // of 440 × 540 goes to (740, 250).
    glfwSetWindowPos(window_, mx + (mw - w) / 2, my + (mh - h) / 2);
  }
  // The close flag stays set until it is cleared; without this a reopened window would be hidden
  // again by its first drawIfNeeded.
  glfwSetWindowShouldClose(window_, GLFW_FALSE);
  glfwShowWindow(window_);
  glfwFocusWindow(window_);
}

void RecapShareWindow::copy() {
  if (!picture_) return;
  if (!clipboard_) clipboard_ = std::make_unique<DictationClipboard>();
  const std::vector<std::uint8_t> png = platform::window::png_io::encode(*picture_);
  // If encoding or serving fails, copied_ is left alone and the button does not claim success.
  if (png.empty() || !clipboard_->serve({ClipboardItem{"image/png", "image/png", std::string(png.begin(), png.end())}}))
    return;
  copied_ = true;
  // Each press has its own reset; a second press does not put off the first.
  queue_.after(COPIED_FOR, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.lock()) copied_ = false;
  });
}

void RecapShareWindow::save() {
  // One picker at a time: further presses do nothing until drawIfNeeded has taken the answer. If
  // the start fails, picker_ stays empty and the button can be tried again.
  if (!picture_ || picker_) return;
  namespace picker = platform::desktop::file_picker;
  auto started = picker::Picker::start({.kind = picker::Kind::Save,
                                        .title = std::string(recapText("Save\u2026")),
                                        .filters = {{"PNG", {"*.png"}}},
                                        .start = platform::paths::home() / RECAP_IMAGE_FILE});
  if (started) picker_ = std::move(*started);
}

bool RecapShareWindow::drawIfNeeded() {
  if (!visible()) return false;
  if (glfwWindowShouldClose(window_)) {
    glfwHideWindow(window_);
    return false;
  }
  // The save picker's answer: a chosen file gets the picture; anything else ends silently.
  if (picker_) {
    // poll gives nothing until the picker is done. The picker is then dropped whatever the answer,
    // which lets save open another. picture_ is tested because a new showing may have discarded it
    // in the meantime.
    if (auto answer = picker_->poll()) {
      picker_.reset();
      if (*answer && **answer && picture_) {
        std::filesystem::path file = ***answer;
        if (auto written = platform::window::png_io::write_file(file, *picture_)) saved_ = file;
      }
    }
  }
  followScale(window_, sizedScale_);
  const WindowFrame frame(window_, context_, 1.0f / 10);
  ImGuiIO& io = ImGui::GetIO();
  input_.feed(io);
  platform::window::gl_render::new_frame();
  ImGui::NewFrame();
  // The picture is rendered once, when the window first draws (in a frame: the fonts are set).
  if (!renderTried_ && summary_) {
    // Set before the attempt, so a failure is logged once and not repeated in each frame.
    renderTried_ = true;
    if (auto image = renderRecapImage(*summary_, hideProjects_)) {
      picture_ = std::move(*image);
      // The texture serves the preview only; picture_ keeps the pixels for copy and save.
      texture_ = platform::window::gl_render::upload_rgba(int(picture_->width), int(picture_->height), picture_->rgba.data());
    } else {
      appendAppLog("lk.log", "[Recap] the share picture could not be drawn: " + image.error());
    }
  }
  ImGui::SetNextWindowPos({0, 0});
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::Begin("##recap-share", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                              ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled({0, 0}, {float(WIDTH), float(HEIGHT)}, hexColor("#1B1C1F"));
  // The preview: the picture scaled to fit, or a placeholder while there is none.
  const float previewW = PREVIEW_HEIGHT * RECAP_IMAGE_WIDTH / RECAP_IMAGE_HEIGHT;
  const ImVec2 pa{(WIDTH - previewW) / 2, INSET}, pb{pa.x + previewW, INSET + PREVIEW_HEIGHT};
  if (texture_ != nullptr) {
    dl->AddRectFilled({pa.x, pa.y + 4}, {pb.x, pb.y + 4}, IM_COL32(0, 0, 0, 77), 12);
    dl->AddImageRounded(texture_, pa, pb, {0, 0}, {1, 1}, IM_COL32_WHITE, 12);
  } else {
    dl->AddRectFilled(pa, pb, hexColor("#131316"), 12);
  }
  // The buttons, centred under it.
  const std::string copyTitle(recapText(copied_ ? "Copied!" : "Copy image"));
  const std::string saveTitle(recapText("Save\u2026"));
  // Measured with the current title, so the row is centred anew when "Copied!" replaces "Copy
  // image".
  const float rowWidth = capsuleWidth(copyTitle) + 10 + capsuleWidth(saveTitle);
  const float by = pb.y + GAP;
  float x = (WIDTH - rowWidth) / 2;
  if (capsuleButton(dl, "recap.copy", {x, by}, copyTitle, ButtonLook::primary, picture_.has_value())) copy();
  x += capsuleWidth(copyTitle) + 10;
  if (capsuleButton(dl, "recap.save", {x, by}, saveTitle, ButtonLook::secondary, picture_.has_value())) save();
  ImGui::End();
  ImGui::Render();
  int fw = 0, fh = 0;
  glfwGetFramebufferSize(window_, &fw, &fh);
  // Needed in each frame: renderRecapImage leaves the viewport at the picture's size. The
  // framebuffer size is in pixels, not in points.
  glViewport(0, 0, fw, fh);
  // The same grey as the #1B1C1F fill above (27 / 255 = 0.106).
  glClearColor(0.106f, 0.11f, 0.122f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  platform::window::gl_render::render(ImGui::GetDrawData());
  glfwSwapBuffers(window_);
  shownTexts_.save();
  return picker_.has_value() || input_.waiting();
}

}  // namespace pemma
