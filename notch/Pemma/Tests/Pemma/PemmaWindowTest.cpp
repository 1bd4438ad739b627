// The real `pemma` on a private X server: found by its process id, typed as
// a dock above everything, shaped to what it draws, greeting then resting
// small, opened by a click, a second launch and its hot key, closed by
// Escape and its timer, clicks passing through outside the island, and a
// clean end on SIGTERM. Screenshots go to build/screenshots/.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <platform/process.hpp>
#include <platform/window/png_io.hpp>

#include "private_x.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

class PemmaWindow : public ::testing::Test {
 protected:
  tw_test::PrivateX x{"1600x1000x24"};
  tw_test::TempHome home;
  pid_t pid = -1;
  Window island = 0;

  void SetUp() override {
    if (!x.ok()) GTEST_SKIP() << "Xvfb did not start";
    paintRootGrey();
  }

  void TearDown() override {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"DISPLAY", x.display()},
            {"XDG_CONFIG_HOME", (home.path() / "config").string()},
            {"XDG_DATA_HOME", (home.path() / "data").string()},
            {"XDG_STATE_HOME", (home.path() / "state").string()},
            {"XDG_RUNTIME_DIR", home.path().string()},
            {"HOME", home.path().string()}};
  }

  void writeDefaults(const std::string& json) {
    fs::create_directories(home.path() / "config" / "Pemma");
    std::ofstream(home.path() / "config" / "Pemma" / "defaults.json") << json;
  }

  // The root painted grey, so the island's black shows against it.
  void paintRootGrey() {
    Window root = DefaultRootWindow(x.x());
    XSetWindowBackground(x.x(), root, 0x707880);
    XClearWindow(x.x(), root);
    XSync(x.x(), False);
  }

  void start() {
    platform::process::Command command{.argv = {PEMMA_EXE}, .env_set = env()};
    auto child = platform::process::spawn_piped(command, false, false, false);
    ASSERT_TRUE(child.has_value());
    pid = child->pid;
    ASSERT_TRUE(waitFor([&] { return (island = findByPid(pid)) != 0; }, 10s)) << "no window with _NET_WM_PID";
    // The window exists a moment before its dock hints are set and it is mapped.
    ASSERT_TRUE(waitFor([&] {
      XWindowAttributes attrs{};
      return XGetWindowAttributes(x.x(), island, &attrs) && attrs.map_state == IsViewable;
    }, 10s));
  }

  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }

  std::vector<long> property(Window w, const char* name, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> out;
    if (XGetWindowProperty(x.x(), w, XInternAtom(x.x(), name, False), 0, 64, False, type, &actual, &format, &count,
                           &after, &data) == Success && data != nullptr) {
      auto* values = reinterpret_cast<long*>(data);
      out.assign(values, values + count);
      XFree(data);
    }
    return out;
  }

  Window findByPid(pid_t want) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (!XQueryTree(x.x(), DefaultRootWindow(x.x()), &root, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n && found == 0; ++i) {
      auto pids = property(children[i], "_NET_WM_PID", XA_CARDINAL);
      if (!pids.empty() && pids[0] == want) found = children[i];
    }
    if (children) XFree(children);
    return found;
  }

  /// The extents of one shape kind of the island, in screen coordinates.
  Box shapeExtents(int kind) {
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(x.x(), island, kind, &count, &ordering);
    XWindowAttributes attrs{};
    XGetWindowAttributes(x.x(), island, &attrs);
    Box box;
    if (count > 0) {
      int x0 = rects[0].x, y0 = rects[0].y, x1 = x0 + rects[0].width, y1 = y0 + rects[0].height;
      for (int i = 1; i < count; ++i) {
        x0 = std::min(x0, int(rects[i].x));
        y0 = std::min(y0, int(rects[i].y));
        x1 = std::max(x1, rects[i].x + rects[i].width);
        y1 = std::max(y1, rects[i].y + rects[i].height);
      }
      box = {attrs.x + x0, attrs.y + y0, x1 - x0, y1 - y0};
    }
    if (rects) XFree(rects);
    return box;
  }

  bool islandIs(int w, int h) {
    Box b = shapeExtents(ShapeBounding);
    return b.w == w && b.h == h;
  }

  void click(int px, int py) {
    x.move(px, py);
    std::this_thread::sleep_for(300ms);  // at least two pointer-poll ticks
    x.button(true);
    x.button(false);
  }

  void screenshot(const std::string& name) {
    Window root = DefaultRootWindow(x.x());
    XImage* image = XGetImage(x.x(), root, 0, 0, 1600, 240, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    platform::window::png_io::Image png{1600, 240, std::vector<std::uint8_t>(1600 * 240 * 4)};
    for (int yy = 0; yy < 240; ++yy)
      for (int xx = 0; xx < 1600; ++xx) {
        unsigned long p = XGetPixel(image, xx, yy);
        auto* out = &png.rgba[(std::size_t(yy) * 1600 + std::size_t(xx)) * 4];
        out[0] = (p >> 16) & 255;
        out[1] = (p >> 8) & 255;
        out[2] = p & 255;
        out[3] = 255;
      }
    XDestroyImage(image);
    fs::create_directories(fs::path(TW_BINARY_DIR) / "screenshots");
    ASSERT_TRUE(platform::window::png_io::write_file(fs::path(TW_BINARY_DIR) / "screenshots" / name, png).has_value());
  }
};

