// The desktop mascot in the real `pemma` under a private X server, as a user
// meets it: Ctrl+Alt+D puts the mascot in a window of its own on the
// desktop (override-redirect, 32 bits deep, shaped to what it draws, taking
// the mouse only on the mascot) at its saved place; the real pointer drags
// it, the new place is stored, Ctrl+Alt+D sends it home and brings it back
// where it was left. Screenshots: build/screenshots/pemma-desktop-*.png.

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include <future>

#include "HookedPemma.hpp"

namespace {

using namespace pemma_test;

struct DesktopPemma : HookedPemma {
  /// The mascot's window: pemma's top-level window named "Pemma mascot".
  Window mascot() {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (!XQueryTree(x.x(), DefaultRootWindow(x.x()), &root, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n && found == 0; ++i) {
      char* name = nullptr;
      XWindowAttributes a{};
      if (XFetchName(x.x(), children[i], &name) && name != nullptr) {
        auto pids = property(children[i], "_NET_WM_PID", XA_CARDINAL);
        if (std::string(name) == "Pemma mascot" && !pids.empty() && pids[0] == pid &&
            XGetWindowAttributes(x.x(), children[i], &a) && a.map_state == IsViewable)
          found = children[i];
        XFree(name);
      }
    }
    if (children) XFree(children);
    return found;
  }

  XWindowAttributes attributes(Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(x.x(), w, &a);
    return a;
  }

  /// The extents of one shape kind of `w`, in the window's coordinates.
  Box shapeOf(Window w, int kind) {
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(x.x(), w, kind, &count, &ordering);
    Box box;
    if (count > 0) {
      int x0 = 1 << 20, y0 = 1 << 20, x1 = -(1 << 20), y1 = -(1 << 20);
      for (int i = 0; i < count; ++i) {
        x0 = std::min(x0, int(rects[i].x));
        y0 = std::min(y0, int(rects[i].y));
        x1 = std::max(x1, rects[i].x + rects[i].width);
        y1 = std::max(y1, rects[i].y + rects[i].height);
      }
      box = {x0, y0, x1 - x0, y1 - y0};
    }
    if (rects) XFree(rects);
    return box;
  }

  nlohmann::json stored() {
    std::ifstream in(home.path() / "config" / "Pemma" / "defaults.json");
    auto j = nlohmann::json::parse(in, nullptr, false);
    return j.is_object() ? j : nlohmann::json::object();
  }

  /// Near-black screen pixels in the 120-point square at (`left`, `top`).
  int darkPixels(int left, int top) {
    XImage* image = quietImage(DefaultRootWindow(x.x()), left, top, 120, 120);
    if (image == nullptr) return -1;
    int n = 0;
    for (int yy = 0; yy < 120; ++yy)
      for (int xx = 0; xx < 120; ++xx) {
        const unsigned long p = XGetPixel(image, xx, yy);
        if (((p >> 16) & 255) < 48 && ((p >> 8) & 255) < 48 && (p & 255) < 48) ++n;
      }
    XDestroyImage(image);
    return n;
  }

  /// The screen pixel at (`px`, `py`) as 0xRRGGBB.
  unsigned long pixel(int px, int py) {
    XImage* image = quietImage(DefaultRootWindow(x.x()), px, py, 1, 1);
    if (image == nullptr) return 0;
    const unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return p;
  }
};

TEST(PemmaDesktopMascot, TheHotKeyPutsItOutThePointerDragsItAndItsPlaceIsKept) {
  DesktopPemma pemma;
  if (!pemma.x.ok()) GTEST_SKIP() << "no private X server";
  // The saved origin is y up from the bottom of the 1000-pixel screen: the
  // window's top is 1000 - 400 - 120 = 480.
  pemma.writeDefaults(R"({"hotkeyEnabled": true, "desktopTuffetX": 300, "desktopTuffetY": 400})");
  ASSERT_TRUE(pemma.start()) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(240, 24) || pemma.islandIs(80, 24); }, 20s));
  EXPECT_EQ(pemma.mascot(), 0u) << "no desktop mascot before the key";

  pemma.chord({XK_Control_L, XK_Alt_L, XK_d});
  Window w = 0;
  ASSERT_TRUE(pemma.waitFor([&] { return (w = pemma.mascot()) != 0; }, 20s)) << pemma.log();
  XWindowAttributes a = pemma.attributes(w);
  EXPECT_TRUE(a.override_redirect);
  EXPECT_EQ(a.depth, 32);
  EXPECT_EQ(a.width, 120);
  EXPECT_EQ(a.height, 120);
  EXPECT_EQ(a.x, 300);
  EXPECT_EQ(a.y, 480);
  EXPECT_EQ(pemma.stored().value("tuffetOnDesktop", false), true);
  // The bounding shape is the drawn mascot, not the square; the input shape
  // the grab circle of 28.8 points about the centre.
  Box drawn;
  ASSERT_TRUE(pemma.waitFor([&] {
    drawn = pemma.shapeOf(w, ShapeBounding);
    return drawn.w > 40 && drawn.h > 40;
  }, 20s));
  EXPECT_LT(drawn.w * drawn.h, 120 * 120 * 9 / 10) << drawn.w << "x" << drawn.h;
  const Box input = pemma.shapeOf(w, ShapeInput);
  EXPECT_NEAR(input.w, 58, 2);
  EXPECT_NEAR(input.x + input.w / 2.0, 60, 2);
  EXPECT_NEAR(input.y + input.h / 2.0, 60, 2);
  // The mascot's orange body shows at its centre; the grey desktop in the corner.
  ASSERT_TRUE(pemma.waitFor([&] {
    const unsigned long p = pemma.pixel(360, 540);
    return ((p >> 16) & 255) > 200 && ((p >> 8) & 255) > 80 && (p & 255) < 120;
  }, 20s)) << std::hex << pemma.pixel(360, 540);
  EXPECT_EQ(pemma.pixel(302, 482), 0x707880u) << "the transparent corner shows the desktop";
  // Without a compositor the faint glow is cut away, not shown as a dark
  // halo: the dark pixels are the eyes alone.
  EXPECT_LT(pemma.darkPixels(300, 480), 400);
  pemma.screenshot("pemma-desktop-resting.png", 260, 440, 200, 200);

  // Dragged by the real pointer: press on the mascot, move, let go.
  pemma.x.move(360, 540);
  std::this_thread::sleep_for(100ms);
  pemma.x.button(true);
  for (int step = 1; step <= 10; ++step) {
    pemma.x.move(360 + 10 * step, 540 + 6 * step);
    std::this_thread::sleep_for(30ms);
  }
  pemma.x.button(false);
  ASSERT_TRUE(pemma.waitFor([&] {
    a = pemma.attributes(w);
    return a.x == 400 && a.y == 540;
  }, 20s)) << a.x << "," << a.y;
  // Stored y up: 1000 - 540 - 120 = 340.
  ASSERT_TRUE(pemma.waitFor([&] {
    const auto j = pemma.stored();
    return j.value("desktopTuffetX", 0.0) == 400 && j.value("desktopTuffetY", 0.0) == 340;
  }, 20s)) << pemma.stored().dump();
  pemma.screenshot("pemma-desktop-dragged.png", 260, 440, 300, 300);

  // A drag past the screen's edge stops 24 points inside it.
  pemma.x.move(460, 600);
  std::this_thread::sleep_for(100ms);
  pemma.x.button(true);
  for (int step = 1; step <= 10; ++step) {
    pemma.x.move(460 + 150 * step, 600 + 60 * step);
    std::this_thread::sleep_for(30ms);
  }
  pemma.x.button(false);
  ASSERT_TRUE(pemma.waitFor([&] {
    a = pemma.attributes(w);
    return a.x == 1600 - 24 - 120 && a.y == 1000 - 24 - 120;
  }, 20s)) << a.x << "," << a.y;

  // Home, and the desktop mode off; out again at the place it was left.
  pemma.chord({XK_Control_L, XK_Alt_L, XK_d});
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.mascot() == 0; }, 20s));
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.stored().value("tuffetOnDesktop", true) == false; }, 20s));
  pemma.chord({XK_Control_L, XK_Alt_L, XK_d});
  ASSERT_TRUE(pemma.waitFor([&] { return (w = pemma.mascot()) != 0; }, 20s));
  a = pemma.attributes(w);
  EXPECT_EQ(a.x, 1456);
  EXPECT_EQ(a.y, 856);
}

