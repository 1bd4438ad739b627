// The desktop mascot in the real `pemma` under a private X server, as a user
// meets it: Ctrl+Alt+D puts the mascot in a window of its own on the
// desktop (override-redirect, 32 bits deep, shaped to what it draws, taking
// the mouse only on the mascot) at its saved place; the real pointer drags
// it, the new place is stored, Ctrl+Alt+D sends it home and brings it back
// where it was left. The corner island, in each corner, brings the other
// pills out as bubbles under the pointer, opens on its arc and swaps a mini
// into the focus. Screenshots: build/screenshots/pemma-desktop-*.png and
// pemma-corner-*.png.

#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <platform/x11_names.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <fstream>

#include <nlohmann/json.hpp>

#include <future>

#include <OlvaneKit/Island/IslandPlacement.hpp>
#include <Pemma/Mascot/Mascot.hpp>

#include "BusPeer.hpp"
#include "HookedPemma.hpp"

namespace {

using namespace pemma_test;

struct DesktopPemma : HookedPemma {
  /// The mascot's window: pemma's top-level window named "Pemma mascot".
  Window mascot() {
    // A window may go while it is looked at (the mascot at the end of a
    // flight home): that is an answer, not an error that ends the test.
    XSync(x.x(), False);
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const Window found = findMascot();
    XSync(x.x(), False);
    XSetErrorHandler(previous);
    return found;
  }
  Window findMascot() {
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
    XSync(x.x(), False);
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XGetWindowAttributes(x.x(), w, &a);
    XSync(x.x(), False);
    XSetErrorHandler(previous);
    return a;
  }

  /// The mascot's window once it has come to rest at (`left`, `top`); 0
  /// when it does not within the limit. `passed` collects the places it
  /// was seen at on the way.
  Window landsAt(int left, int top, std::vector<std::pair<int, int>>* passed = nullptr) {
    Window w = 0;
    waitFor([&] {
      if ((w = mascot()) == 0) return false;
      const XWindowAttributes a = attributes(w);
      if (a.width == 0) return false;  // gone while it was looked at
      if (passed && (passed->empty() || passed->back() != std::pair{a.x, a.y})) passed->emplace_back(a.x, a.y);
      return a.x == left && a.y == top;
    }, 60s);
    return w != 0 && attributes(w).x == left && attributes(w).y == top ? w : 0;
  }

  /// Started with the mascot's place at (300, 400), y up (its window's top
  /// left at (300, 480)), and sent out by Ctrl+Alt+D; its window once it has
  /// landed there, else 0. `passed` collects the places of its flight.
  /// `listening`: once the hook socket listens too, for the relay.
  Window startAndPutOut(std::vector<std::pair<int, int>>* passed = nullptr, bool listening = false) {
    writeDefaults(R"({"hotkeyEnabled": true, "desktopTuffetX": 300, "desktopTuffetY": 400})");
    if (!(listening ? startListening() : start())) return 0;
    if (!waitFor([&] { return islandIs(240, 24) || islandIs(80, 24); }, 60s)) return 0;
    if (mascot() != 0) return 0;  // nothing on the desktop before the key
    chord({XK_Control_L, XK_Alt_L, XK_d});
    return landsAt(300, 480, passed);
  }

  /// Follows the mascot's window until it is gone; the places it was seen at.
  std::vector<std::pair<int, int>> flightUntilGone() {
    std::vector<std::pair<int, int>> passed;
    waitFor([&] {
      const Window w = mascot();
      if (w == 0) return true;
      const XWindowAttributes a = attributes(w);
      if (a.width == 0) return false;  // gone while it was looked at
      if (passed.empty() || passed.back() != std::pair{a.x, a.y}) passed.emplace_back(a.x, a.y);
      return false;
    }, 60s);
    return passed;
  }

  /// Presses the left button at (`fromX`, `fromY`), moves to (`toX`, `toY`) in steps, lets go.
  void drag(int fromX, int fromY, int toX, int toY) {
    x.move(fromX, fromY);
    std::this_thread::sleep_for(150ms);
    x.button(true);
    for (int i = 1; i <= 15; ++i) {
      x.move(fromX + (toX - fromX) * i / 15, fromY + (toY - fromY) * i / 15);
      std::this_thread::sleep_for(30ms);
    }
    std::this_thread::sleep_for(100ms);
    x.button(false);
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

  /// The orange pixels of the mascot's place in the open island's overview.
  int orangeInIsland() {
    const pemma::BotTarget bot = pemma::botAnchor(pemma::IslandMode::expanded, pemma::IslandView::overview,
                                                  pemma::IslandPlacement::notch, 640, 160, false, 0);
    XImage* image = quietImage(DefaultRootWindow(x.x()), 480 + int(bot.x) - 20, int(bot.y) - 20, 40, 40);
    if (image == nullptr) return -1;
    int n = 0;
    for (int yy = 0; yy < 40; ++yy)
      for (int xx = 0; xx < 40; ++xx) {
        const unsigned long p = XGetPixel(image, xx, yy);
        n += ((p >> 16) & 255) > 200 && ((p >> 8) & 255) > 80 && ((p >> 8) & 255) < 200 && (p & 255) < 100;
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
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  // The saved origin is y up from the bottom of the 1000-pixel screen: the
  // window's top is 1000 - 400 - 120 = 480.
  pemma.writeDefaults(R"({"hotkeyEnabled": true, "desktopTuffetX": 300, "desktopTuffetY": 400})");
  ASSERT_TRUE(pemma.start()) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(240, 24) || pemma.islandIs(80, 24); }, 60s));
  EXPECT_EQ(pemma.mascot(), 0u) << "no desktop mascot before the key";

