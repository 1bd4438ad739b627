// The real `pemma` on a private X server: typed as a dock above everything,
// shaped to what it draws, greeting then resting small, opened by a click, a
// second launch and its hot key, closed by Escape and its close button,
// clicks passing through outside the island, and a clean end on SIGTERM.
// Screenshots go to build/screenshots/.

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/extensions/Xrandr.h>
#include <platform/x11_names.hpp>

#include "PemmaOnX.hpp"

namespace {

using namespace pemma_test;

/// Gives the X server's one output a new resolution, as a user changing it
/// in the display settings does; false when the server refuses.
bool setResolution(Display* d, unsigned w, unsigned h) {
  Window root = DefaultRootWindow(d);
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, root);
  if (res == nullptr || res->noutput < 1 || res->ncrtc < 1) return false;
  std::string name = std::to_string(w) + "x" + std::to_string(h);
  XRRModeInfo mode{};
  mode.width = w;
  mode.height = h;
  mode.dotClock = 60ul * (w + 160) * (h + 30);
  mode.hSyncStart = w + 48;
  mode.hSyncEnd = w + 80;
  mode.hTotal = w + 160;
  mode.vSyncStart = h + 3;
  mode.vSyncEnd = h + 9;
  mode.vTotal = h + 30;
  mode.name = name.data();
  mode.nameLength = unsigned(name.size());
  RRMode id = XRRCreateMode(d, root, &mode);
  XRRAddOutputMode(d, res->outputs[0], id);
  const Status set = XRRSetCrtcConfig(d, res, res->crtcs[0], CurrentTime, 0, 0, id, RR_Rotate_0, res->outputs, 1);
  XRRSetScreenSize(d, root, int(w), int(h), DisplayWidthMM(d, DefaultScreen(d)), DisplayHeightMM(d, DefaultScreen(d)));
  XSync(d, False);
  XRRFreeScreenResources(res);
  return set == RRSetConfigSuccess;
}

class PemmaWindow : public ::testing::Test, public PemmaOnX {
 protected:
  void SetUp() override {
    if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  }
  /// A key pressed or let go through XTest.
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(x.x(), XKeysymToKeycode(x.x(), sym), down, CurrentTime);
    XSync(x.x(), False);
  }
  /// The island's toggle, Command+Shift+N (Super+Shift+N in a global grab),
  /// pressed down or let go.
  void toggleKeys(bool down) {
    if (down)
      for (KeySym sym : {XK_Super_L, XK_Shift_L, XK_n}) key(sym, true);
    else
      for (KeySym sym : {XK_n, XK_Shift_L, XK_Super_L}) key(sym, false);
  }
};

TEST_F(PemmaWindow, GreetsRestsOpensClosesAndEnds) {
  ASSERT_TRUE(start());
  // A dock above everything, on every desktop, off the task bar and pager.
  auto type = property(island, "_NET_WM_WINDOW_TYPE", XA_ATOM);
  ASSERT_EQ(type.size(), 1u);
  EXPECT_EQ(Atom(type[0]), XInternAtom(x.x(), "_NET_WM_WINDOW_TYPE_DOCK", False));
  auto states = property(island, "_NET_WM_STATE", XA_ATOM);
  for (const char* want : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                           "_NET_WM_STATE_SKIP_PAGER"})
    EXPECT_NE(std::find(states.begin(), states.end(), long(XInternAtom(x.x(), want, False))), states.end()) << want;

  // The greeting: the open island (640 x 150) hanging from the top centre.
  ASSERT_TRUE(waitFor([&] { return islandIs(640, 150); }, 5s));
  Box greeting = shapeExtents(ShapeBounding);
  EXPECT_EQ(greeting.x, 800 - 320);
  EXPECT_EQ(greeting.y, 0);
  EXPECT_TRUE(screenshot("pemma-greeting.png"));
  // Nothing takes the pointer while it is far away.
  EXPECT_EQ(shapeExtents(ShapeInput).w, 0);

  // The greeting ends (4.65 s) and the island rests small: 80 + 160 wide, 24 high.
  ASSERT_TRUE(waitFor([&] { return islandIs(240, 24); }, 8s));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(screenshot("pemma-compact.png"));

  // A click on the small island opens it (the main pill's overview, 160 high).
  click(800, 12);
  ASSERT_TRUE(waitFor([&] { return islandIs(640, 160); }, 3s));
  EXPECT_GT(shapeExtents(ShapeInput).w, 0) << "the island takes the pointer while it is over it";
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(screenshot("pemma-expanded.png"));

  // Escape closes it (the click gave it the keyboard). Then the pointer
  // leaves: resting on the small island it would show the machine's vitals
  // line under it once their first sample is in.
  x.escape(true);
  x.escape(false);
  x.move(100, 600);
  ASSERT_TRUE(waitFor([&] { return islandIs(240, 24); }, 3s)) << "shape " << shapeExtents(ShapeBounding).w << "x"
                                                              << shapeExtents(ShapeBounding).h;

  // A second launch wakes the first and leaves at once; the island opens.
  x.move(100, 600);
  platform::process::Command again{.argv = {PEMMA_EXE}, .env_set = env(), .timeout = 10s};
  auto second = platform::process::run(again);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->exit_code, 0);
  ASSERT_TRUE(waitFor([&] { return islandIs(640, 160); }, 3s));

  // Escape typed into another program closes the open island too.
  Window other = XCreateSimpleWindow(x.x(), DefaultRootWindow(x.x()), 100, 500, 300, 200, 0, 0, 0xFFFFFF);
  XMapWindow(x.x(), other);
  XSync(x.x(), False);
  ASSERT_TRUE(waitFor([&] {
    XWindowAttributes attrs{};
    return XGetWindowAttributes(x.x(), other, &attrs) && attrs.map_state == IsViewable;
  }, 3s));
  XSetInputFocus(x.x(), other, RevertToParent, CurrentTime);
  XSync(x.x(), False);
  std::this_thread::sleep_for(200ms);
  x.escape(true);
  x.escape(false);
  ASSERT_TRUE(waitFor([&] { return islandIs(240, 24); }, 3s));

  // Open again by a click; the close button in the header closes at once.
  click(800, 12);
  ASSERT_TRUE(waitFor([&] { return islandIs(640, 160); }, 3s));
  Box open = shapeExtents(ShapeBounding);
  click(open.x + open.w - 16 - 11, 10 + 11);
  ASSERT_TRUE(waitFor([&] { return islandIs(240, 24); }, 3s));

  // SIGTERM is the normal end.
  ::kill(pid, SIGTERM);
  EXPECT_EQ(waitExit(30s), 0);
  EXPECT_NE(log().find("Pemma started"), std::string::npos);
}