// A double click on the mascot sends it home; a stored place that is no
// number starts it in its corner, 24 points in from the bottom right.
TEST(PemmaDesktopMascot, ADoubleClickSendsItHomeAndABadPlaceStartsInTheCorner) {
  DesktopPemma pemma;
  if (!pemma.x.ok()) GTEST_SKIP() << "no private X server";
  pemma.writeDefaults(R"({"hotkeyEnabled": true, "desktopTuffetX": "left", "desktopTuffetY": 400})");
  ASSERT_TRUE(pemma.start()) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(240, 24) || pemma.islandIs(80, 24); }, 20s));
  pemma.chord({XK_Control_L, XK_Alt_L, XK_d});
  Window w = 0;
  ASSERT_TRUE(pemma.waitFor([&] { return (w = pemma.mascot()) != 0; }, 20s)) << pemma.log();
  const XWindowAttributes a = pemma.attributes(w);
  EXPECT_EQ(a.x, 1456);
  EXPECT_EQ(a.y, 856);
  EXPECT_NE(pemma.log().find("\"desktopTuffetX\" is not a number"), std::string::npos) << pemma.log();
  pemma.x.move(1516, 916);
  std::this_thread::sleep_for(200ms);
  pemma.x.button(true);
  pemma.x.button(false);
  pemma.x.button(true);
  pemma.x.button(false);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.mascot() == 0; }, 20s)) << "a double click sends it home";
  EXPECT_EQ(pemma.stored().value("tuffetOnDesktop", true), false);
}