  pemma.chord({XK_Control_L, XK_Alt_L, XK_d});
  Window w = pemma.landsAt(300, 480);
  ASSERT_NE(w, 0u) << pemma.log();
  XWindowAttributes a = pemma.attributes(w);
  EXPECT_TRUE(a.override_redirect);
  EXPECT_EQ(a.depth, 32);
  EXPECT_EQ(a.width, 120);
  EXPECT_EQ(a.height, 120);
  EXPECT_EQ(a.x, 300);
  EXPECT_EQ(a.y, 480);
  EXPECT_TRUE(pemma.waitFor([&] { return pemma.stored().value("tuffetOnDesktop", false); }, 60s))
      << "the desktop mode is stored on";
  // The bounding shape is the drawn mascot, not the square; the input shape
  // the grab circle of 28.8 points about the centre.
  Box drawn;
  ASSERT_TRUE(pemma.waitFor([&] {
    drawn = pemma.shapeOf(w, ShapeBounding);
    return drawn.w > 40 && drawn.h > 40;
  }, 60s));
  EXPECT_LT(drawn.w * drawn.h, 120 * 120 * 9 / 10) << drawn.w << "x" << drawn.h;
  const Box input = pemma.shapeOf(w, ShapeInput);
  EXPECT_NEAR(input.w, 58, 2);
  EXPECT_NEAR(input.x + input.w / 2.0, 60, 2);
  EXPECT_NEAR(input.y + input.h / 2.0, 60, 2);
  // The mascot's orange body shows at its centre; the grey desktop in the corner.
  ASSERT_TRUE(pemma.waitFor([&] {
    const unsigned long p = pemma.pixel(360, 540);
    return ((p >> 16) & 255) > 200 && ((p >> 8) & 255) > 80 && (p & 255) < 120;
  }, 60s)) << std::hex << pemma.pixel(360, 540);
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
  }, 60s)) << a.x << "," << a.y;
  // Stored y up: 1000 - 540 - 120 = 340.
  ASSERT_TRUE(pemma.waitFor([&] {
    const auto j = pemma.stored();
    return j.value("desktopTuffetX", 0.0) == 400 && j.value("desktopTuffetY", 0.0) == 340;
  }, 60s)) << pemma.stored().dump();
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
  }, 60s)) << a.x << "," << a.y;

  // Home, and the desktop mode off; out again at the place it was left.
  pemma.chord({XK_Control_L, XK_Alt_L, XK_d});
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.mascot() == 0; }, 60s));
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.stored().value("tuffetOnDesktop", true) == false; }, 60s));
  pemma.chord({XK_Control_L, XK_Alt_L, XK_d});
  EXPECT_NE(pemma.landsAt(1456, 856), 0u) << "out again where it was left";
}

// A double click on the mascot sends it home; a stored place that is no
// number starts it in its corner, 24 points in from the bottom right.
TEST(PemmaDesktopMascot, ADoubleClickSendsItHomeAndABadPlaceStartsInTheCorner) {
  DesktopPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  pemma.writeDefaults(R"({"hotkeyEnabled": true, "desktopTuffetX": "left", "desktopTuffetY": 400})");
  ASSERT_TRUE(pemma.start()) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(240, 24) || pemma.islandIs(80, 24); }, 60s));
  pemma.chord({XK_Control_L, XK_Alt_L, XK_d});
  ASSERT_NE(pemma.landsAt(1456, 856), 0u) << pemma.log();
  EXPECT_NE(pemma.log().find("\"desktopTuffetX\" is not a number"), std::string::npos) << pemma.log();
  pemma.x.move(1516, 916);
  std::this_thread::sleep_for(200ms);
  pemma.x.button(true);
  pemma.x.button(false);
  pemma.x.button(true);
  pemma.x.button(false);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.mascot() == 0; }, 60s)) << "a double click sends it home";
  // The settings are written after the window goes.
  EXPECT_TRUE(pemma.waitFor([&] { return pemma.stored().value("tuffetOnDesktop", true) == false; }, 60s))
      << "the desktop mode is stored off";
}

// Sent home by the key in the middle of a drag, the mascot keeps the place
// the drag reached.
TEST(PemmaDesktopMascot, ADragCutShortByTheKeyKeepsItsPlace) {
  DesktopPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  Window w = pemma.startAndPutOut();
  ASSERT_NE(w, 0u) << pemma.log();
  pemma.x.move(360, 540);
  std::this_thread::sleep_for(100ms);
  pemma.x.button(true);
  for (int step = 1; step <= 5; ++step) {
    pemma.x.move(360 + 20 * step, 540);
    std::this_thread::sleep_for(30ms);
  }
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.attributes(w).x == 400; }, 60s));
  pemma.chord({XK_Control_L, XK_Alt_L, XK_d});
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.mascot() == 0; }, 60s));
  pemma.x.button(false);
  pemma.chord({XK_Control_L, XK_Alt_L, XK_d});
  EXPECT_NE(pemma.landsAt(400, 480), 0u);
}