// A display given another resolution keeps its monitor: the island follows
// the screen's new centre all the same.
// Escape during the greeting interrupts it: the greeting folds away at
// once and the island rests small, well before the greeting's own end
// (4.65 s after it began).
TEST_F(PemmaWindow, EscapeDuringTheGreetingFoldsItAtOnce) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(waitFor([&] { return islandIs(640, 150); }, 20s));
  const auto shown = std::chrono::steady_clock::now();
  x.escape(true);
  x.escape(false);
  ASSERT_TRUE(waitFor([&] { return islandIs(240, 24); }, 20s));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - shown).count();
  EXPECT_LT(took, 3.5) << "folded by the key, not at the greeting's end";
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(screenshot("pemma-greeting-interrupted.png"));
}

TEST_F(PemmaWindow, TheIslandFollowsTheScreenToANewResolution) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(waitFor([&] { return islandIs(240, 24); }, 60s));
  EXPECT_EQ(shapeExtents(ShapeBounding).x, 800 - 120);
  ASSERT_TRUE(setResolution(x.x(), 1280, 800));
  EXPECT_TRUE(waitFor([&] { return shapeExtents(ShapeBounding).x == 640 - 120; }, 60s))
      << "the island is at x " << shapeExtents(ShapeBounding).x;
  EXPECT_EQ(shapeExtents(ShapeBounding).y, 0);
  EXPECT_TRUE(screenshot("pemma-new-resolution.png", 0, 0, 1280, 200));
}

TEST_F(PemmaWindow, ClicksOutsideTheIslandReachTheWindowBelow) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(waitFor([&] { return islandIs(240, 24); }, 10s));
  // A plain window under the panel's empty part.
  Window below = XCreateSimpleWindow(x.x(), DefaultRootWindow(x.x()), 500, 100, 600, 300, 0, 0, 0xFFFFFF);
  XSelectInput(x.x(), below, ButtonPressMask);
  XMapWindow(x.x(), below);
  XRaiseWindow(x.x(), island);
  XSync(x.x(), False);
  click(800, 200);
  bool got = waitFor([&] {
    while (XPending(x.x()) > 0) {
      XEvent e;
      XNextEvent(x.x(), &e);
      if (e.type == ButtonPress && e.xbutton.window == below) return true;
    }
    return false;
  }, 3s);
  EXPECT_TRUE(got) << "the press went to the island panel";
  EXPECT_TRUE(islandIs(240, 24));
}