// Sent home by the key in the middle of a drag, the mascot keeps the place
// the drag reached.
TEST(PemmaDesktopMascot, ADragCutShortByTheKeyKeepsItsPlace) {
  DesktopPemma pemma;
  if (!pemma.x.ok()) GTEST_SKIP() << "no private X server";
  pemma.writeDefaults(R"({"hotkeyEnabled": true, "desktopTuffetX": 300, "desktopTuffetY": 400})");
  ASSERT_TRUE(pemma.start()) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(240, 24) || pemma.islandIs(80, 24); }, 20s));
  pemma.chord({XK_Control_L, XK_Alt_L, XK_d});
  Window w = 0;
  ASSERT_TRUE(pemma.waitFor([&] { return (w = pemma.mascot()) != 0; }, 20s)) << pemma.log();
  pemma.x.move(360, 540);
  std::this_thread::sleep_for(100ms);
  pemma.x.button(true);
  for (int step = 1; step <= 5; ++step) {
    pemma.x.move(360 + 20 * step, 540);
    std::this_thread::sleep_for(30ms);
  }
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.attributes(w).x == 400; }, 20s));
  pemma.chord({XK_Control_L, XK_Alt_L, XK_d});
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.mascot() == 0; }, 20s));
  pemma.x.button(false);
  pemma.chord({XK_Control_L, XK_Alt_L, XK_d});
  ASSERT_TRUE(pemma.waitFor([&] { return (w = pemma.mascot()) != 0; }, 20s));
  EXPECT_EQ(pemma.attributes(w).x, 400);
  EXPECT_EQ(pemma.attributes(w).y, 480);
}

// A mascot left on the desktop comes back there at the next start, once the
// greeting is over, at its stored place.
TEST(PemmaDesktopMascot, ItComesBackToItsPlaceAfterTheNextStartsGreeting) {
  DesktopPemma pemma;
  if (!pemma.x.ok()) GTEST_SKIP() << "no private X server";
  pemma.writeDefaults(R"({"tuffetOnDesktop": true, "desktopTuffetX": 700, "desktopTuffetY": 200})");
  ASSERT_TRUE(pemma.start()) << pemma.log();
  Window w = 0;
  ASSERT_TRUE(pemma.waitFor([&] { return (w = pemma.mascot()) != 0; }, 30s)) << pemma.log();
  const XWindowAttributes a = pemma.attributes(w);
  EXPECT_EQ(a.x, 700);
  EXPECT_EQ(a.y, 1000 - 200 - 120);
}