// A mascot left on the desktop comes back there at the next start, once the
// greeting is over, at its stored place.
TEST(PemmaDesktopMascot, ItComesBackToItsPlaceAfterTheNextStartsGreeting) {
  DesktopPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  pemma.writeDefaults(R"({"tuffetOnDesktop": true, "desktopTuffetX": 700, "desktopTuffetY": 200})");
  ASSERT_TRUE(pemma.start()) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.mascot() != 0; }, 30s)) << pemma.log();
  EXPECT_NE(pemma.landsAt(700, 1000 - 200 - 120), 0u);
}

// Single clicks slap the mascot once the double-click time is over; three
// slaps within 1.7 s make it dizzy, and the island opens on its confused view.
// A greeting cut short by Escape ends without its completion: the mascot
// that lives on the desktop stays in the island past the greeting's own end
// (4.65 s), and Ctrl+Alt+D then sends it out to its stored place.
TEST(PemmaDesktopMascot, AGreetingCutShortStaysHomeUntilTheKey) {
  DesktopPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  pemma.writeDefaults(R"({"hotkeyEnabled": true, "tuffetOnDesktop": true, "desktopTuffetX": 700, "desktopTuffetY": 200})");
  ASSERT_TRUE(pemma.start()) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(640, 150); }, 60s)) << "the greeting";
  pemma.x.escape(true);
  pemma.x.escape(false);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(240, 24); }, 60s)) << "folded by the key";
  // Well past the greeting's end and a flight's length, nothing went out.
  const auto until = std::chrono::steady_clock::now() + 8s;
  bool out = false;
  while (std::chrono::steady_clock::now() < until && !out) {
    out = pemma.mascot() != 0;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_FALSE(out) << "the mascot flew out after a greeting cut short";
  pemma.chord({XK_Control_L, XK_Alt_L, XK_d});
  EXPECT_NE(pemma.landsAt(700, 1000 - 200 - 120), 0u) << "the key sends it out";
}

TEST(PemmaDesktopMascot, ThreeSlapsMakeItDizzy) {
  DesktopPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  ASSERT_NE(pemma.startAndPutOut(), 0u) << pemma.log();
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
  }, 60s)) << "the island never opened for the dizzy mascot";
  EXPECT_NE(pemma.mascot(), 0u) << "slaps leave it on the desktop";
  pemma.screenshot("pemma-desktop-dizzy.png", 0, 0, 1600, 700);
}

// A right click on the desktop mascot opens the island's wardrobe.
TEST(PemmaDesktopMascot, ARightClickOpensTheWardrobe) {
  DesktopPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  ASSERT_NE(pemma.startAndPutOut(), 0u) << pemma.log();
  ASSERT_TRUE(pemma.xdotool({"mousemove", "360", "540"}));
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(pemma.xdotool({"click", "3"}));
  ASSERT_TRUE(pemma.waitFor([&] {
    const Box b = pemma.shapeExtents(ShapeBounding);
    return b.w == 640 && b.h > 100;
  }, 60s)) << "the wardrobe opens";
  EXPECT_NE(pemma.mascot(), 0u);
}

// An agent asking for a permission through the real relay calls the mascot
// into the island; it comes back to its place once the card is answered.
TEST(PemmaDesktopMascot, AnApprovalCallsItInAndTheAnswerSendsItBack) {
  DesktopPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  ASSERT_NE(pemma.startAndPutOut(nullptr, true), 0u) << pemma.log();

  const nlohmann::json bash = {{"hook_event_name", "PermissionRequest"},
                               {"session_id", "7b3c2a10-e2e"},
                               {"tool_name", "Bash"},
                               {"tool_input", {{"command", "ls -la"}, {"description", "List files"}}}};
  auto relay = std::async(std::launch::async, [&] { return pemma.relay(bash); });
  std::optional<std::pair<int, int>> allow;
  ASSERT_TRUE(pemma.waitFor([&] { return (allow = pemma.primaryButton()).has_value(); }, 60s)) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.mascot() == 0; }, 60s)) << "the alert calls the mascot in";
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
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.mascot() != 0; }, 60s)) << "back on the desktop after the answer";
  EXPECT_NE(pemma.landsAt(300, 480), 0u);
}

