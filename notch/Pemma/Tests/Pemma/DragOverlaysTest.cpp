// The drag's marks as X windows on a private X server: override-redirect,
// no input region (every click passes through), a bounding shape that is
// the mark itself, moved without reshaping, unmapped when hidden.

#include <Pemma/Island/DragOverlays.hpp>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <platform/x11_names.hpp>

#include "private_x.hpp"

namespace pemma {
namespace {

/// Whether the window's shape of `kind` covers the window point (x, y).
bool covers(Display* d, unsigned long w, int kind, int x, int y) {
  int count = 0, order = 0;
  XRectangle* rects = XShapeGetRectangles(d, w, kind, &count, &order);
  bool in = false;
  for (int i = 0; i < count; ++i)
    in = in || (x >= rects[i].x && y >= rects[i].y && x < rects[i].x + rects[i].width && y < rects[i].y + rects[i].height);
  if (rects) XFree(rects);
  return in;
}

int inputRects(Display* d, unsigned long w) {
  int count = 0, order = 0;
  XRectangle* rects = XShapeGetRectangles(d, w, ShapeInput, &count, &order);
  if (rects) XFree(rects);
  return count;
}

TEST(DragOverlays, EachMarkIsAClickThroughWindowShapedLikeItself) {
  tw_test::PrivateX x;
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  Display* d = x.x();
  DragOverlays marks(d);
  marks.ghost.show(Rect{100, 100, 66, 66});
  marks.snap.show(Rect{300, 200, 200, 120});
  marks.outline.show(Rect{10, 400, 300, 200});
  marks.raiseGhost();
  XSync(d, False);
  struct Case {
    const char* name;
    OverlayWindow& mark;
    int inX, inY;    // a point of the mark
    int outX, outY;  // a point of its window the mark leaves clear
  };
  const Case cases[] = {
      {"ghost: a disc", marks.ghost, 33, 33, 2, 2},
      {"snap target: a frame", marks.snap, 1, 60, 100, 60},
      {"window outline: a frame inset", marks.outline, 3, 100, 0, 100},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.mark.xid(), 0u) << c.name;
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(d, c.mark.xid(), &a)) << c.name;
    EXPECT_TRUE(a.override_redirect) << c.name;
    EXPECT_EQ(a.map_state, IsViewable) << c.name;
    EXPECT_EQ(inputRects(d, c.mark.xid()), 0) << c.name << ": clicks pass through";
    EXPECT_TRUE(covers(d, c.mark.xid(), ShapeBounding, c.inX, c.inY)) << c.name;
    EXPECT_FALSE(covers(d, c.mark.xid(), ShapeBounding, c.outX, c.outY)) << c.name;
  }
  // The ghost stays on top of the marks shown after it.
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned n = 0;
  ASSERT_TRUE(XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n));
  ASSERT_GT(n, 0u);
  EXPECT_EQ(children[n - 1], marks.ghost.xid());
  XFree(children);
  // Moving keeps the window; hiding unmaps it.
  const unsigned long ghost = marks.ghost.xid();
  marks.ghost.show(Rect{400, 300, 66, 66});
  marks.ghost.show(std::nullopt);
  XSync(d, False);
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(d, ghost, &a));
  EXPECT_EQ(a.x, 400);
  EXPECT_EQ(a.map_state, IsUnmapped);
  EXPECT_FALSE(marks.ghost.shown());
}

}  // namespace
}  // namespace pemma
