/*
 * Holds the stop chord on the root window through its own X connection and turns its key events
 * into a press signal. The constructor grabs the chord once per lock-key variant, all or nothing;
 * take() then drains the event queue, and the destructor releases the grabs before closing the
 * connection. Without a display or with a refused grab, take() just returns false.
 */
#include <tarnwick_app/control/stop_grab.hpp>

#include <fmt/format.h>

#include <tarnwick_app/shell/app_log.hpp>
#include <platform/window/keys.hpp>

#include <GLFW/glfw3.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <platform/x11_names.hpp>

#include <vector>

namespace tarnwick::control_ui {
namespace {

// A grab holds for the exact modifiers, so Caps Lock and Num Lock get theirs.
constexpr unsigned LOCK_VARIANTS[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

int last_error = 0;
int record_error(Display*, XErrorEvent* e) {
  last_error = e->error_code;
  return 0;
}

platform::window::keys::Chord chord() {
  return platform::window::keys::linux_chord({.key = GLFW_KEY_ESCAPE, .command = true, .shift = true});
}

}  // namespace

unsigned stop_chord_mask() {
  // With ctrl, shift and alt set the mask is 4 | 1 | 8 = 13; the Caps Lock variant adds 2, giving
  // 15.
  const auto c = chord();
  return (c.mods.ctrl ? ControlMask : 0u) | (c.mods.shift ? ShiftMask : 0u) | (c.mods.alt ? Mod1Mask : 0u);
}

StopGrab::StopGrab(const char* display_name) {
  display_ = XOpenDisplay(display_name);
  if (display_ == nullptr) return;
  keycode_ = XKeysymToKeycode(display_, XK_Escape);
  const unsigned mask = stop_chord_mask();
  // Xlib's default handler ends the process on an error such as a refused grab. The handler is
  // process-wide, so the previous one is put back below.
  auto previous = XSetErrorHandler(record_error);
  last_error = 0;
  std::vector<unsigned> taken;
  for (unsigned lock : LOCK_VARIANTS) {
    XGrabKey(display_, keycode_, mask | lock, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync);
    // Errors arrive asynchronously; without this round trip last_error could still be 0 at the
    // check.
    XSync(display_, False);
    if (last_error != 0) break;
    taken.push_back(lock);
  }
  const int refused = last_error;
  if (refused != 0)
    for (unsigned lock : taken) XUngrabKey(display_, keycode_, mask | lock, DefaultRootWindow(display_));
  // Flushes the ungrabs while record_error is still installed, so their errors cannot reach the
  // previous handler.
  XSync(display_, False);
  XSetErrorHandler(previous);
  grabbed_ = refused == 0 && keycode_ != 0;
  Bool detectable = False;
  // Otherwise a held key sends release and press pairs, and take() would count each repeat as a
  // new press.
  XkbSetDetectableAutoRepeat(display_, True, &detectable);
  if (!grabbed_)
    app_log::info(fmt::format("Control: another program holds {}; it stops computer control only while Tarnwick has "
                              "the focus (X error {})",
                              platform::window::keys::hint(chord()), refused));
}

StopGrab::~StopGrab() {
  if (display_ == nullptr) return;
  if (grabbed_)
    for (unsigned lock : LOCK_VARIANTS)
      XUngrabKey(display_, keycode_, stop_chord_mask() | lock, DefaultRootWindow(display_));
  XCloseDisplay(display_);
}

bool StopGrab::take() {
  if (display_ == nullptr || !grabbed_) return false;
  bool pressed = false;
  while (XPending(display_) > 0) {
    XEvent e;
    XNextEvent(display_, &e);
    if (e.type == KeyPress && int(e.xkey.keycode) == keycode_) {
      if (!down_) pressed = true;
      down_ = true;
    } else if (e.type == KeyRelease && int(e.xkey.keycode) == keycode_) {
      down_ = false;
    }
  }
  return pressed;
}

}  // namespace tarnwick::control_ui
