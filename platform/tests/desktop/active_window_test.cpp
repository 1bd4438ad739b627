// The front window as a window manager announces it, on a private X server
// where the test plays the window manager: it sets the root window's
// _NET_ACTIVE_WINDOW and the windows' class, process and title properties.

#include <platform/desktop/active_window.hpp>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

#include "private_x.hpp"

namespace platform::desktop::active_window {
namespace {

using namespace std::chrono_literals;

class ActiveWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x_.ok()) GTEST_SKIP() << "Xvfb did not start";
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

}  // namespace
}  // namespace platform::desktop::active_window
