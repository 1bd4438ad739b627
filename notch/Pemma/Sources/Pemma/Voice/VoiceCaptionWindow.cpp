/*
 * Draws the voice caption, a rounded capsule with the heard line and the answer, in its own X11
 * window that shares GL objects and fonts with the island's. The manager shows, places and fades
 * it through the panel methods, which mostly record state; drawIfNeeded then does the work of a
 * frame. It reads presses, measures the texts into layout_, steps the animations, draws, and last
 * cuts the window's shapes to what was drawn. Sizes are in points until they reach X11, where they
 * are multiplied by the desktop's scale. Presses come in two ways: GLFW callbacks for the capsule,
 * raw XInput2 events for the rest of the screen.
 */
#include "VoiceCaptionWindow.hpp"

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/shape.h>
#include <platform/x11_names.hpp>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Voice/VoiceActionRunner.hpp>
#include <platform/window/content_scale.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/framebuffer.hpp>
#include <platform/window/gl_render.hpp>

#include "../Windows/WindowFrame.hpp"

namespace pemma {
namespace {

namespace content_scale = platform::window::content_scale;

// The capsule is laid out in points, as the island is; the window, its
// place and its shapes are in pixels at the desktop's scale.

constexpr float FONT = 12;
constexpr float WIDTH = float(VoiceCaption::TEXT_WIDTH);
// The right margin is wider because the chevron sits in it, between 12 and 20 points from the
// capsule's edge.
constexpr float LEADING = 14, TRAILING = 28, VERTICAL = 9, ROW_GAP = 3, RADIUS = 14;

// Adding 0.5 rounds to the nearest step: an alpha of 0.55 gives 140.75, cut to 140.
ImU32 white(float a) { return IM_COL32(255, 255, 255, int(std::clamp(a, 0.0f, 1.0f) * 255 + 0.5f)); }

// A wrap of 0 measures the text as unwrapped lines. GetFont reads the current ImGui context, so
// the caption's own must be current, with its frame begun.
ImVec2 measureText(const std::string& text, float wrap) {
  ImFont* font = ImGui::GetFont();
  return font->CalcTextSizeA(FONT, FLT_MAX, wrap, text.data(), text.data() + text.size());
}

// Byte offsets where each character of `text` starts.
std::vector<std::size_t> characterStarts(std::string_view text) {
  std::vector<std::size_t> starts;
  // In UTF-8 the bytes after a character's first have the form 10xxxxxx. Skipping them means a cut
  // at one of these offsets cannot split a character: "é" is two bytes but gives one start.
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  return starts;
}

// The line cut at its head so that its last words fit in `width`.
std::string fitHead(const std::string& text, float width) {
  if (measureText(text, 0).x <= width) return text;
  const auto starts = characterStarts(text);
  // Binary search for the fewest characters to drop. With 10 characters of which 4 must go, mid is
  // 5 (fits), 2 (too wide), 4 (fits), 3 (too wide), and lo ends at 4. If no character fits, lo
  // reaches the end and the ellipsis stands alone.
  std::size_t lo = 0, hi = starts.size();  // characters dropped from the head
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (measureText("\u2026" + text.substr(starts[mid]), 0).x <= width) hi = mid;
    else lo = mid + 1;
  }
  return lo < starts.size() ? "\u2026" + text.substr(starts[lo]) : std::string("\u2026");
}

// The answer cut at its tail so that it fits in two wrapped lines.
std::string fitTwoLines(const std::string& text, double twoLines) {
  if (measureText(text, WIDTH).y <= twoLines + 1) return text;
  const auto starts = characterStarts(text);
  std::size_t lo = 0, hi = starts.size();  // characters kept
  while (lo < hi) {
    // Rounded up, since lo = mid must make progress: with lo 3 and hi 4, rounding down would give
    // 3 again and loop forever.
    const std::size_t mid = (lo + hi + 1) / 2;
    const std::string cut = text.substr(0, mid < starts.size() ? starts[mid] : text.size()) + "\u2026";
    if (measureText(cut, WIDTH).y <= twoLines + 1) lo = mid;
    else hi = mid - 1;
  }
  return text.substr(0, lo < starts.size() ? starts[lo] : text.size()) + "\u2026";
}

// The capsule's rounded rectangle as one span per row (rows inside the
// corners are shorter), for a shape that needs no compositor; in pixels.
std::vector<XRectangle> capsuleRows(int top, int w, int h, double radius) {
  std::vector<XRectangle> rows;
  for (int y = 0; y < h; ++y) {
    // Measured from the pixel row's centre to the nearer of the top and bottom edges, so both
    // pairs of corners come from one formula. With a radius of 14 the first row has 0.5, dy 13.5
    // and an inset of 14 - sqrt(13.75), about 10.3, so it starts at x = 10.
    const double fromEdge = std::min(y + 0.5, h - y - 0.5);
    double inset = 0;
    if (fromEdge < radius) {
      const double dy = radius - fromEdge;
      inset = radius - std::sqrt(std::max(0.0, radius * radius - dy * dy));
    }
    const int x0 = int(std::lround(inset)), x1 = w - x0;
    if (x1 > x0) rows.push_back({short(x0), short(top + y), static_cast<unsigned short>(x1 - x0), 1});
  }
  return rows;
}

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

}  // namespace

