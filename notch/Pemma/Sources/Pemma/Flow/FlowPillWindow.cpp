/*
 * Keeps the dictation pill in a GLFW window of its own: creates it on the first show, puts it at
 * an edge of a monitor's work area, draws it and cuts its X shape to what was drawn. A hidden
 * window is placed before it is mapped, and drawIfNeeded then draws one frame per call. The hot
 * rectangles link the frames: drawing returns them, applyShapes hands them to the X server, and
 * the next frame tests the pointer against them. placedEdge_ and placedScale_ record what the
 * window was sized for, so placeOn resizes it only on a change.
 */
#include "FlowPillWindow.hpp"

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <platform/x11_names.hpp>
#include <imgui.h>

#include <cmath>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <platform/window/content_scale.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/framebuffer.hpp>
#include <platform/window/gl_render.hpp>

#include "../Island/DragOverlays.hpp"
#include "../Shell/DisplayWatch.hpp"
#include "../Windows/WindowFrame.hpp"

namespace pemma {
namespace {

namespace content_scale = platform::window::content_scale;


// A notification above everything, on every desktop, off the task bar and
// pager, that the window manager never gives the focus.
/// A notification above everything that never takes the focus.
void setPillHints(Display* d, Window w) {
  setAboveAllHints(d, w, "_NET_WM_WINDOW_TYPE_NOTIFICATION");
  XWMHints* hints = XAllocWMHints();
  if (hints != nullptr) {
    // The flags name the fields that count; without InputHint the window manager would ignore
    // input = False.
    hints->flags = InputHint;
    hints->input = False;
    XSetWMHints(d, w, hints);
    XFree(hints);
  }
}

// The pill's size in pixels: its points at the desktop's scale.
std::pair<int, int> pixelSize(FlowPillEdge edge) {
  const auto [w, h] = FlowPillController::size(edge);
  return {content_scale::to_pixels(float(w)), content_scale::to_pixels(float(h))};
}

// Rectangles in points, grown by `grow` points, in the window's pixels.
std::vector<XRectangle> xRects(const std::vector<FlowRect>& rects, float grow, float scale) {
  // With grow 14 and scale 2, a rectangle at x 20 and 100 wide becomes x (20 - 14) * 2 = 12 and
  // width (100 + 28) * 2 = 256. A corner that falls left of or above the window is held at 0.
  std::vector<XRectangle> out;
  for (const FlowRect& r : rects) {
    const int x = int(std::floor((r.x - grow) * scale)), y = int(std::floor((r.y - grow) * scale));
    const int w = int(std::ceil((r.w + 2 * grow) * scale)), h = int(std::ceil((r.h + 2 * grow) * scale));
    out.push_back({short(std::max(0, x)), short(std::max(0, y)), (unsigned short)std::max(0, w), (unsigned short)std::max(0, h)});
  }
  return out;
}

}  // namespace

FlowPillWindow::FlowPillWindow(FlowPillController& pill, GLFWwindow* share, ImFontAtlas* atlas, const FlowAudioBands* bands)
    : pill_(pill), share_(share), atlas_(atlas), bands_(bands) {}

FlowPillWindow::~FlowPillWindow() {
  if (context_ != nullptr) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(context_);
    GLFWwindow* before = glfwGetCurrentContext();
    if (window_ != nullptr) glfwMakeContextCurrent(window_);
    glfwMakeContextCurrent(before == window_ ? nullptr : before);
    ImGui::DestroyContext(context_);
    // The caller's ImGui context comes back, unless it was the one just destroyed, whose pointer
    // must not stay current.
    ImGui::SetCurrentContext(previous == context_ ? nullptr : previous);
  }
  if (window_ != nullptr) glfwDestroyWindow(window_);
}

