/*
 * Finds out what is permitted by trying it: probe_x opens the display and reads one pixel,
 * atspi_bus makes one call on the session bus, and read combines the two. The bus is asked only
 * when XTEST was found, so a display without it costs no wait for the bus.
 */
#include <platform/desktop/control_grants.hpp>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <platform/x11_names.hpp>

#include <cstdlib>

#include <platform/desktop/glib_libs.hpp>

namespace platform::desktop::control_grants {
namespace {

constexpr int BUS_LIMIT_MS = 2000;

// Xlib's default error handler ends the program; a refused read must only
// answer false.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

XProbe probe_x(const char* display_name) {
  XProbe out;
  Display* display = XOpenDisplay(display_name);
  if (display == nullptr) return out;
  int opcode = 0, event = 0, error = 0;
  out.xtest = XQueryExtension(display, "XTEST", &opcode, &event, &error) == True;
  auto* previous = XSetErrorHandler(ignore_errors);
  // A refused read returns null and leaves screen false.
  if (XImage* pixel = XGetImage(display, DefaultRootWindow(display), 0, 0, 1, 1, AllPlanes, ZPixmap)) {
    out.screen = true;
    XDestroyImage(pixel);
  }
  // Any outstanding error must arrive before the previous handler is back.
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return out;
}

bool atspi_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return false;
  return glib_libs::call_session("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, BUS_LIMIT_MS);
}

Grants read(const char* display_name) {
  const XProbe x = probe_x(display_name);
  return {.screen_recording = x.screen, .accessibility = x.xtest && atspi_bus()};
}

}  // namespace platform::desktop::control_grants