VoiceCaptionWindow::VoiceCaptionWindow(VoiceCaptionManager& manager, GLFWwindow* share, ImFontAtlas* atlas,
                                       std::function<bool()> french)
    : manager_(manager), share_(share), atlas_(atlas), french_(std::move(french)) {}

VoiceCaptionWindow::~VoiceCaptionWindow() {
  if (context_ != nullptr) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(context_);
    ImGui::DestroyContext(context_);
    // What was current before comes back, unless it was the context just destroyed, which would
    // leave a dangling pointer.
    ImGui::SetCurrentContext(previous == context_ ? nullptr : previous);
  }
  if (window_ != nullptr) glfwDestroyWindow(window_);
  if (raw_ != nullptr) XCloseDisplay(raw_);
}

// The caption's window lies over the island. A drag source that picks the
// window under the pointer by its rectangle would hand a file dropped on the
// island to the caption, whose toolkit takes it and drops it on the floor:
// the caption names the island's drop receiver as its own.
void VoiceCaptionWindow::forwardDropsToIsland(Display* d, Window caption) {
  if (share_ == nullptr) return;
  const Atom proxy = atom(d, "XdndProxy");
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, glfwGetX11Window(share_), proxy, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success &&
      type == XA_WINDOW && format == 32 && count == 1) {
    // Xlib hands back 32-bit properties as an array of longs, and Window is an unsigned long, so
    // the first element can be read directly. If the island has no such property, the caption gets
    // none either.
    Window receiver = *reinterpret_cast<Window*>(data);
    XChangeProperty(d, caption, proxy, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&receiver), 1);
  }
  if (data != nullptr) XFree(data);
}

