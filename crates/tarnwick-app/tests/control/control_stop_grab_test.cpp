// The stop chord held for the whole desktop: on a private X server it is
// seen while another window has the focus, and a chord another program
// already holds is given up.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <tarnwick_app/control/stop_grab.hpp>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <platform/x11_names.hpp>
#include <private_x.hpp>

namespace {

using tarnwick::control_ui::StopGrab;

void chord(Display* d, bool with_alt) {
  std::vector<KeySym> keys = {XK_Control_L, XK_Shift_L};
  if (with_alt) keys.push_back(XK_Alt_L);
  keys.push_back(XK_Escape);
  for (KeySym k : keys) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, CurrentTime);
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) XTestFakeKeyEvent(d, XKeysymToKeycode(d, *it), False, CurrentTime);
  XSync(d, False);
}

bool seen_within(StopGrab& grab, std::chrono::seconds limit) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (grab.take()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(ControlStopGrab, TheChordStopsWhileAnotherWindowHasTheFocus) {
  tw_test::PrivateX x;
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  Display* d = x.x();
  Window other = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 300, 200, 0, 0, 0);
  XSelectInput(d, other, KeyPressMask);
  XMapRaised(d, other);
  XSync(d, False);
  XSetInputFocus(d, other, RevertToParent, CurrentTime);
  StopGrab grab(x.display().c_str());
  ASSERT_TRUE(grab.grabbed());
  chord(d, false);  // Ctrl+Shift+Escape alone is not the chord
  chord(d, true);
  EXPECT_TRUE(seen_within(grab, std::chrono::seconds(10)));
  EXPECT_FALSE(grab.take()) << "one press, one stop";
  int escapes = 0;
  while (XPending(d)) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == KeyPress && XLookupKeysym(&e.xkey, 0) == XK_Escape) ++escapes;
  }
  EXPECT_EQ(escapes, 1) << "the focused window gets the plain Ctrl+Shift+Escape, never the chord";

  // A second holder is refused by the server and gives the chord up.
  StopGrab second(x.display().c_str());
  EXPECT_FALSE(second.grabbed());
  EXPECT_FALSE(second.take());
}

}  // namespace
