#include "DisplayWatch.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <platform/x11_names.hpp>

namespace pemma {

DisplayWatch::DisplayWatch(std::function<void()> onChange) : onChange_(std::move(onChange)) {
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) return;
  int eventBase = 0, errorBase = 0;
  if (!XRRQueryExtension(display_, &eventBase, &errorBase)) return;
  eventBase_ = eventBase;
  XRRSelectInput(display_, DefaultRootWindow(display_),
                 RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  // A monitor set or deleted (RandR 1.5) is told only as the root window's
  // ConfigureNotify; the work area, as a change of its property.
  workArea_ = XInternAtom(display_, "_NET_WORKAREA", False);
  XSelectInput(display_, DefaultRootWindow(display_), StructureNotifyMask | PropertyChangeMask);
  XFlush(display_);
}

DisplayWatch::~DisplayWatch() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

void DisplayWatch::dispatchPending() {
  if (display_ == nullptr) return;
  bool changed = false;
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (eventBase_ < 0) continue;
    // Keeps this connection's idea of the screen's size up to date.
    XRRUpdateConfiguration(&event);
    if (event.type == eventBase_ + RRScreenChangeNotify || event.type == eventBase_ + RRNotify) changed = true;
    if (event.type == ConfigureNotify && event.xconfigure.window == DefaultRootWindow(display_)) changed = true;
    if (event.type == PropertyNotify && event.xproperty.atom == workArea_) changed = true;
  }
  // A change arrives as a burst of notices (screen, each CRTC, each output):
  // one report covers them all.
  if (changed && onChange_) onChange_();
}

}  // namespace pemma