// Builds the window once, on the first orderFront; later calls return true at once. The window
// stays hidden throughout, and the GL and ImGui contexts that were current are put back before the
// end, as the island draws with its own.
bool VoiceCaptionWindow::open() {
  if (window_ != nullptr) return true;
  GLFWwindow* previous = glfwGetCurrentContext();
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
  glfwWindowHint(GLFW_FLOATING, GLFW_TRUE);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_FALSE);
  glfwWindowHint(GLFW_FOCUSED, GLFW_FALSE);
  glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
  window_ = glfwCreateWindow(content_scale::to_pixels(float(VoiceCaption::PANEL_WIDTH)),
                             content_scale::to_pixels(float(VoiceCaption::PANEL_HEIGHT)), "Pemma caption", nullptr,
                             share_);
  if (window_ == nullptr) {
    appendAppLog("lk.log", "[Voice] the caption's window could not be opened");
    return false;
  }
  sizedScale_ = platform::window::fonts::scale();
  glfwSetWindowUserPointer(window_, this);
  // The callbacks just note the press and the wheel's travel; drawIfNeeded acts on them once the
  // frame's layout is known.
  glfwSetMouseButtonCallback(window_, [](GLFWwindow* win, int button, int action, int) {
    if (button == GLFW_MOUSE_BUTTON_LEFT && action == GLFW_PRESS)
      static_cast<VoiceCaptionWindow*>(glfwGetWindowUserPointer(win))->pressed_ = true;
  });
  glfwSetScrollCallback(window_, [](GLFWwindow* win, double, double dy) {
    static_cast<VoiceCaptionWindow*>(glfwGetWindowUserPointer(win))->wheel_ += dy;
  });
  Display* d = glfwGetX11Display();
  const Window xw = glfwGetX11Window(window_);
  // Never managed, never focused, above the other windows while mapped.
  XSetWindowAttributes a{};
  // A window manager looks at this flag when the window is mapped, so it has to be set before the
  // first glfwShowWindow.
  a.override_redirect = True;
  XChangeWindowAttributes(d, xw, CWOverrideRedirect, &a);
  Atom type = atom(d, "_NET_WM_WINDOW_TYPE_NOTIFICATION");
  XChangeProperty(d, xw, atom(d, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&type), 1);
  // Both shapes start empty: nothing shows and no click is caught until applyShapes has run after
  // the first drawn frame.
  XShapeCombineRectangles(d, xw, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  XShapeCombineRectangles(d, xw, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  forwardDropsToIsland(d, xw);
  glfwMakeContextCurrent(window_);
  // No wait for the display's refresh in glfwSwapBuffers, which would hold up the main thread for
  // this second window.
  glfwSwapInterval(0);
  ImGuiContext* before = ImGui::GetCurrentContext();
  context_ = ImGui::CreateContext(atlas_);
  ImGui::SetCurrentContext(context_);
  // Keeps ImGui from writing its settings file for this context.
  ImGui::GetIO().IniFilename = nullptr;
  platform::window::gl_render::init();
  ImGui::SetCurrentContext(before);
  glfwMakeContextCurrent(previous);
  // Presses aimed at other programs: raw presses on the root, on a
  // connection of the caption's own (the island's events stay GLFW's).
  raw_ = XOpenDisplay(DisplayString(d));
  int event = 0, error = 0, major = 2, minor = 0;
  if (raw_ != nullptr && (!XQueryExtension(raw_, "XInputExtension", &xiOpcode_, &event, &error) ||
                          XIQueryVersion(raw_, &major, &minor) != Success))
    xiOpcode_ = -1;
  return true;
}

void VoiceCaptionWindow::orderFront() {
  if (!open()) return;
  if (!isShown()) {
    // Moved before it is shown, so it does not flash at its former place.
    place();
    glfwShowWindow(window_);
    XRaiseWindow(glfwGetX11Display(), glfwGetX11Window(window_));
  }
  // The selection lasts as long as the connection, so it is made once, and hiding the caption
  // leaves it in force.
  if (raw_ != nullptr && xiOpcode_ >= 0 && !rawSelected_) {
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(raw_, DefaultRootWindow(raw_), &mask, 1);
    XFlush(raw_);
    rawSelected_ = true;
  }
}

void VoiceCaptionWindow::orderOut() {
  if (window_ != nullptr && isShown()) glfwHideWindow(window_);
}

bool VoiceCaptionWindow::isShown() const { return window_ != nullptr && glfwGetWindowAttrib(window_, GLFW_VISIBLE); }

void VoiceCaptionWindow::setFrame(const Rect& frame) {
  // Kept even before the window exists; orderFront places the window from it later.
  frame_ = frame;
  if (window_ != nullptr) place();
}

void VoiceCaptionWindow::place() {
  glfwSetWindowPos(window_, content_scale::to_pixels(float(frame_.x)), content_scale::to_pixels(float(frame_.y)));
}

// Linear from fadeFrom_ to fadeTarget_: a fade from 0 to 1 over 0.2 s stands at 0.25 after 0.05 s.
// A duration of zero or less gives the target at once.
double VoiceCaptionWindow::alpha() const {
  if (fadeSeconds_ <= 0) return fadeTarget_;
  const double t = std::clamp((glfwGetTime() - fadeStart_) / fadeSeconds_, 0.0, 1.0);
  return fadeFrom_ + (fadeTarget_ - fadeFrom_) * t;
}

void VoiceCaptionWindow::fadeTo(double target, double seconds) {
  // Must be read before the other fields change, so a fade that interrupts another goes on from
  // the opacity now on screen instead of jumping.
  fadeFrom_ = alpha();
  fadeTarget_ = target;
  fadeStart_ = glfwGetTime();
  fadeSeconds_ = seconds;
}

void VoiceCaptionWindow::setAcceptsMouse(bool accepts) { accepts_ = accepts; }

// Root coordinates in points, the unit of frame_: at a scale of 2, pixel 800 becomes 400. There is
// no value when the window is not open or the pointer is on another X screen.
std::optional<std::pair<double, double>> VoiceCaptionWindow::pointer() const {
  if (window_ == nullptr) return std::nullopt;
  Display* d = glfwGetX11Display();
  Window root = DefaultRootWindow(d), child = 0;
  int px = 0, py = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(d, root, &root, &child, &px, &py, &wx, &wy, &mask)) return std::nullopt;
  const double scale = platform::window::fonts::scale();
  return std::pair<double, double>{px / scale, py / scale};
}

