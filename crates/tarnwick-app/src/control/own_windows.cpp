/*
 * Finds the process behind the window at a point or behind the input focus, and tells whether that
 * process is one of three named programs. A lookup goes from an X window to its _NET_WM_PID
 * property, then through /proc/<pid>/exe to a program file name. When no process is found along
 * the way, at_point and focused answer false.
 */
#include <tarnwick_app/control/own_windows.hpp>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <platform/x11_names.hpp>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

namespace tarnwick::control::own_windows {
namespace {

int quiet_errors(Display*, XErrorEvent*) { return 0; }

std::optional<long> pid_property(Display* d, Window w) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom name = XInternAtom(d, "_NET_WM_PID", False);
  std::optional<long> out;
  // Xlib hands format 32 data back as an array of C longs, even where a long has 64 bits, hence
  // the cast to unsigned long below.
  if (XGetWindowProperty(d, w, name, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      type == XA_CARDINAL && format == 32 && count == 1)
    out = long(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return out;
}

std::vector<Window> children_of(Display* d, Window w) {
  Window root = 0, parent = 0;
  Window* kids = nullptr;
  unsigned n = 0;
  std::vector<Window> out;
  if (XQueryTree(d, w, &root, &parent, &kids, &n) != 0 && kids) out.assign(kids, kids + n);
  if (kids) XFree(kids);
  return out;
}

// The pid of a top-level window, or of the client inside a window
// manager's frame (a few levels down at most).
std::optional<long> pid_within(Display* d, Window w, int depth = 0) {
  if (auto pid = pid_property(d, w)) return pid;
  if (depth >= 3) return std::nullopt;
  for (Window child : children_of(d, w))
    if (auto pid = pid_within(d, child, depth + 1)) return pid;
  return std::nullopt;
}

// Windows can vanish between two requests, and Xlib's default error handler ends the process. The
// handler is global to the process, so the old one is put back.
struct QuietErrors {
  explicit QuietErrors(Display* d) : d(d), old(XSetErrorHandler(quiet_errors)) {}
  ~QuietErrors() {
    // Waits for the errors of requests already sent, so that they reach the quiet handler and not
    // the old one.
    XSync(d, False);
    XSetErrorHandler(old);
  }
  Display* d;
  XErrorHandler old;
};

}  // namespace

bool is_own_program(std::string_view exe) {
  // Linux adds this 10-character suffix once the file of a running program is removed or replaced:
  // "/usr/bin/pemma (deleted)" still yields "pemma".
  if (exe.ends_with(" (deleted)")) exe.remove_suffix(10);
  const std::size_t slash = exe.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? exe : exe.substr(slash + 1);
  return name == "tarnwick" || name == "tarnwick-window" || name == "pemma";
}

bool is_own_pid(long pid) {
  if (pid <= 0) return false;
  char target[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  return is_own_program(std::string_view(target, std::size_t(n)));
}

std::optional<long> pid_at(Display* d, int x, int y) {
  if (d == nullptr) return std::nullopt;
  QuietErrors quiet(d);
  const auto tops = children_of(d, DefaultRootWindow(d));
  // XQueryTree lists children from bottom to top, so the walk runs backwards.
  for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, *it, &a) == 0 || a.map_state != IsViewable) continue;
    // Width and height leave out the border: x 100, width 200 and border 2 cover 100 to 303.
    if (x < a.x || y < a.y || x >= a.x + a.width + 2 * a.border_width || y >= a.y + a.height + 2 * a.border_width) continue;
    return pid_within(d, *it);  // the topmost window there takes the click
  }
  return std::nullopt;
}

std::optional<long> focused_pid(Display* d) {
  if (d == nullptr) return std::nullopt;
  QuietErrors quiet(d);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  const Window root = DefaultRootWindow(d);
  if (focus == None || focus == PointerRoot || focus == root) return std::nullopt;
  // Up to the top-level window, the root's child.
  for (Window at = focus;;) {
    if (auto pid = pid_property(d, at)) return pid;
    Window r = 0, parent = 0;
    Window* kids = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, at, &r, &parent, &kids, &n) == 0) return std::nullopt;
    if (kids) XFree(kids);
    // No window on the way up had a pid, so the search turns downwards from the top-level window.
    if (parent == root || parent == 0) return pid_within(d, at);
    at = parent;
  }
}

bool at_point(Display* d, int x, int y) {
  auto pid = pid_at(d, x, y);
  return pid && is_own_pid(*pid);
}

bool focused(Display* d) {
  auto pid = focused_pid(d);
  return pid && is_own_pid(*pid);
}

}  // namespace tarnwick::control::own_windows