// Claude Code asking a question through the real relay calls the mascot in
// as an approval does; handed back to the terminal, the question goes and
// the mascot returns to its place.
TEST(PemmaDesktopMascot, AQuestionCallsItInAndItsEndSendsItBack) {
  DesktopPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  ASSERT_NE(pemma.startAndPutOut(nullptr, true), 0u) << pemma.log();

  const nlohmann::json options = nlohmann::json::array({{{"label", "yes"}}, {{"label", "no"}}});
  const nlohmann::json question = {
      {"hook_event_name", "PreToolUse"},
      {"session_id", "5d1e0c22-question"},
      {"tool_name", "AskUserQuestion"},
      {"tool_input", {{"questions", nlohmann::json::array({{{"question", "Deploy now?"}, {"options", options}}})}}}};
  auto relay = std::async(std::launch::async, [&] { return pemma.relay(question, " --ask"); });
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.mascot() == 0; }, 60s)) << "the question calls the mascot in\n"
                                                                         << pemma.log();
  EXPECT_EQ(pemma.stored().value("tuffetOnDesktop", false), true) << "the desktop mode stays on";

  // "Reply in terminal", at the right of the card's top line, ends the question.
  auto until = std::chrono::steady_clock::now() + 60s;
  while (relay.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < until) {
    const Box b = pemma.shapeExtents(ShapeBounding);
    const int px = b.x + b.w - 8 - 16 - 20, py = b.y + 40 + 8 + 6;
    ASSERT_TRUE(pemma.xdotool({"mousemove", std::to_string(px), std::to_string(py)}));
    pemma.waitFor([&] { return pemma.pointerTaken(px, py); }, 10s);
    ASSERT_TRUE(pemma.xdotool({"click", "1"}));
    relay.wait_for(2s);
  }
  ASSERT_EQ(relay.wait_for(0s), std::future_status::ready) << pemma.log();
  EXPECT_EQ(relay.get().out, "") << "handed back to the terminal";
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.mascot() != 0; }, 60s)) << "back on the desktop after the question";
  EXPECT_NE(pemma.landsAt(300, 480), 0u);
}

// The hot key sends the mascot out of the island: it sets off from the
// island's mascot at the top of the screen and flies to its place; sent
// home, it flies up into the island before its window goes.
TEST(PemmaDesktopMascot, ItFliesOutOfTheIslandToItsPlaceAndBackIn) {
  DesktopPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  std::vector<std::pair<int, int>> out;
  ASSERT_NE(pemma.startAndPutOut(&out), 0u) << pemma.log();
  ASSERT_GE(out.size(), 3u) << "seen on its way, not only at its place";
  // The island's mascot hangs from the top edge, centred: the panel starts at (740, 0).
  EXPECT_GT(out.front().first, 300 + 100);
  EXPECT_LT(out.front().second, 480 - 100);
  EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](auto p) {
    return p.first > 300 && p.first < 740 && p.second > 0 && p.second < 480;
  })) << "between the island and its place";

  // Out on the desktop, it is not drawn in the open island as well.
  pemma.click(800, 12);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(640, 160); }, 60s));
  std::this_thread::sleep_for(500ms);  // the island's opening settles
  pemma.screenshot("pemma-desktop-island-without.png", 480, 0, 640, 200);
  EXPECT_EQ(pemma.orangeInIsland(), 0);

  pemma.chord({XK_Control_L, XK_Alt_L, XK_d});
  const auto in = pemma.flightUntilGone();
  ASSERT_GE(in.size(), 2u) << "seen on its way home";
  EXPECT_LT(in.back().second, 150) << "last seen near the island";
  EXPECT_GT(in.back().first, 500);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.stored().value("tuffetOnDesktop", true) == false; }, 60s));
  if (!pemma.islandIs(640, 160)) pemma.click(800, 12);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.orangeInIsland() > 20; }, 60s)) << "home, the island shows it again";
}

// The island's mascot dragged out by the real pointer and let go over the
// bare desktop lives there, centred on the drop point; dragged back onto
// the island it goes home.
TEST(PemmaDesktopMascot, ADragOutOfTheIslandPutsItOnTheDesktopAndOneBackSendsItHome) {
  DesktopPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  pemma.writeDefaults(R"({"hotkeyEnabled": true})");
  ASSERT_TRUE(pemma.start()) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(240, 24); }, 60s));
  pemma.click(800, 12);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(640, 160); }, 60s));
  const pemma::BotTarget bot = pemma::botAnchor(pemma::IslandMode::expanded, pemma::IslandView::overview,
                                                pemma::IslandPlacement::notch, 640, 160, false, 0);
  pemma.drag(480 + int(bot.x), int(bot.y), 800, 600);
  Window w = pemma.landsAt(740, 540);
  ASSERT_NE(w, 0u) << "centred on the drop point\n" << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] {
    const auto j = pemma.stored();
    return j.value("tuffetOnDesktop", false) && j.value("desktopTuffetX", 0.0) == 740 &&
           j.value("desktopTuffetY", 0.0) == 1000 - 540 - 120;
  }, 60s)) << pemma.stored().dump();
  ASSERT_TRUE(pemma.waitFor([&] {
    const unsigned long p = pemma.pixel(800, 600);
    return ((p >> 16) & 255) > 200 && (p & 255) < 120;
  }, 60s)) << "the mascot is drawn there";
  pemma.screenshot("pemma-desktop-dropped.png", 640, 440, 320, 320);

  pemma.drag(800, 600, 800, 12);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.mascot() == 0; }, 60s)) << "let go on the island, it goes home";
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.stored().value("tuffetOnDesktop", true) == false; }, 60s));
}

