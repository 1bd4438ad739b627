// The front window as a window manager announces it, on a private X server
// where the test plays the window manager: it sets the root window's
// _NET_ACTIVE_WINDOW and the windows' class, process and title properties.

#include <platform/desktop/active_window.hpp>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <platform/x11_names.hpp>

#include <chrono>
#include <thread>

#include "private_x.hpp"

namespace platform::desktop::active_window {
namespace {

using namespace std::chrono_literals;

class ActiveWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x_.ok()) GTEST_FAIL() << "Xvfb did not start";
    d_ = x_.x();
  }
  ::Window make(const char* wm_class = nullptr, std::size_t class_len = 0) {
    ::Window w = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 10, 10, 0, 0, 0);
    if (wm_class)
      XChangeProperty(d_, w, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(wm_class), int(class_len));
    XSync(d_, False);
    return w;
  }
  void set_text(::Window w, const char* property, const char* type, std::string_view bytes) {
    XChangeProperty(d_, w, XInternAtom(d_, property, False), XInternAtom(d_, type, False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    XSync(d_, False);
  }
  void set_pid(::Window w, unsigned long pid) {
    XChangeProperty(d_, w, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XSync(d_, False);
  }
  void activate(::Window w) {
    unsigned long id = w;
    XChangeProperty(d_, DefaultRootWindow(d_), XInternAtom(d_, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&id), 1);
    XSync(d_, False);
  }
  tw_test::PrivateX x_;
  Display* d_ = nullptr;
};

TEST_F(ActiveWindow, DescribesClassProcessAndTitleInEachEncoding) {
  const char both[] = "firefox\0Firefox";
  ::Window w = make(both, sizeof both);
  set_pid(w, 4242);
  struct Case {
    const char* property;
    const char* type;
    std::string bytes;
    std::string title;
  };
  const Case cases[] = {
      {"_NET_WM_NAME", "UTF8_STRING", "Señor — notes", "Señor — notes"},
      {"_NET_WM_NAME", "UTF8_STRING", std::string("bad \xff byte"), "bad \xEF\xBF\xBD byte"},
      {"WM_NAME", "STRING", "caf\xe9", "café"},
      {"WM_NAME", "UTF8_STRING", "日本", "日本"},
  };
  for (const Case& c : cases) {
    XDeleteProperty(d_, w, XInternAtom(d_, "_NET_WM_NAME", False));
    XDeleteProperty(d_, w, XA_WM_NAME);
    set_text(w, c.property, c.type, c.bytes);
    auto got = describe(d_, w);
    ASSERT_TRUE(got) << c.property;
    EXPECT_EQ(got->title, c.title) << c.property << " " << c.type;
    EXPECT_EQ(got->app_id, "firefox");
    EXPECT_EQ(got->app_name, "Firefox");
    EXPECT_EQ(got->pid, 4242);
  }
  // _NET_WM_NAME is preferred over WM_NAME.
  set_text(w, "WM_NAME", "STRING", "old");
  set_text(w, "_NET_WM_NAME", "UTF8_STRING", "new");
  EXPECT_EQ(describe(d_, w)->title, "new");
}

TEST_F(ActiveWindow, MissingPropertiesAndGoneWindows) {
  const char only_instance[] = "xterm\0";
  ::Window bare = make();
  ::Window instance = make(only_instance, sizeof only_instance);
  auto b = describe(d_, bare);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->app_name, "");
  EXPECT_EQ(b->title, "");
  EXPECT_FALSE(b->pid);
  EXPECT_EQ(describe(d_, instance)->app_name, "xterm");
  XDestroyWindow(d_, bare);
  XSync(d_, False);
  EXPECT_FALSE(describe(d_, bare));
  EXPECT_FALSE(describe(d_, 0));
  EXPECT_FALSE(describe(nullptr, instance));
}

TEST_F(ActiveWindow, ActiveFollowsTheRootProperty) {
  EXPECT_FALSE(active(d_));  // no window manager has said anything
  ::Window w = make();
  activate(w);
  ASSERT_TRUE(active(d_));
  EXPECT_EQ(active(d_)->id, w);
  activate(0);
  EXPECT_FALSE(active(d_));
}

// Polls the watch until it reports, as a program's loop does on each turn.
std::optional<Window> next_report(Watch& watch) {
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    if (auto w = watch.take()) return w;
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

TEST_F(ActiveWindow, WatchReportsEachChangeOnce) {
  ::Window a = make(), b = make();
  activate(a);
  Watch watch(x_.display().c_str());
  ASSERT_TRUE(watch.ok());
  EXPECT_GE(watch.fd(), 0);
  auto first = watch.take();  // the window active when watching began
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, a);
  activate(a);  // the same window again: no report
  activate(b);
  auto second = next_report(watch);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, b);
  EXPECT_FALSE(watch.take());
  activate(0);  // nothing active: nothing to report, but it is noticed
  activate(a);
  auto third = next_report(watch);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->id, a);
}

TEST(ActiveWindowWatch, WithoutADisplayItStaysSilent) {
  Watch watch("/nonexistent/socket:0");
  EXPECT_FALSE(watch.ok());
  EXPECT_EQ(watch.fd(), -1);
  EXPECT_FALSE(watch.take());
}

TEST_F(ActiveWindow, AtPointFindsTheFrontmostApplicationWindow) {
  auto placed = [&](int x, int y, int w, int h) {
    ::Window win = XCreateSimpleWindow(d_, DefaultRootWindow(d_), x, y, unsigned(w), unsigned(h), 0, 0, 0);
    XMapWindow(d_, win);
    XSync(d_, False);
    return win;
  };
  // Back to front, as they are created.
  const ::Window back = placed(0, 0, 200, 200);
  const ::Window front = placed(50, 50, 100, 100);
  const ::Window dock = placed(0, 0, 300, 30);
  const Atom dockType = XInternAtom(d_, "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(d_, dock, XInternAtom(d_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&dockType), 1);
  const ::Window own = placed(140, 140, 40, 40);
  set_pid(own, 777);
  XSetWindowAttributes menu{};
  menu.override_redirect = True;
  ::Window popup = XCreateWindow(d_, DefaultRootWindow(d_), 60, 60, 10, 10, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect, &menu);
  XMapWindow(d_, popup);
  XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 500, 500, 0, 0, 0);  // never mapped
  XSync(d_, False);
  struct Case {
    int x, y;
    std::optional<::Window> want;
  };
  const Case cases[] = {
      {10, 10, back},        // under a dock
      {60, 60, front},       // under a popup menu
      {120, 120, front},     //
      {150, 150, back},      // the right and bottom edges are outside; our own window is passed over
      {145, 145, front},     // our own window over another's
      {250, 250, std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = at_point(d_, c.x, c.y, 777);
    EXPECT_EQ(got ? std::optional(got->id) : std::nullopt, c.want) << c.x << "," << c.y;
  }
  EXPECT_EQ(at_point(d_, 120, 120, 777), (Placed{front, 50, 50, 100, 100}));
  // A window manager's stacking list wins over the creation order.
  const unsigned long order[] = {front, back};
  XChangeProperty(d_, DefaultRootWindow(d_), XInternAtom(d_, "_NET_CLIENT_LIST_STACKING", False), XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(order), 2);
  XSync(d_, False);
  EXPECT_EQ(at_point(d_, 120, 120, 777)->id, back);
  EXPECT_EQ(at_point(nullptr, 120, 120, 777), std::nullopt);
}

}  // namespace
}  // namespace platform::desktop::active_window