TEST_F(PemmaWindow, HotKeyTogglesAndAHeldKeyIsAConflict) {
  // Another client holds Ctrl+Alt+Space (openChat) before Pemma starts.
  Display* other = XOpenDisplay(x.display().c_str());
  ASSERT_NE(other, nullptr);
  XGrabKey(other, XKeysymToKeycode(other, XK_space), ControlMask | Mod1Mask, DefaultRootWindow(other), False,
           GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  writeDefaults(R"({"hotkeyEnabled": true})");
  ASSERT_TRUE(start());
  ASSERT_TRUE(waitFor([&] { return islandIs(240, 24); }, 10s));
  toggleKeys(true);
  toggleKeys(false);
  ASSERT_TRUE(waitFor([&] { return islandIs(640, 160); }, 3s));
  XCloseDisplay(other);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(waitExit(30s), 0);
  EXPECT_NE(log().find("[Hotkey] openChat not registered (status 10): another app holds these keys"), std::string::npos)
      << log();
}

TEST_F(PemmaWindow, AHotKeyHeldDownTogglesOnce) {
  writeDefaults(R"({"hotkeyEnabled": true})");
  ASSERT_TRUE(start());
  ASSERT_TRUE(waitFor([&] { return islandIs(240, 24); }, 10s));
  // The server repeats a key held this long many times over.
  unsigned delay = 0, interval = 0;
  ASSERT_TRUE(XkbGetAutoRepeatRate(x.x(), XkbUseCoreKbd, &delay, &interval));
  const auto held = std::chrono::milliseconds(delay + 20 * interval);
  toggleKeys(true);
  ASSERT_TRUE(waitFor([&] { return islandIs(640, 160); }, 20s));
  // Looked at all along the hold, the island stays open (a repeat would
  // start it shrinking).
  const auto until = std::chrono::steady_clock::now() + held;
  int looks = 0, closed = 0;
  std::string seen;
  while (std::chrono::steady_clock::now() < until) {
    ++looks;
    if (const Box b = shapeExtents(ShapeBounding); b.w < 630 || b.h < 150) {
      ++closed;
      seen += " " + std::to_string(b.w) + "x" + std::to_string(b.h);
    }
    std::this_thread::sleep_for(10ms);
  }
  toggleKeys(false);
  EXPECT_EQ(closed, 0) << "the repeats toggled the island: " << closed << " of " << looks << " looks:" << seen;
  EXPECT_TRUE(waitFor([&] { return islandIs(640, 160); }, 20s));
  // The next press is a press again.
  toggleKeys(true);
  toggleKeys(false);
  EXPECT_TRUE(waitFor([&] { return islandIs(240, 24); }, 20s));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(waitExit(30s), 0);
}

TEST_F(PemmaWindow, HoverOpensAndTheTimersClose) {
  writeDefaults(R"({"openOnHover": true, "absenceInterval": 2})");
  ASSERT_TRUE(start());
  ASSERT_TRUE(waitFor([&] { return islandIs(240, 24); }, 10s));
  // Hovering opens it and leaving closes it 0.6 s later.
  x.move(800, 12);
  ASSERT_TRUE(waitFor([&] { return islandIs(640, 160); }, 2s));
  x.move(800, 700);
  ASSERT_TRUE(waitFor([&] { return islandIs(240, 24); }, 2s));
  // Left alone, the small island hides after the absence delay: the
  // resting size, 80 x 24.
  ASSERT_TRUE(waitFor([&] { return islandIs(80, 24); }, 4s));
  ::kill(pid, SIGTERM);
  ASSERT_EQ(waitExit(30s), 0);

  // Opened by a click, it closes on the auto-close delay once the pointer
  // leaves. The delay is long next to the look taken just after leaving, so
  // a slow machine cannot blur the two.
  writeDefaults(R"({"autoCloseInterval": 8})");
  ASSERT_TRUE(start());
  ASSERT_TRUE(waitFor([&] { return islandIs(240, 24); }, 10s));
  click(800, 12);
  ASSERT_TRUE(waitFor([&] { return islandIs(640, 160); }, 3s));
  // Timed from just before the pointer leaves until the island is small
  // again: not before the delay (a loaded machine can only make the close
  // later; a look at a fixed moment after leaving could land on the
  // island's own easing as the pointer goes, which lasts longer there).
  const auto left = std::chrono::steady_clock::now();
  x.move(800, 700);
  ASSERT_TRUE(waitFor([&] { return islandIs(240, 24); }, 60s));
  const auto closed = std::chrono::steady_clock::now() - left;
  EXPECT_GE(closed, 8s) << "closed before the delay, after "
                        << std::chrono::duration_cast<std::chrono::milliseconds>(closed).count() << " ms";
}

TEST(PemmaExe, NoDisplayIsOneLineAndExitOne) {
  platform::process::Command command{.argv = {PEMMA_EXE}, .env_unset = {"DISPLAY"}, .timeout = 10s};
  auto out = platform::process::run(command);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->exit_code, 1);
  EXPECT_NE(out->err.find("DISPLAY"), std::string::npos);
}

}  // namespace