// Let go on another program's window, the mascot hands that window to the
// island's prompt and goes back to where the drag began.
TEST(PemmaDesktopMascot, ADropOnAnotherWindowOpensThePromptAndPutsItBack) {
  DesktopPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  Display* d = pemma.x.x();
  const Window editor = XCreateSimpleWindow(d, DefaultRootWindow(d), 900, 300, 400, 300, 0, 0, 0xF0F0F0);
  XStoreName(d, editor, "notes.txt");
  XClassHint hint{const_cast<char*>("gedit"), const_cast<char*>("Gedit")};
  XSetClassHint(d, editor, &hint);
  const long self = long(::getpid());
  XChangeProperty(d, editor, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&self), 1);
  XMapWindow(d, editor);
  XSync(d, False);
  ASSERT_NE(pemma.startAndPutOut(), 0u) << pemma.log();
  pemma.drag(360, 540, 1100, 450);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).h > 100; }, 60s)) << "the prompt opens";
  EXPECT_NE(pemma.landsAt(300, 480), 0u) << "back where the drag began";
  ASSERT_TRUE(pemma.waitFor([&] {
    const auto j = pemma.stored();
    return j.value("desktopTuffetX", 0.0) == 300 && j.value("desktopTuffetY", 0.0) == 400;
  }, 60s)) << pemma.stored().dump();
  pemma.screenshot("pemma-desktop-prompt.png", 0, 0, 1600, 700);
}

// The desktop's settings manager says how long a double click may take:
// two clicks 0.6 s apart are one double click under a 1 s setting.
TEST(PemmaDesktopMascot, TheDoubleClickTimeIsTheDesktopsOwn) {
  DesktopPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  Display* d = pemma.x.x();
  // One integer setting, least significant byte first.
  std::vector<unsigned char> bytes = {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 19, 0};
  for (char c : std::string("Net/DoubleClickTime")) bytes.push_back(static_cast<unsigned char>(c));
  bytes.push_back(0);  // the name padded to four bytes
  for (unsigned char b : {1, 0, 0, 0, 0xE8, 0x03, 0, 0}) bytes.push_back(b);  // serial, then 1000 ms
  const Window manager = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom settings = XInternAtom(d, "_XSETTINGS_SETTINGS", False);
  XChangeProperty(d, manager, settings, settings, 8, PropModeReplace, bytes.data(), int(bytes.size()));
  XSetSelectionOwner(d, XInternAtom(d, "_XSETTINGS_S0", False), manager, CurrentTime);
  XSync(d, False);
  ASSERT_NE(pemma.startAndPutOut(), 0u) << pemma.log();
  pemma.x.move(360, 540);
  std::this_thread::sleep_for(200ms);
  pemma.x.button(true);
  pemma.x.button(false);
  std::this_thread::sleep_for(600ms);
  pemma.x.button(true);
  pemma.x.button(false);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.mascot() == 0; }, 60s)) << "one double click sends it home";
}

// Under the pointer the mascot grows; with the pointer far away and no
// agent busy it dozes (eyes closed, body greyed), and wakes when the pointer comes
// near. Screenshots: pemma-desktop-hovered.png, pemma-desktop-asleep.png.
TEST(PemmaDesktopMascot, UnderThePointerItGrowsAndFarFromItItDozes) {
  DesktopPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  pemma.writeDefaults(R"({"hotkeyEnabled": true, "desktopTuffetX": 300, "desktopTuffetY": 400})");
  ASSERT_TRUE(pemma.start()) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(240, 24) || pemma.islandIs(80, 24); }, 60s));
  pemma.x.move(460, 540);  // 100 points from the centre: near, not on it
  pemma.chord({XK_Control_L, XK_Alt_L, XK_d});
  const Window w = pemma.landsAt(300, 480);
  ASSERT_NE(w, 0u) << pemma.log();
  // The widest the orange body gets over a second, along a row above its eyes.
  auto widest = [&] {
    int most = 0;
    for (int i = 0; i < 20; ++i) {
      XImage* row = pemma.quietImage(DefaultRootWindow(pemma.x.x()), 300, 525, 120, 1);
      if (row == nullptr) continue;
      int n = 0;
      for (int xx = 0; xx < 120; ++xx) {
        const unsigned long p = XGetPixel(row, xx, 0);
        n += ((p >> 16) & 255) > 200 && ((p >> 8) & 255) > 60 && (p & 255) < 140;
      }
      XDestroyImage(row);
      most = std::max(most, n);
      std::this_thread::sleep_for(50ms);
    }
    return most;
  };
  std::this_thread::sleep_for(500ms);
  const int near = widest();
  pemma.x.move(360, 540);
  int hovered = 0;
  EXPECT_TRUE(pemma.waitFor([&] { return (hovered = widest()) >= near + 2; }, 60s)) << near << " -> " << hovered;
  pemma.screenshot("pemma-desktop-hovered.png", 260, 440, 200, 200);

  // Asleep, its eyes are thin closed arcs; awake, round or tall: the dark
  // pixels' mean height per column they fill.
  const auto eyeThickness = [&] {
    XImage* image = pemma.quietImage(DefaultRootWindow(pemma.x.x()), 300, 480, 120, 120);
    if (image == nullptr) return 0.0;
    int dark = 0, columns = 0;
    for (int xx = 0; xx < 120; ++xx) {
      int here = 0;
      for (int yy = 0; yy < 120; ++yy) {
        const unsigned long p = XGetPixel(image, xx, yy);
        here += ((p >> 16) & 255) < 48 && ((p >> 8) & 255) < 48 && (p & 255) < 48;
      }
      dark += here;
      columns += here > 0;
    }
    XDestroyImage(image);
    return columns > 0 ? double(dark) / columns : 0.0;
  };
  // Awake, read between blinks (a blink closes the eyes for a moment).
  double awake = 0;
  EXPECT_TRUE(pemma.waitFor([&] { return (awake = eyeThickness()) > 4.5; }, 60s)) << awake;
  pemma.x.move(1400, 200);
  double now = 0;
  const bool asleep = pemma.waitFor([&] { return (now = eyeThickness()) > 0 && now < 4; }, 60s);
  pemma.screenshot("pemma-desktop-asleep.png", 260, 440, 200, 200);
  ASSERT_TRUE(asleep) << "asleep: the eyes close (" << awake << " awake, " << now << " now)";
  pemma.x.move(420, 540);
  ASSERT_TRUE(pemma.waitFor([&] { return eyeThickness() > 4.5; }, 60s)) << "awake again";
}