bool FlowPillWindow::open() {
  // Opened once: show calls this each time, and after a failure window_ is still null, so the next
  // show tries again.
  if (window_ != nullptr) return true;
  GLFWwindow* previous = glfwGetCurrentContext();
  // Laid out in points, as the island is: twice the pixels at 192 dpi.
  const auto [w, h] = pixelSize(pill_.model.edge);
  // GLFW keeps window hints from one creation to the next, so they are reset before the pill sets
  // its own.
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
  glfwWindowHint(GLFW_FLOATING, GLFW_TRUE);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  // Created hidden, so that hints, input shape and position are set before it can appear.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_FALSE);
  glfwWindowHint(GLFW_FOCUSED, GLFW_FALSE);
  glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
  window_ = glfwCreateWindow(w, h, "Pemma dictation", nullptr, share_);
  if (window_ == nullptr) {
    appendAppLog("lk.log", "[Zare] the dictation pill's window could not be opened");
    return false;
  }
  placedEdge_ = pill_.model.edge;
  placedScale_ = platform::window::fonts::scale();
  glfwSetWindowUserPointer(window_, this);
  // The press is only noted here and used by the next drawIfNeeded, so a click between two frames
  // is kept. A GLFW callback cannot capture, so it finds the object through the user pointer set
  // above.
  glfwSetMouseButtonCallback(window_, [](GLFWwindow* win, int button, int action, int) {
    if (button == GLFW_MOUSE_BUTTON_LEFT && action == GLFW_PRESS)
      static_cast<FlowPillWindow*>(glfwGetWindowUserPointer(win))->pressed_ = true;
  });
  Display* d = glfwGetX11Display();
  const Window xw = glfwGetX11Window(window_);
  setPillHints(d, xw);
  // Zero rectangles make an empty input region: clicks pass through to what lies below until
  // applyShapes gives the window its hot area.
  XShapeCombineRectangles(d, xw, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  glfwMakeContextCurrent(window_);
  // Acts on the current context, so it follows glfwMakeContextCurrent; with 0 a buffer swap does
  // not wait for the screen's refresh.
  glfwSwapInterval(0);
  ImGuiContext* before = ImGui::GetCurrentContext();
  context_ = ImGui::CreateContext(atlas_);
  ImGui::SetCurrentContext(context_);
  // Without a file name ImGui neither loads nor saves window settings on disk.
  ImGui::GetIO().IniFilename = nullptr;
  platform::window::gl_render::init();
  // Both current contexts, ImGui's and OpenGL's, go back to what the caller had, so its own
  // drawing goes on undisturbed.
  ImGui::SetCurrentContext(before);
  glfwMakeContextCurrent(previous);
  return true;
}

void FlowPillWindow::show(bool onPointerMonitor) {
  if (!open()) return;
  if (!displays_) displays_ = std::make_unique<DisplayWatch>([this] {
    if (visible()) place();
  });
  // A pill already shown stays where it is unless the pointer's monitor is asked for; a hidden one
  // is placed first, so it does not appear at an old spot.
  if (onPointerMonitor || !visible()) placeOn(onPointerMonitor);
  if (!visible()) glfwShowWindow(window_);
  // A mapped window's hints may be reset by a window manager: set them again.
  setPillHints(glfwGetX11Display(), glfwGetX11Window(window_));
}

void FlowPillWindow::hide() {
  if (window_ != nullptr && visible()) glfwHideWindow(window_);
}

bool FlowPillWindow::visible() const { return window_ != nullptr && glfwGetWindowAttrib(window_, GLFW_VISIBLE); }

std::pair<int, int> FlowPillWindow::position() const {
  int x = 0, y = 0;
  if (window_ != nullptr) glfwGetWindowPos(window_, &x, &y);
  return {x, y};
}

void FlowPillWindow::place() { placeOn(false); }

void FlowPillWindow::placeOn(bool pointerMonitor) {
  if (window_ == nullptr) return;
  const auto [w, h] = pixelSize(pill_.model.edge);
  const int margin = content_scale::to_pixels(4);
  // The monitor under the pointer, or the one holding the window's centre;
  // else the first.
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  if (count <= 0) return;
  GLFWmonitor* chosen = monitors[0];
  Display* d = glfwGetX11Display();
  Window root = DefaultRootWindow(d), child = 0;
  int px = 0, py = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  bool found = false;
  if (pointerMonitor) {
    // Fails when the pointer is on another X screen; found is then false and the first monitor is
    // kept.
    found = XQueryPointer(d, root, &root, &child, &px, &py, &wx, &wy, &mask);
  } else {
    int cw = 0, ch = 0;
    glfwGetWindowPos(window_, &px, &py);
    glfwGetWindowSize(window_, &cw, &ch);
    // The centre is taken from the size the window still has, so this comes before the resize
    // below.
    px += cw / 2;
    py += ch / 2;
    found = true;
  }
  if (placedEdge_ != pill_.model.edge || placedScale_ != platform::window::fonts::scale()) {
    glfwSetWindowSize(window_, w, h);
    placedEdge_ = pill_.model.edge;
    placedScale_ = platform::window::fonts::scale();
  }
  if (found) {
    for (int i = 0; i < count; ++i) {
      int mx = 0, my = 0;
      glfwGetMonitorPos(monitors[i], &mx, &my);
      const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
      // Left and top edges count, right and bottom do not: with two 1920-pixel monitors side by
      // side, x 1920 belongs to the second.
      if (mode && px >= mx && px < mx + mode->width && py >= my && py < my + mode->height) {
        chosen = monitors[i];
        break;
      }
    }
  }
  int vx = 0, vy = 0, vw = 0, vh = 0;
  glfwGetMonitorWorkarea(chosen, &vx, &vy, &vw, &vh);
  int x = 0, y = 0;
  // Example for the bottom edge: a work area of 1920 by 1040 at 0,0, a window of 200 by 50 and a
  // margin of 4 give x = 960 - 100 = 860 and y = 1040 - 4 - 50 = 986.
  switch (pill_.model.edge) {
    case FlowPillEdge::bottom:
      x = vx + vw / 2 - w / 2;
      y = vy + vh - margin - h;
      break;
    case FlowPillEdge::left:
      x = vx + margin;
      y = vy + vh / 2 - h / 2;
      break;
    case FlowPillEdge::right:
      x = vx + vw - w - margin;
      y = vy + vh / 2 - h / 2;
      break;
  }
  glfwSetWindowPos(window_, x, y);
}

void FlowPillWindow::applyShapes() {
  const float scale = platform::window::fonts::scale();
  // Shapes go to the X server only when the rectangles or the scale differ from the last ones
  // sent. The scale is compared too, since the same points then cover other pixels.
  if (hot_ == shaped_ && scale == shapedScale_) return;
  shaped_ = hot_;
  shapedScale_ = scale;
  Display* d = glfwGetX11Display();
  const Window xw = glfwGetX11Window(window_);
  // Drawn: the hot area with room for the shadows; input: the hot area.
  std::vector<XRectangle> drawn = xRects(hot_, 14, scale);
  std::vector<XRectangle> input = xRects(hot_, 0, scale);
  XShapeCombineRectangles(d, xw, ShapeBounding, 0, 0, drawn.data(), int(drawn.size()), ShapeSet, Unsorted);
  XShapeCombineRectangles(d, xw, ShapeInput, 0, 0, input.data(), int(input.size()), ShapeSet, Unsorted);
}

bool FlowPillWindow::drawIfNeeded(Instant now) {
  // The timers run before the visibility check, so they also advance while the pill is hidden.
  pill_.tick(now);
  if (displays_) displays_->dispatchPending();
  if (!visible()) return false;
  if (placedScale_ != platform::window::fonts::scale()) place();  // the desktop's scale changed
  const WindowFrame frame(window_, context_, 1.0f / 60);
  const double cx = frame.pointerX, cy = frame.pointerY;
  bool inside = false;
  // hot_ still holds the rectangles of the frame drawn before, the one the pointer was aimed at.
  for (const FlowRect& r : hot_)
    if (r.contains(float(cx), float(cy))) inside = true;
  pill_.pointerInside(inside, now);
  FlowPillInput input{{float(cx), float(cy)}, pressed_ && inside};
  // Dropped even when the press was outside, so that it cannot fire later once the pointer moves
  // in.
  pressed_ = false;
  platform::window::gl_render::new_frame();
  ImGui::NewFrame();
  hot_ = drawFlowPill(ImGui::GetBackgroundDrawList(), {0, 0}, pill_, view_, bands_, now, input);
  ImGui::Render();
  int fw = 0, fh = 0;
  glfwGetFramebufferSize(window_, &fw, &fh);
  glViewport(0, 0, fw, fh);
  // Alpha 0 leaves the parts that are not drawn see-through in the transparent framebuffer.
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  platform::window::gl_render::render(ImGui::GetDrawData());
  // Read before the swap, because the back buffer's content is undefined after it.
  if (keepPixels) pixels_ = platform::window::framebuffer::read_rgba(fw, fh);
  glfwSwapBuffers(window_);
  shownTexts_.save();
  applyShapes();
  using Phase = FlowPillModel::Phase;
  const Phase p = pill_.model.phase;
  // A message ("Pasted again") keeps the frames coming while it shows: its
  // first frame is drawn before the window's shape has grown to it.
  return p == Phase::listening || p == Phase::locked || p == Phase::thinking || p == Phase::failed ||
         p == Phase::pastedAgain || pill_.model.hovered ||
         pill_.model.announcement.has_value() || pill_.model.noteStartedAt.has_value();
}

}  // namespace pemma
