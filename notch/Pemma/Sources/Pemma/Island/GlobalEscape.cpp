/*
 * Watches the keyboard through a private X connection and calls back when Escape was pressed
 * elsewhere. The constructor finds the XInput2 opcode and Escape's keycode, `setListening` selects
 * or clears raw key events on the root window, and `dispatchPending` drains the queue. Without a
 * display or XInput2, `setListening` returns early and no raw events are selected.
 */
#include "GlobalEscape.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <platform/x11_names.hpp>

namespace pemma {

GlobalEscape::GlobalEscape(std::function<void()> onEscape, unsigned long ownWindow)
    : ownWindow_(ownWindow), onEscape_(std::move(onEscape)) {
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) return;
  int event = 0, error = 0;
  int major = 2, minor = 0;
  if (!XQueryExtension(display_, "XInputExtension", &opcode_, &event, &error) ||
      XIQueryVersion(display_, &major, &minor) != Success) {
    // The query may already have stored a real opcode before the version check failed; -1 keeps
    // `setListening` off.
    opcode_ = -1;
    return;
  }
  escapeKeycode_ = XKeysymToKeycode(display_, XK_Escape);
}

GlobalEscape::~GlobalEscape() {
  if (display_ == nullptr) return;
  setListening(false);
  XCloseDisplay(display_);
}

void GlobalEscape::setListening(bool open) {
  if (open == listening_ || display_ == nullptr || opcode_ < 0) return;
  listening_ = open;
  // Left all zero, the mask selects nothing, which ends the listening.
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  if (open) XISetMask(bits, XI_RawKeyPress);
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
  XFlush(display_);
}

bool GlobalEscape::typedIntoOwnWindow() const {
  if (ownWindow_ == 0) return false;
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  return focus == ownWindow_;
}

void GlobalEscape::dispatchPending() {
  if (display_ == nullptr) return;
  bool escape = false;
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    XGenericEventCookie* cookie = &event.xcookie;
    // `XGetEventData` comes last, so events skipped by the earlier tests hold no data to free.
    if (cookie->type != GenericEvent || cookie->extension != opcode_ || !XGetEventData(display_, cookie)) continue;
    // Only the key's code is looked at, and only to compare it with Escape.
    if (cookie->evtype == XI_RawKeyPress && listening_) {
      const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
      if (unsigned(raw->detail) == escapeKeycode_) escape = true;
    }
    XFreeEventData(display_, cookie);
  }
  // Several Escapes in one drain give one call.
  if (escape && !typedIntoOwnWindow() && onEscape_) onEscape_();
}

}  // namespace pemma