void VoiceCaptionWindow::readPresses() {
  if (raw_ == nullptr) return;
  bool pressed = false;
  // The queue is emptied in full, so several presses since the last frame count as one. Event data
  // is freed just where XGetEventData succeeded.
  while (XPending(raw_) > 0) {
    XEvent event;
    XNextEvent(raw_, &event);
    XGenericEventCookie* cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != xiOpcode_ || !XGetEventData(raw_, cookie)) continue;
    if (cookie->evtype == XI_RawButtonPress && static_cast<const XIRawEvent*>(cookie->data)->detail == 1)
      pressed = true;
    XFreeEventData(raw_, cookie);
  }
  if (!pressed) return;
  // A press on the capsule is the capsule's own tap.
  const auto p = pointer();
  // Uses the layout of the previous frame, the one the user saw when pressing, because
  // drawIfNeeded calls this before it measures again.
  const Rect capsule = VoiceCaption::capsuleRect(frame_, manager_.state.topOffset, layout_.capsuleHeight);
  if (p && layout_.capsuleHeight > 0 && capsule.contains(p->first, p->second)) return;
  manager_.clickElsewhere();
}

VoiceCaptionLayout VoiceCaptionWindow::measure() const {
  const VoiceCaptionState& s = manager_.state;
  VoiceCaptionLayout l;
  std::string listening;
  if (s.isListening && s.liveLine.empty()) {
    const bool fr = french_ && french_();
    listening = VoiceActionRunner::localizedString("voice.caption-listening", fr ? "fr-FR" : "en-US");
    // Getting the key itself back means there is no translation, so the built-in text is used.
    if (listening == "voice.caption-listening") listening = VoiceCaption::listeningText(fr);
  }
  l.heard = VoiceCaption::heard(s, listening);
  l.answer = VoiceCaption::answer(s);
  l.lineHeight = measureText("A", WIDTH).y;
  l.fullHeight = measureText(l.answer.empty() ? std::string(" ") : l.answer, WIDTH).y;
  l.twoLineHeight = measureText("A\nA", WIDTH).y;
  l.hasMore = VoiceCaption::hasMore(l.fullHeight, l.twoLineHeight);
  l.bodyHeight = VoiceCaption::bodyHeight(l.answer.empty(), s.isExpanded, l.fullHeight, l.twoLineHeight);
  l.scrolls = VoiceCaption::scrolls(s.isExpanded, l.fullHeight, l.twoLineHeight);
  // capsuleHeight stays 0 here, which the drawing and the shapes take as nothing to show.
  if (l.heard.empty() && l.answer.empty()) return l;
  // With both rows 12 points high the sum is 18 + 12 + 3 + 12 = 45; with one row alone the gap is
  // left out, giving 30.
  double h = 2 * VERTICAL;
  if (!l.heard.empty()) h += l.lineHeight;
  if (!l.heard.empty() && !l.answer.empty()) h += ROW_GAP;
  if (!l.answer.empty()) h += l.bodyHeight;
  l.capsuleHeight = std::ceil(h);
  return l;
}

