#include "DisplayWatch.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/extensions/Xrandr.h>
#include <platform/x11_names.hpp>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace pemma {

DisplayWatch::DisplayWatch(std::function<void()> onChange, std::function<void(float)> onScale)
    : onChange_(std::move(onChange)), onScale_(std::move(onScale)) {
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) return;
  XrmInitialize();
  resources_ = XInternAtom(display_, "RESOURCE_MANAGER", False);
  scale_ = readScale();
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

float DisplayWatch::readScale() const {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* text = nullptr;
  float scale = 1;
  if (XGetWindowProperty(display_, DefaultRootWindow(display_), resources_, 0, LONG_MAX / 4, False, XA_STRING, &type,
                         &format, &count, &after, &text) == Success &&
      text != nullptr) {
    // Read as GLFW reads it at its start: the "Xft.dpi" string over 96.
    if (XrmDatabase database = XrmGetStringDatabase(reinterpret_cast<const char*>(text))) {
      char* kind = nullptr;
      XrmValue value{};
      if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &kind, &value) && kind != nullptr &&
          std::strcmp(kind, "String") == 0) {
        const float dpi = std::strtof(value.addr, nullptr);
        if (dpi > 0) scale = dpi / 96;
      }
      XrmDestroyDatabase(database);
    }
  }
  if (text != nullptr) XFree(text);
  return scale;
}

void DisplayWatch::dispatchPending() {
  if (display_ == nullptr) return;
  bool changed = false, resources = false;
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (eventBase_ < 0) continue;
    // Keeps this connection's idea of the screen's size up to date.
    XRRUpdateConfiguration(&event);
    if (event.type == eventBase_ + RRScreenChangeNotify || event.type == eventBase_ + RRNotify) changed = true;
    if (event.type == ConfigureNotify && event.xconfigure.window == DefaultRootWindow(display_)) changed = true;
    if (event.type == PropertyNotify && event.xproperty.atom == workArea_) changed = true;
    if (event.type == PropertyNotify && event.xproperty.atom == resources_) resources = true;
  }
  if (resources) {
    const float scale = readScale();
    if (scale != scale_ && onScale_) onScale_(scale);
    scale_ = scale;
  }
  // A change arrives as a burst of notices (screen, each CRTC, each output):
  // one report covers them all.
  if (changed && onChange_) onChange_();
}

}  // namespace pemma