TEST_F(PemmaWindow, GreetsRestsOpensClosesAndEnds) {
  start();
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
  screenshot("pemma-greeting.png");
  // Nothing takes the pointer while it is far away.
  EXPECT_EQ(shapeExtents(ShapeInput).w, 0);

  // The greeting ends (4.65 s) and the island rests small: 80 + 160 wide, 24 high.
  ASSERT_TRUE(waitFor([&] { return islandIs(240, 24); }, 8s));
  std::this_thread::sleep_for(200ms);
  screenshot("pemma-compact.png");

  // A click on the small island opens it (no pills: the empty screen, 160 high).
  click(800, 12);
  ASSERT_TRUE(waitFor([&] { return islandIs(640, 160); }, 3s));
  EXPECT_GT(shapeExtents(ShapeInput).w, 0) << "the island takes the pointer while it is over it";
  std::this_thread::sleep_for(200ms);
  screenshot("pemma-expanded.png");

  // Escape closes it (the click gave it the keyboard).
  x.escape(true);
  x.escape(false);
  ASSERT_TRUE(waitFor([&] { return islandIs(240, 24); }, 3s)) << "shape " << shapeExtents(ShapeBounding).w << "x"
                                                              << shapeExtents(ShapeBounding).h;

  // A second launch wakes the first and leaves at once; the island opens.
  x.move(100, 600);
  platform::process::Command again{.argv = {PEMMA_EXE}, .env_set = env(), .timeout = 10s};
  auto second = platform::process::run(again);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->exit_code, 0);
  ASSERT_TRUE(waitFor([&] { return islandIs(640, 160); }, 3s));

  // The pointer is away: the home collapse (15 s by default) is counting;
  // the close button in the header closes at once instead.
  Box open = shapeExtents(ShapeBounding);
  click(open.x + open.w - 16 - 11, 10 + 11);
  ASSERT_TRUE(waitFor([&] { return islandIs(240, 24); }, 3s));

  // SIGTERM is the normal end.
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_TRUE(waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 5s));
  pid = -1;
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream log(home.path() / "state" / "Lumkin" / "lk.log");
  std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find("Pemma started"), std::string::npos);
}

TEST_F(PemmaWindow, ClicksOutsideTheIslandReachTheWindowBelow) {
  start();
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
  start();
  ASSERT_TRUE(waitFor([&] { return islandIs(240, 24); }, 10s));
  // Command+Shift+N is Super+Shift+N in a global grab.
  auto key = [&](KeySym sym, bool down) {
    XTestFakeKeyEvent(x.x(), XKeysymToKeycode(x.x(), sym), down, CurrentTime);
    XSync(x.x(), False);
  };
  key(XK_Super_L, true);
  key(XK_Shift_L, true);
  key(XK_n, true);
  key(XK_n, false);
  key(XK_Shift_L, false);
  key(XK_Super_L, false);
  ASSERT_TRUE(waitFor([&] { return islandIs(640, 160); }, 3s));
  XCloseDisplay(other);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
  std::ifstream log(home.path() / "state" / "Lumkin" / "lk.log");
  std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find("[Hotkey] openChat not registered (status 10): another app holds these keys"), std::string::npos)
      << text;
}

TEST(PemmaExe, NoDisplayIsOneLineAndExitOne) {
  platform::process::Command command{.argv = {PEMMA_EXE}, .env_unset = {"DISPLAY"}, .timeout = 10s};
  auto out = platform::process::run(command);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->exit_code, 1);
  EXPECT_NE(out->err.find("DISPLAY"), std::string::npos);
}

}  // namespace