// Single clicks slap the mascot once the double-click time is over; three
// slaps within 1.7 s make it dizzy, and the island opens on its confused view.
TEST(PemmaDesktopMascot, ThreeSlapsMakeItDizzy) {
  DesktopPemma pemma;
  if (!pemma.x.ok()) GTEST_SKIP() << "no private X server";
  pemma.writeDefaults(R"({"hotkeyEnabled": true, "desktopTuffetX": 300, "desktopTuffetY": 400})");
  ASSERT_TRUE(pemma.start()) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(240, 24) || pemma.islandIs(80, 24); }, 20s));
  pemma.chord({XK_Control_L, XK_Alt_L, XK_d});
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.mascot() != 0; }, 20s)) << pemma.log();
  const Box closed = pemma.shapeExtents(ShapeBounding);
  pemma.x.move(360, 540);
  std::this_thread::sleep_for(200ms);
  for (int i = 0; i < 3; ++i) {
    pemma.x.button(true);
    pemma.x.button(false);
    std::this_thread::sleep_for(520ms);  // past the double-click time, well within 1.7 s
  }
  ASSERT_TRUE(pemma.waitFor([&] {
    const Box b = pemma.shapeExtents(ShapeBounding);
    return b.h > closed.h + 40;
  }, 20s)) << "the island never opened for the dizzy mascot";
  EXPECT_NE(pemma.mascot(), 0u) << "slaps leave it on the desktop";
  pemma.screenshot("pemma-desktop-dizzy.png", 0, 0, 1600, 700);
}

// A right click on the desktop mascot opens the island's wardrobe.
TEST(PemmaDesktopMascot, ARightClickOpensTheWardrobe) {
  DesktopPemma pemma;
  if (!pemma.x.ok()) GTEST_SKIP() << "no private X server";
  pemma.writeDefaults(R"({"hotkeyEnabled": true, "desktopTuffetX": 300, "desktopTuffetY": 400})");
  ASSERT_TRUE(pemma.start()) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(240, 24) || pemma.islandIs(80, 24); }, 20s));
  pemma.chord({XK_Control_L, XK_Alt_L, XK_d});
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.mascot() != 0; }, 20s)) << pemma.log();
  ASSERT_TRUE(pemma.xdotool({"mousemove", "360", "540"}));
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(pemma.xdotool({"click", "3"}));
  ASSERT_TRUE(pemma.waitFor([&] {
    const Box b = pemma.shapeExtents(ShapeBounding);
    return b.w == 640 && b.h > 100;
  }, 20s)) << "the wardrobe opens";
  EXPECT_NE(pemma.mascot(), 0u);
}

// An agent asking for a permission through the real relay calls the mascot
// into the island; it comes back to its place once the card is answered.
TEST(PemmaDesktopMascot, AnApprovalCallsItInAndTheAnswerSendsItBack) {
  DesktopPemma pemma;
  if (!pemma.x.ok()) GTEST_SKIP() << "no private X server";
  pemma.writeDefaults(R"({"hotkeyEnabled": true, "desktopTuffetX": 300, "desktopTuffetY": 400})");
  ASSERT_TRUE(pemma.startListening()) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(240, 24) || pemma.islandIs(80, 24); }, 20s));
  pemma.chord({XK_Control_L, XK_Alt_L, XK_d});
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.mascot() != 0; }, 20s)) << pemma.log();

  const nlohmann::json bash = {{"hook_event_name", "PermissionRequest"},
                               {"session_id", "7b3c2a10-e2e"},
                               {"tool_name", "Bash"},
                               {"tool_input", {{"command", "ls -la"}, {"description", "List files"}}}};
  auto relay = std::async(std::launch::async, [&] { return pemma.relay(bash); });
  std::optional<std::pair<int, int>> allow;
  ASSERT_TRUE(pemma.waitFor([&] { return (allow = pemma.primaryButton()).has_value(); }, 20s)) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.mascot() == 0; }, 20s)) << "the alert calls the mascot in";
  EXPECT_EQ(pemma.stored().value("tuffetOnDesktop", false), true) << "the desktop mode stays on";

  // Allow clicked, found again before each try (the card may still be settling).
  auto until = std::chrono::steady_clock::now() + 60s;
  while (relay.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < until) {
    if (auto b = pemma.primaryButton()) allow = b;
    ASSERT_TRUE(pemma.xdotool({"mousemove", std::to_string(allow->first), std::to_string(allow->second)}));
    pemma.waitFor([&] { return pemma.pointerTaken(allow->first, allow->second); }, 10s);
    ASSERT_TRUE(pemma.xdotool({"click", "1"}));
    relay.wait_for(2s);
  }
  ASSERT_EQ(relay.wait_for(0s), std::future_status::ready) << pemma.log();
  Window w = 0;
  ASSERT_TRUE(pemma.waitFor([&] { return (w = pemma.mascot()) != 0; }, 20s)) << "back on the desktop after the answer";
  EXPECT_EQ(pemma.attributes(w).x, 300);
  EXPECT_EQ(pemma.attributes(w).y, 480);
}

}  // namespace
