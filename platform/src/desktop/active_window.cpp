/*
 * Reads the properties that window managers and programs leave on X windows and turns them into
 * Window and Placed values. read_property copies a property out of Xlib's memory, text_of decodes
 * the text ones, and describe, active and at_point build on them. describe and at_point replace
 * the process-wide X error handler while they run, because a window can vanish between two
 * requests. Watch drains its own connection and asks active for the new value after a change. In
 * this namespace a plain Window is the struct, while ::Window is the X id.
 */
#include "active_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <platform/x11_names.hpp>

#include <cstring>
#include <vector>

#include "../utf8.hpp"

namespace platform::desktop::active_window {

namespace {

// A window's property as raw bytes (format 8) or longs (format 32), with its type.
struct Property {
  Atom type = None;
  int format = 0;
  // Only the vector that fits the format is filled; a format 16 property leaves both empty.
  std::vector<unsigned char> bytes;
  std::vector<unsigned long> longs;
};

// X errors (a window destroyed between two requests) are expected here.
int quiet_errors(Display*, XErrorEvent*) { return 0; }

// The length is counted in 32-bit units: 16384 of them are 65536 bytes. A missing property still
// returns Success, with type None, so both are tested.
std::optional<Property> read_property(Display* d, ::Window w, Atom name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // A title longer than 64 KiB is cut there.
  if (XGetWindowProperty(d, w, name, 0, 16384, False, AnyPropertyType, &type, &format, &count, &after, &data) !=
          Success ||
      type == None) {
    if (data) XFree(data);
    return std::nullopt;
  }
  Property p{type, format, {}, {}};
  if (format == 8) p.bytes.assign(data, data + count);
  if (format == 32) p.longs.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
  XFree(data);
  return p;
}

std::string latin1_to_utf8(const std::vector<unsigned char>& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    // A Latin-1 byte equals its code point: 0xE9 becomes U+00E9, two bytes in UTF-8. The text ends
    // at the first NUL.
    if (c == 0) break;
    utf8::append(out, char32_t(c));
  }
  return out;
}

// A text property in any of the encodings programs use: UTF8_STRING as it
// stands (repaired), STRING as Latin-1, compound text through Xlib.
std::string text_of(Display* d, const Property& p) {
  if (p.format != 8) return {};
  const Atom utf8_string = XInternAtom(d, "UTF8_STRING", False);
  if (p.type == utf8_string) {
    std::string_view raw(reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size());
    if (auto nul = raw.find('\0'); nul != std::string_view::npos) raw = raw.substr(0, nul);
    return utf8::lossy(raw);
  }
  if (p.type == XA_STRING) return latin1_to_utf8(p.bytes);
  XTextProperty prop{const_cast<unsigned char*>(p.bytes.data()), p.type, p.format, p.bytes.size()};
  char** list = nullptr;
  int n = 0;
  std::string out;
  // A positive result counts characters that could not be converted, so only negative values are
  // failures and partly converted text is kept. Just the first string of the list is used.
  if (Xutf8TextPropertyToTextList(d, &prop, &list, &n) >= Success && list != nullptr) {
    if (n > 0 && list[0] != nullptr) out = utf8::lossy(list[0]);
    XFreeStringList(list);
  }
  return out;
}

}  // namespace

std::optional<Window> describe(Display* d, unsigned long window) {
  if (d == nullptr || window == 0) return std::nullopt;
  // The handler belongs to the whole process, so nothing may return between this line and the one
  // that restores it.
  auto old = XSetErrorHandler(quiet_errors);
  XWindowAttributes attributes;
  const bool exists = XGetWindowAttributes(d, window, &attributes) != 0;
  std::optional<Window> result;
  if (exists) {
    Window w{.id = window};
    // The range check keeps the value within 1 to 2147483647, so the conversion to int cannot
    // change it. Otherwise pid stays empty.
    if (auto pid = read_property(d, window, XInternAtom(d, "_NET_WM_PID", False));
        pid && pid->type == XA_CARDINAL && !pid->longs.empty() && pid->longs[0] > 0 && pid->longs[0] < (1ul << 31))
      w.pid = int(pid->longs[0]);
    if (auto cls = read_property(d, window, XA_WM_CLASS); cls && cls->format == 8) {
      // Two NUL-ended parts: instance, then class.
      std::string both(cls->bytes.begin(), cls->bytes.end());
      // For "xterm\0XTerm\0" split is 5: app_id becomes "xterm", and the rest is cut at its own
      // NUL to "XTerm". Without a NUL the whole text becomes app_id.
      const std::size_t split = both.find('\0');
      w.app_id = utf8::lossy(both.substr(0, split));
      if (split != std::string::npos) {
        std::string rest = both.substr(split + 1);
        w.app_name = utf8::lossy(rest.substr(0, rest.find('\0')));
      }
      if (w.app_name.empty()) w.app_name = w.app_id;
    }
    if (auto name = read_property(d, window, XInternAtom(d, "_NET_WM_NAME", False))) w.title = text_of(d, *name);
    if (w.title.empty())
      if (auto name = read_property(d, window, XA_WM_NAME)) w.title = text_of(d, *name);
    result = std::move(w);
  }
  // Errors arrive asynchronously. The round trip brings in those of the requests above while
  // quiet_errors is still set; otherwise they could reach the restored handler, and Xlib's default
  // one ends the program.
  XSync(d, False);
  XSetErrorHandler(old);
  return result;
}

