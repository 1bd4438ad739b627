// Under a real window manager (openbox): the island stays above a normal
// window, undecorated and unmoved, and hovering it leaves the keyboard with
// the window that had it. Also the corner placements move the panel.

#include <gtest/gtest.h>

#include "PemmaOnX.hpp"

namespace {

using namespace pemma_test;

class PemmaManaged : public ::testing::Test, public PemmaOnX {
 protected:
  void SetUp() override {
    if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  }
  /// The island window's top-left corner on the screen.
  std::pair<int, int> islandOrigin() {
    int ox = 0, oy = 0;
    Window child = 0;
    XTranslateCoordinates(x.x(), island, DefaultRootWindow(x.x()), 0, 0, &ox, &oy, &child);
    return {ox, oy};
  }
};

TEST_F(PemmaManaged, StaysAboveUndecoratedAndHoverKeepsTheFocus) {
  if (!startOpenbox()) FAIL() << "openbox did not start (scripts/deps installs openbox)";
  // Openbox names its check window before its start-up is over and does not
  // announce the end; a window mapped in between stays unmanaged.
  std::this_thread::sleep_for(1s);
  // A normal window that has the keyboard.
  Window normal = XCreateSimpleWindow(x.x(), DefaultRootWindow(x.x()), 300, 0, 1000, 400, 0, 0, 0xFFFFFF);
  XStoreName(x.x(), normal, "normal");
  XClassHint klass{const_cast<char*>("normal"), const_cast<char*>("Normal")};
  XSetClassHint(x.x(), normal, &klass);
  // Asked for by the user's own position, so the manager leaves it under the island.
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = 300;
  hints.y = 0;
  hints.width = 1000;
  hints.height = 400;
  XSetWMNormalHints(x.x(), normal, &hints);
  XMapWindow(x.x(), normal);
  XSync(x.x(), False);
  ASSERT_TRUE(waitFor([&] {
    XWindowAttributes attrs{};
    return XGetWindowAttributes(x.x(), normal, &attrs) && attrs.map_state == IsViewable;
  }, 5s)) << "openbox alive: " << (::waitpid(manager, nullptr, WNOHANG) == 0);

  ASSERT_TRUE(start());
  ASSERT_TRUE(waitFor([&] { return islandIs(240, 24); }, 10s));
  EXPECT_EQ(islandOrigin(), std::make_pair(440, 0)) << "unmoved by the manager";
  // Undecorated: the manager's frame, if any, is no larger than the panel.
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  XQueryTree(x.x(), island, &root, &parent, &children, &n);
  if (children) XFree(children);
  XWindowAttributes frame{};
  XGetWindowAttributes(x.x(), parent, &frame);
  EXPECT_TRUE(parent == root || (frame.width == 720 && frame.height == 560));
  // Above the normal window: later in the stacking order.
  auto stacking = property(root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  auto at = [&](Window w) { return std::find(stacking.begin(), stacking.end(), long(w)) - stacking.begin(); };
  if (!stacking.empty() && std::find(stacking.begin(), stacking.end(), long(island)) != stacking.end()) {
    EXPECT_GT(at(island), at(normal));
  }
  XRaiseWindow(x.x(), normal);
  XSetInputFocus(x.x(), normal, RevertToParent, CurrentTime);
  XSync(x.x(), False);
  auto focused = [&] {
    int revert = 0;
    Window focus = 0;
    XGetInputFocus(x.x(), &focus, &revert);
    return focus;
  };
  ASSERT_TRUE(waitFor([&] { return focused() == normal; }, 3s));
  EXPECT_EQ(islandOrigin(), std::make_pair(440, 0)) << "still unmoved after the normal window rose";
  // Hovering the small island: the keyboard stays with the normal window.
  x.move(800, 12);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(focused(), normal);
  EXPECT_TRUE(screenshot("pemma-openbox.png"));
}

TEST_F(PemmaManaged, CornerPlacementsMoveThePanel) {
  struct Case {
    const char* placement;
    int islandX, islandY;  ///< the 60 x 60 island's corner on the 1600 x 1000 screen
  };
  const Case cases[] = {{"topLeft", 10, 10}, {"bottomRight", 1600 - 10 - 60, 1000 - 10 - 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.placement);
    writeDefaults(std::string(R"({"islandPlacement": ")") + c.placement + "\"}");
    ASSERT_TRUE(start());
    ASSERT_TRUE(waitFor([&] { return islandIs(60, 60); }, 10s));
    Box b = shapeExtents(ShapeBounding);
    EXPECT_EQ(b.x, c.islandX);
    EXPECT_EQ(b.y, c.islandY);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(30s), 0);
  }
}

}  // namespace