void VoiceCaptionWindow::applyShapes(float capsuleTop, float capsuleHeight) {
  Display* d = glfwGetX11Display();
  const Window xw = glfwGetX11Window(window_);
  const float scale = platform::window::fonts::scale();
  const int top = int(std::lround(capsuleTop * scale)), height = int(std::lround(capsuleHeight * scale));
  const int width = content_scale::to_pixels(float(VoiceCaption::PANEL_WIDTH));
  // Compared in whole pixels, so a frame that moves the capsule by less than a pixel sends no new
  // shape to the server.
  if (shaped_ != std::pair{top, height}) {
    shaped_ = {top, height};
    // Set to the opposite of accepts_ so that the test below does not return early and the input
    // shape is rebuilt too.
    inputShaped_ = !accepts_;  // the input shape follows the new capsule
    std::vector<XRectangle> rows;
    if (height > 0) rows = capsuleRows(top, width, height, RADIUS * scale);
    XShapeCombineRectangles(d, xw, ShapeBounding, 0, 0, rows.data(), int(rows.size()), ShapeSet, Unsorted);
  }
  if (inputShaped_ == accepts_) return;
  inputShaped_ = accepts_;
  std::vector<XRectangle> input;
  if (accepts_ && height > 0)
    input.push_back({0, short(top), static_cast<unsigned short>(width), static_cast<unsigned short>(height)});
  XShapeCombineRectangles(d, xw, ShapeInput, 0, 0, input.data(), int(input.size()), ShapeSet, Unsorted);
}