std::optional<Window> active(Display* d) {
  if (d == nullptr) return std::nullopt;
  auto p = read_property(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False));
  if (!p || p->type != XA_WINDOW || p->longs.empty() || p->longs[0] == 0) return std::nullopt;
  return describe(d, p->longs[0]);
}

namespace {

// The top-level windows from back to front.
std::vector<::Window> stacking(Display* d) {
  const ::Window root = DefaultRootWindow(d);
  if (auto list = read_property(d, root, XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False));
      list && list->type == XA_WINDOW && !list->longs.empty())
    return {list->longs.begin(), list->longs.end()};
  ::Window parent = 0, ignored = 0;
  ::Window* children = nullptr;
  unsigned int n = 0;
  std::vector<::Window> out;
  // XQueryTree lists the children bottom to top, the same order as the property, so at_point can
  // walk either result backwards.
  if (XQueryTree(d, root, &ignored, &parent, &children, &n) != 0 && children != nullptr)
    out.assign(children, children + n);
  if (children) XFree(children);
  return out;
}

// An application's own window: no type, or a normal or dialog one.
bool application_type(Display* d, ::Window w) {
  auto type = read_property(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False));
  if (!type || type->type != XA_ATOM || type->longs.empty()) return true;
  // A window may list several types in order of preference; the first alone decides here.
  const Atom first = type->longs[0];
  return first == XInternAtom(d, "_NET_WM_WINDOW_TYPE_NORMAL", False) ||
         first == XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
}

}  // namespace

std::optional<Placed> at_point(Display* d, int x, int y, int exclude_pid) {
  if (d == nullptr) return std::nullopt;
  auto old = XSetErrorHandler(quiet_errors);
  const auto windows = stacking(d);
  std::optional<Placed> found;
  // The topmost window is last, so the reverse walk meets it first and stops at the first hit.
  for (auto it = windows.rbegin(); it != windows.rend() && !found; ++it) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, *it, &a) == 0 || a.map_state != IsViewable || a.override_redirect) continue;
    int left = 0, top = 0;
    ::Window child = 0;
    // The position in the attributes is relative to the parent, which may be a window manager's
    // frame, so the window's own corner is translated to root coordinates.
    if (!XTranslateCoordinates(d, *it, DefaultRootWindow(d), 0, 0, &left, &top, &child)) continue;
    // The right and bottom edges are exclusive: a window at left 100 with width 50 holds x from
    // 100 to 149.
    if (x < left || y < top || x >= left + a.width || y >= top + a.height) continue;
    if (!application_type(d, *it)) continue;
    // A window without a usable _NET_WM_PID is kept, since nothing ties it to the excluded
    // process.
    if (auto pid = read_property(d, *it, XInternAtom(d, "_NET_WM_PID", False));
        pid && pid->type == XA_CARDINAL && !pid->longs.empty() && long(pid->longs[0]) == exclude_pid)
      continue;
    found = Placed{*it, left, top, a.width, a.height};
  }
  XSync(d, False);
  XSetErrorHandler(old);
  return found;
}

Watch::Watch(const char* display_name) {
  display_ = XOpenDisplay(display_name);
  if (display_ == nullptr) return;
  atom_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
  XSelectInput(display_, DefaultRootWindow(display_), PropertyChangeMask);
  // Without the flush the selection could stay in Xlib's buffer while a loop already waits on fd
  // for its events.
  XFlush(display_);
}

Watch::~Watch() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

int Watch::fd() const { return display_ ? ConnectionNumber(display_) : -1; }

std::optional<Window> Watch::take() {
  if (display_ == nullptr) return std::nullopt;
  bool changed = first_;
  first_ = false;
  // All queued events are consumed before the property is read once, so several quick changes make
  // one report.
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == PropertyNotify && event.xproperty.atom == atom_) changed = true;
  }
  if (!changed) return std::nullopt;
  auto now = active(display_);
  const unsigned long id = now ? now->id : 0;
  // If the focus goes from A to none and back to A between two calls, the id equals last_ and
  // nothing is reported. If a call falls in between, last_ becomes 0 and A is reported again.
  if (id == last_) return std::nullopt;
  last_ = id;
  return now;
}

}  // namespace platform::desktop::active_window
