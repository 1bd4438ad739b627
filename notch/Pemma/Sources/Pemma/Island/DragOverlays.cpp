/*
 * Draws the marks shown during a window drag as plain X windows whose background colour is the
 * mark and whose shape cuts away the rest. show() drives them: it creates the window at first use,
 * moves it, reshapes it when its size changes, and maps or unmaps it. A hidden mark keeps its
 * window for the next show(), and the destructor destroys it. A separate helper writes window
 * manager hints on a given window.
 */
#include "DragOverlays.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <platform/x11_names.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace pemma {

void setAboveAllHints(Display* d, unsigned long w, const char* typeName) {
  auto atom = [d](const char* name) { return XInternAtom(d, name, False); };
  Atom type = atom(typeName);
  XChangeProperty(d, w, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&type), 1);
  // Xlib takes format 32 properties as an array of longs, whatever the size of a long; Atom is
  // that wide, so the array can be passed as it is.
  Atom states[] = {atom("_NET_WM_STATE_ABOVE"), atom("_NET_WM_STATE_STICKY"), atom("_NET_WM_STATE_SKIP_TASKBAR"),
                   atom("_NET_WM_STATE_SKIP_PAGER")};
  XChangeProperty(d, w, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(states), 4);
  // All desktops.
  long desktop = 0xFFFFFFFF;
  XChangeProperty(d, w, atom("_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&desktop), 1);
}

namespace {

constexpr int FRAME = 3;  ///< the outline's and the target's line, pixels
constexpr int OUTLINE_INSET = 2;

/// The mark's colour as a pixel of a true-colour visual (0xRRGGBB).
unsigned long colourOf(OverlayKind kind) {
  switch (kind) {
    case OverlayKind::ghost: return 0xE07950;
    case OverlayKind::snapTarget: return 0xF5F6F8;
    case OverlayKind::windowOutline: return 0xDADCE0;
  }
  return 0xFFFFFF;
}

/// A frame `line` wide, `inset` in from the edges of a w x h window.
std::vector<XRectangle> frameRects(int w, int h, int inset, int line) {
  const int iw = std::max(0, w - 2 * inset), ih = std::max(0, h - 2 * inset);
  const auto s = [](int v) { return short(std::clamp(v, 0, 32767)); };
  const auto u = [](int v) { return static_cast<unsigned short>(std::clamp(v, 0, 65535)); };
  return {
      {s(inset), s(inset), u(iw), u(line)},
      {s(inset), s(inset + ih - line), u(iw), u(line)},
      {s(inset), s(inset), u(line), u(ih)},
      {s(inset + iw - line), s(inset), u(line), u(ih)},
  };
}

/// A disc `diameter` across centred in a w x h window, one span per row.
std::vector<XRectangle> discRects(int w, int h, double diameter) {
  std::vector<XRectangle> rows;
  const double r = diameter / 2, cx = w / 2.0, cy = h / 2.0;
  for (int y = int(std::floor(cy - r)); y < int(std::ceil(cy + r)); ++y) {
    const double dy = y + 0.5 - cy;
    if (std::abs(dy) > r) continue;
    // Half the disc's width at the middle of this row. In a 10 x 10 window with diameter 6, row 2
    // has dy = -2.5 and half about 1.66, so the span runs from 3 to 7, while row 4 runs from 2 to
    // 8.
    const double half = std::sqrt(r * r - dy * dy);
    const int x0 = int(std::lround(cx - half)), x1 = int(std::lround(cx + half));
    if (x1 > x0) rows.push_back({short(x0), short(y), static_cast<unsigned short>(x1 - x0), 1});
  }
  return rows;
}

}  // namespace

OverlayWindow::~OverlayWindow() {
  if (window_ != 0 && display_ != nullptr) {
    XDestroyWindow(display_, window_);
    XFlush(display_);
  }
}

void OverlayWindow::create(const Rect& frame) {
  Display* d = display_;
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = colourOf(kind_);
  a.border_pixel = 0;
  window_ = XCreateWindow(d, DefaultRootWindow(d), int(frame.x), int(frame.y), unsigned(std::max(1.0, frame.w)),
                          unsigned(std::max(1.0, frame.h)), 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWBackPixel | CWBorderPixel, &a);
  // Every click passes through to what lies under the mark.
  XShapeCombineRectangles(d, window_, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  XStoreName(d, window_, "Pemma drag mark");
}

void OverlayWindow::reshape(int w, int h) {
  width_ = w;
  height_ = h;
  std::vector<XRectangle> rects;
  switch (kind_) {
    case OverlayKind::ghost: rects = discRects(w, h, std::min(w, h) * 0.6); break;
    case OverlayKind::snapTarget: rects = frameRects(w, h, 0, FRAME); break;
    case OverlayKind::windowOutline: rects = frameRects(w, h, OUTLINE_INSET, FRAME); break;
  }
  // The bounding shape limits what is visible to these rectangles. It leaves the empty input shape
  // from create() alone, so clicks still pass through after a resize.
  XShapeCombineRectangles(display_, window_, ShapeBounding, 0, 0, rects.data(), int(rects.size()), ShapeSet,
                          Unsorted);
}

void OverlayWindow::show(const std::optional<Rect>& frame) {
  if (display_ == nullptr) return;
  // No frame means hide. The window may not exist yet, so the unmap depends on shown_, which is
  // set only after a window was created.
  if (!frame) {
    if (shown_) XUnmapWindow(display_, window_);
    shown_ = false;
    XFlush(display_);
    return;
  }
  if (window_ == 0) create(*frame);
  const int w = std::max(1, int(std::lround(frame->w))), h = std::max(1, int(std::lround(frame->h)));
  XMoveResizeWindow(display_, window_, int(std::lround(frame->x)), int(std::lround(frame->y)), unsigned(w),
                    unsigned(h));
  // Dragging mostly moves a mark, so the shape is rebuilt only for a new size.
  if (w != width_ || h != height_) reshape(w, h);
  // Raising happens only when a hidden mark appears; a mark already on screen keeps its place in
  // the stack, which is why raiseGhost() exists to lift the ghost.
  if (!shown_) XMapRaised(display_, window_);
  shown_ = true;
  XFlush(display_);
}

void DragOverlays::raiseGhost() {
  if (!ghost.shown()) return;
  // The ghost's display is the one all three marks share.
  if (Display* d = display_) {
    XRaiseWindow(d, ghost.xid());
    XFlush(d);
  }
}

}  // namespace pemma