// While the screen saver says the screen is locked (its ActiveChanged on
// the session bus) the desktop mascot rests: a press and a drag on it move
// nothing. Unlocked, it takes them up again.
TEST(PemmaDesktopMascot, WhileTheScreenIsLockedItRests) {
  std::optional<platform::process::Child> daemon;
  const std::string address = startPrivateBus(daemon);
  if (address.empty()) FAIL() << "the private bus did not start (scripts/deps installs dbus)";
  // The bus goes, and the test's own session bus comes back, however the test ends.
  struct Restore {
    platform::process::Child& daemon;
    std::optional<std::string> session;
    ~Restore() {
      ::kill(daemon.pid, SIGTERM);
      ::waitpid(daemon.pid, nullptr, 0);
      if (session)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", session->c_str(), 1);
      else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  } restore{*daemon, std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::optional<std::string>(std::getenv("DBUS_SESSION_BUS_ADDRESS"))
                                                            : std::nullopt};
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  const auto locked = [&](bool on) {
    platform::process::Command emit{.argv = {"gdbus", "emit", "--session", "--object-path", "/org/freedesktop/ScreenSaver",
                                             "--signal", "org.freedesktop.ScreenSaver.ActiveChanged", on ? "true" : "false"}};
    emit.timeout = 10s;
    auto out = platform::process::run(emit);
    return out && out->ok();
  };
  DesktopPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  ASSERT_NE(pemma.startAndPutOut(), 0u) << pemma.log();
  ASSERT_TRUE(locked(true));
  std::this_thread::sleep_for(500ms);  // the signal's way through the bus to pemma's main queue
  pemma.drag(360, 540, 460, 540);
  // Nothing to wait for: the mascot must stay where it is for a while.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(pemma.attributes(pemma.mascot()).x, 300) << "locked, the drag moved it";
  ASSERT_TRUE(locked(false));
  EXPECT_NE(pemma.landsAt(400, 480), 0u) << "unlocked, it takes up the drag";
}

// The corner island in each of the four corners, as a user meets it: it
// rests small in its corner; the pointer resting on it brings the other
// pills out as bubbles in a row towards the middle of the screen (at most
// four), which go with the pointer; a click opens it towards the middle,
// the other pills standing as minis on the arc around the corner; a click
// on a mini swaps it into the focus, where the large mascot stood, and the
// focus's mascot takes that pill's colour.
struct CornerCase {
  const char* placement;
  bool right, bottom;
};

class PemmaCorner : public ::testing::TestWithParam<CornerCase> {};

/// Whether a screen pixel shows a colour (a mini's body, a bubble's) rather
/// than the island's black, the desktop's grey or a text's grey.
bool colourful(unsigned long p) {
  const int r = int((p >> 16) & 255), g = int((p >> 8) & 255), b = int(p & 255);
  return std::max({r, g, b}) > 110 && std::max({r, g, b}) - std::min({r, g, b}) > 70;
}

TEST_P(PemmaCorner, ItRestsInItsCornerPeeksOpensOnTheArcAndSwapsAMiniIn) {
  const CornerCase corner = GetParam();
  const std::string name = std::string("pemma-corner-") + corner.placement;
  HookedPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  pemma.writeDefaults(std::string(R"({"islandPlacement": ")") + corner.placement + "\"}");
  ASSERT_TRUE(pemma.startListening()) << pemma.log();
  constexpr int SW = 1600, SH = 1000;
  // At rest: small, within 80 points of its corner's two edges.
  Box rest;
  auto small = [&] {
    rest = pemma.shapeExtents(ShapeBounding);
    if (rest.w <= 0 || rest.w >= 100 || rest.h >= 100) return false;
    const bool across = corner.right ? rest.x + rest.w >= SW - 80 : rest.x <= 80;
    const bool down = corner.bottom ? rest.y + rest.h >= SH - 80 && rest.y + rest.h <= SH - 5 : rest.y >= 5 && rest.y <= 20;
    return across && down;
  };
  ASSERT_TRUE(pemma.waitFor(small, 60s)) << "rests at " << rest.x << "," << rest.y << " " << rest.w << "x" << rest.h;
  const int shotX = corner.right ? SW - 420 : 0, shotY = corner.bottom ? SH - 240 : 0;
  ASSERT_TRUE(pemma.screenshot(name + "-rest.png", shotX, shotY, 420, 240));
  // The bubbles crossed by the island's middle row, on its side towards the
  // middle: runs of anything but the bare desktop (read at the row's far end).
  auto bubbles = [&] {
    const int y = rest.y + rest.h / 2;
    const int from = corner.right ? std::max(0, rest.x - 400) : rest.x + rest.w + 4;
    const int to = corner.right ? rest.x - 4 : std::min(SW, rest.x + rest.w + 400);
    XImage* image = pemma.quietImage(DefaultRootWindow(pemma.x.x()), from, y, to - from, 1);
    if (image == nullptr) return -1;
    const unsigned long bare = XGetPixel(image, corner.right ? 0 : to - from - 1, 0) & 0xFFFFFF;
    int count = 0, run = 0;
    for (int xx = 0; xx <= to - from; ++xx) {
      if (xx < to - from && (XGetPixel(image, xx, 0) & 0xFFFFFF) != bare) ++run;
      else {
        count += run >= 20;
        run = 0;
      }
    }
    XDestroyImage(image);
    return count;
  };
  EXPECT_EQ(bubbles(), 0) << "none before the pointer comes";
  const int px = rest.x + rest.w / 2, py = rest.y + rest.h / 2;
  int shown = 0;
  ASSERT_TRUE(pemma.waitFor([&] {
    pemma.x.move(px, py);
    return (shown = bubbles()) >= 1;
  }, 60s)) << (pemma.screenshot(name + "-peek.png", shotX, shotY, 420, 240), "no bubble");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the bubbles' pop, for the picture only
  ASSERT_TRUE(pemma.screenshot(name + "-peek.png", shotX, shotY, 420, 240));
  shown = bubbles();
  EXPECT_GE(shown, 1);
  EXPECT_LE(shown, 4);
  // The pointer gone, they go.
  pemma.x.move(SW / 2, SH / 2);
  EXPECT_TRUE(pemma.waitFor([&] { return bubbles() == 0; }, 60s));

  // A click opens it, grown from its corner towards the middle.
  // (Read twice, 0.5 s apart: it has grown to its size.)
  Box open;
  ASSERT_TRUE(pemma.waitFor([&] {
    if (small()) pemma.click(px, py);
    open = pemma.shapeExtents(ShapeBounding);
    const bool anchored = (corner.right ? open.x + open.w == rest.x + rest.w : open.x == rest.x) &&
                          (corner.bottom ? open.y + open.h == rest.y + rest.h : open.y == rest.y);
    if (open.w < 300 || open.h < 150 || !anchored) return false;
    std::this_thread::sleep_for(500ms);
    const Box again = pemma.shapeExtents(ShapeBounding);
    return again.w == open.w && again.h == open.h && again.x == open.x && again.y == open.y;
  }, 60s)) << "open at " << open.x << "," << open.y << " " << open.w << "x" << open.h;
  pemma.x.move(open.x + open.w / 2, open.y + open.h / 2);
  // The arc: 150 points around its centre near the corner, from its first
  // angle to its last; the minis are the coloured stretches along it.
  const pemma::IslandPlacement placement =
      corner.right ? (corner.bottom ? pemma::IslandPlacement::bottomRight : pemma::IslandPlacement::topRight)
                   : (corner.bottom ? pemma::IslandPlacement::bottomLeft : pemma::IslandPlacement::topLeft);
  const auto ends = pemma::arcPoints(placement, 2, open.w, open.h);
  const double cx = corner.right ? open.w - 50 : 50, cy = corner.bottom ? open.h - 54 : 46;
  const double first = std::atan2(ends[0].second - cy, ends[0].first - cx);
  double last = std::atan2(ends[1].second - cy, ends[1].first - cx);
  if (std::abs(last - first) > std::numbers::pi) last += last < first ? 2 * std::numbers::pi : -2 * std::numbers::pi;
  struct Stretch {
    int x, y;
    unsigned long colour;
  };
  auto minis = [&] {
    std::vector<Stretch> found;
    XImage* image = pemma.quietImage(DefaultRootWindow(pemma.x.x()), open.x, open.y, open.w, open.h);
    if (image == nullptr) return found;
    int run = 0, gap = 0;
    double sumA = 0, sumR = 0, sumG = 0, sumB = 0;
    auto close = [&] {
      if (run >= 8) {
        const double a = sumA / run;
        const int mx = int(std::lround(cx + 150 * std::cos(a))), my = int(std::lround(cy + 150 * std::sin(a)));
        // The stretch's colour: the mean of its coloured pixels.
        const unsigned long mean = (static_cast<unsigned long>(sumR / run) << 16) |
                                   (static_cast<unsigned long>(sumG / run) << 8) | static_cast<unsigned long>(sumB / run);
        found.push_back({open.x + mx, open.y + my, mean});
      }
      run = 0;
      sumA = sumR = sumG = sumB = 0;
    };
    for (int i = 0; i <= 400; ++i) {
      const double a = first + (last - first) * i / 400;
      const int xx = int(std::lround(cx + 150 * std::cos(a))), yy = int(std::lround(cy + 150 * std::sin(a)));
      const bool on = xx >= 0 && yy >= 0 && xx < open.w && yy < open.h && colourful(XGetPixel(image, xx, yy));
      if (on) {
        const unsigned long p = XGetPixel(image, xx, yy);
        ++run;
        sumA += a;
        sumR += double((p >> 16) & 255), sumG += double((p >> 8) & 255), sumB += double(p & 255);
        gap = 0;
      } else if (run > 0 && ++gap > 3) {
        close();
      }
    }
    close();
    XDestroyImage(image);
    return found;
  };
  std::vector<Stretch> arc;
  // (Read twice, a second apart: the minis have come out.)
  ASSERT_TRUE(pemma.waitFor([&] {
    arc = minis();
    if (arc.empty()) return false;
    std::this_thread::sleep_for(1s);
    return minis().size() == arc.size();
  }, 60s)) << (pemma.screenshot(name + "-open.png", open.x, open.y, open.w, open.h), "no mini on the arc");
  ASSERT_TRUE(pemma.screenshot(name + "-open.png", open.x, open.y, open.w, open.h));
  // The focus: the large mascot, 80 points in from the corner's side.
  const int fx = open.x + (corner.right ? open.w - 80 : 80), fy = open.y + (corner.bottom ? open.h - 84 : 76);
  auto focusPixels = [&] {
    std::vector<unsigned long> pixels;
    XImage* image = pemma.quietImage(DefaultRootWindow(pemma.x.x()), fx - 12, fy - 12, 24, 24);
    if (image == nullptr) return pixels;
    for (int yy = 0; yy < 24; ++yy)
      for (int xx = 0; xx < 24; ++xx) pixels.push_back(XGetPixel(image, xx, yy) & 0xFFFFFF);
    XDestroyImage(image);
    return pixels;
  };
  auto orange = [](const std::vector<unsigned long>& pixels) {
    return int(std::count_if(pixels.begin(), pixels.end(), [](unsigned long p) {
      return ((p >> 16) & 255) > 200 && ((p >> 8) & 255) > 80 && ((p >> 8) & 255) < 200 && (p & 255) < 100;
    }));
  };
  const int sunBefore = orange(focusPixels());
  EXPECT_GT(sunBefore, 100) << "the orange mascot stands in the focus";
  // A click on the first mini not orange like the sun: it travels into the
  // focus, whose mascot then wears that pill's colour in place of the sun's.
  const auto other = std::find_if(arc.begin(), arc.end(), [&](const Stretch& s) { return orange({s.colour}) == 0; });
  ASSERT_NE(other, arc.end()) << "every mini is orange";
  const Stretch tapped = *other;
  pemma.click(tapped.x, tapped.y);
  auto likeTapped = [&](const std::vector<unsigned long>& pixels) {
    return int(std::count_if(pixels.begin(), pixels.end(), [&](unsigned long p) {
      for (int shift : {16, 8, 0})
        if (std::abs(int((p >> shift) & 255) - int((tapped.colour >> shift) & 255)) > 50) return false;
      return true;
    }));
  };
  // As many minis as before stand on the arc then; read twice a second
  // apart, past the swap's travel. The pointer goes back where it stood for
  // the first reading once the focus wears the tapped colour (the click was
  // taken): a mini under the pointer is drawn larger, lit and labelled in
  // its colour, and the arc crossed it as more than one stretch.
  int sunAfter = sunBefore;
  std::vector<Stretch> after;
  auto focusSwapped = [&] {
    const auto focus = focusPixels();
    return (sunAfter = orange(focus)) < sunBefore / 4 && likeTapped(focus) > 100;
  };
  auto swapped = [&] {
    after = minis();
    return focusSwapped() && after.size() == arc.size();
  };
  EXPECT_TRUE(pemma.waitFor([&] {
    if (!focusSwapped()) return false;
    pemma.x.move(open.x + open.w / 2, open.y + open.h / 2);
    if (!swapped()) return false;
    std::this_thread::sleep_for(1s);
    return swapped();
  }, 60s)) << sunBefore << " orange pixels in the focus before, " << sunAfter << " after; " << minis().size()
           << " minis after the swap, " << arc.size() << " before"
           << (pemma.screenshot(name + "-swapped.png", open.x, open.y, open.w, open.h), "");
  ASSERT_TRUE(pemma.screenshot(name + "-swapped.png", open.x, open.y, open.w, open.h));
}

INSTANTIATE_TEST_SUITE_P(FourCorners, PemmaCorner,
                         ::testing::Values(CornerCase{"topLeft", false, false}, CornerCase{"topRight", true, false},
                                           CornerCase{"bottomLeft", false, true},
                                           CornerCase{"bottomRight", true, true}),
                         [](const ::testing::TestParamInfo<CornerCase>& info) {
                           return std::string(info.param.placement);
                         });

}  // namespace