bool VoiceCaptionWindow::drawIfNeeded() {
  if (!isShown()) return false;
  readPresses();
  manager_.updateMouseAcceptance();
  // The desktop's scale changed: the same points in other pixels.
  if (followScale(window_, sizedScale_)) {
    place();
    // No real capsule has these values, so applyShapes sets both shapes again at the new scale.
    shaped_ = {-1, -1};
  }
  const WindowFrame frame(window_, context_, 1.0f / 60);
  platform::window::gl_render::new_frame();
  ImGui::NewFrame();

  layout_ = measure();
  const VoiceCaptionState& s = manager_.state;
  const float a = float(alpha());
  const double now = glfwGetTime();
  // A new place under a larger island springs there, under a smaller one it
  // eases shut, as the island itself does; a show jumps.
  if (manager_.moves() != seenMoves_) {
    // The move count tells a new request from a frame that just continues the last one; restarting
    // the motion in each frame would keep it from settling.
    seenMoves_ = manager_.moves();
    const IslandMotion motion = !manager_.lastMoveAnimated() ? IslandMotion::jump
                                : manager_.lastMoveClosing() ? IslandMotion::closeEase
                                                             : IslandMotion::openSpring;
    moveFrame(offset_, {0, s.topOffset, 0, 0}, IslandMode::compact, motion, now);
  }
  // The top offset travels in the height of the animated frame. Until a first move sets a target,
  // the manager's value is used as it is.
  const float top = offset_.target ? float(drawnFrame(offset_, now).height) : float(s.topOffset);
  // The answer box springs open and shut (0.42 s, 0.86 of critical damping);
  // a new answer's height applies at once.
  const bool reduced = platform::window::motion::REDUCED.load();
  const float bodyTarget = float(layout_.bodyHeight);
  // A changed height with an unchanged expanded flag means the text itself changed, so the spring
  // is put at its target and at rest. When the flag has flipped, the old value is kept and the box
  // springs from there.
  if (!bodyStarted_ || (bodyTarget != bodyTarget_ && s.isExpanded == bodyExpanded_)) {
    body_.value = bodyTarget;
    body_.velocity = 0;
    body_.time = now;
  }
  bodyStarted_ = true;
  bodyTarget_ = bodyTarget;
  bodyExpanded_ = s.isExpanded;
  const float body = platform::window::motion::step(body_, bodyTarget, 0.42f, 0.5f, now, reduced, 0.86f);
  // The fixed part plus the moving box: a capsule of 45 with a body of 12, while the box is at 20,
  // is drawn 33 + 20 = 53 high.
  const float h = layout_.capsuleHeight > 0 ? float(layout_.capsuleHeight - layout_.bodyHeight) + body : 0;
  ImDrawList* dl = ImGui::GetBackgroundDrawList();
  if (h > 0) {
    const ImVec2 c0{0, top}, c1{float(VoiceCaption::PANEL_WIDTH), top + h};
    dl->AddRectFilled(c0, c1, IM_COL32(0, 0, 0, int(0.92f * a * 255 + 0.5f)), RADIUS);
    float y = top + VERTICAL;
    const float x = LEADING;
    if (!layout_.heard.empty()) {
      const std::string line = fitHead(layout_.heard, WIDTH);
      dl->AddText(ImGui::GetFont(), FONT, {x, y}, white(0.55f * a), line.data(), line.data() + line.size());
      y += float(layout_.lineHeight) + ROW_GAP;
    }
    if (!layout_.answer.empty()) {
      const float box = body;
      if (layout_.scrolls) {
        // A wheel step moves the text by 20 points, and turning up lowers the offset. With 120
        // points of text in a box of 84, the offset runs from 0 to 36.
        scroll_ = std::clamp(scroll_ - wheel_ * 20, 0.0, layout_.fullHeight - box);
      } else {
        scroll_ = 0;
      }
      // Cleared even when the answer does not scroll, or old wheel turns would make a later long
      // answer jump.
      wheel_ = 0;
      const std::string text =
          s.isExpanded && layout_.hasMore ? layout_.answer : fitTwoLines(layout_.answer, layout_.twoLineHeight);
      // The box counts whole lines of the font's size; the last line's
      // descenders hang below it (the next line's ink starts lower than they end).
      const ImFont* font = ImGui::GetFont();
      // Descent is negative in ImGui, so the difference is the font's full height. With an ascent
      // of 15, a descent of -4 and a size of 16, that is 19 * 12 / 16 - 12 = 2.25 points below the
      // box.
      const float descenders = std::max(0.0f, (font->Ascent - font->Descent) * FONT / font->FontSize - FONT);
      dl->PushClipRect({x, y}, {x + WIDTH, y + box + descenders}, true);
      dl->AddText(ImGui::GetFont(), FONT, {x, y - float(scroll_)}, white(a), text.data(), text.data() + text.size(),
                  WIDTH);
      dl->PopClipRect();
    }
    if (layout_.hasMore) {
      // The chevron, pointing down, turned over while expanded.
      const float cx = c1.x - 12 - 4, cy = c1.y - 11 - 2.5f;
      const float dy = s.isExpanded ? -2.5f : 2.5f;
      dl->AddPolyline(std::array<ImVec2, 3>{ImVec2{cx - 4, cy - dy}, ImVec2{cx, cy + dy}, ImVec2{cx + 4, cy - dy}}.data(),
                      3, white(0.4f * a), 0, 1.6f);
    }
  }
  // A press on the capsule: its tap.
  if (pressed_) {
    // Cleared even when the press missed the drawn capsule, so it cannot count as a tap in a later
    // frame.
    pressed_ = false;
    if (h > 0 && frame.pointerY >= top && frame.pointerY < top + h) manager_.tap(layout_.hasMore);
  }

  ImGui::Render();
  int fw = 0, fh = 0;
  glfwGetFramebufferSize(window_, &fw, &fh);
  glViewport(0, 0, fw, fh);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  platform::window::gl_render::render(ImGui::GetDrawData());
  // Read before the swap, after which the back buffer's contents are undefined.
  if (keepPixels) pixels_ = platform::window::framebuffer::read_rgba(fw, fh);
  glfwSwapBuffers(window_);
  shownTexts_.save();
  // The manager gets the height the capsule is heading for, while the shapes below follow the
  // height just drawn, so the window's outline keeps to the picture during the spring.
  manager_.setCapsuleHeight(layout_.capsuleHeight);
  applyShapes(top, h);
  XFlush(glfwGetX11Display());
  // True asks for another frame: the fade still runs, the top still moves, or the box is more than
  // half a point from its target.
  return (fadeSeconds_ > 0 && glfwGetTime() - fadeStart_ < fadeSeconds_) || frameMoving(offset_, now) ||
         std::abs(body - float(layout_.bodyHeight)) > 0.5f;
}

}  // namespace pemma
