#pragma once
// The desktop's front window as the window manager announces it: the root
// window's _NET_ACTIVE_WINDOW, and for a window its program's process, class
// and title. `Watch` keeps a connection of its own and reports each change,
// so a program can remember the last other program the user worked in.

#include <optional>
#include <string>

struct _XDisplay;

namespace platform::desktop::active_window {

/// A top-level window and the program behind it.
struct Window {
  unsigned long id = 0;
  std::optional<int> pid;  ///< _NET_WM_PID, when the program set it
  std::string app_id;      ///< WM_CLASS's instance part ("firefox"), may be empty
  std::string app_name;    ///< WM_CLASS's class part ("Firefox"), else the instance part; may be empty
  std::string title;       ///< _NET_WM_NAME, else WM_NAME, as UTF-8; empty when unset
  bool operator==(const Window&) const = default;
};

/// What is known of `window`; nothing for 0 or a window that is gone.
std::optional<Window> describe(_XDisplay* display, unsigned long window);

/// The window the window manager calls active; nothing without a window
/// manager that says, or when none is active.
std::optional<Window> active(_XDisplay* display);

/// A top-level window's rectangle in root coordinates.
struct Placed {
  unsigned long id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Placed&) const = default;
};

/// The frontmost application window that contains the root point (x, y):
/// walked front to back in the window manager's stacking order
/// (_NET_CLIENT_LIST_STACKING), else the root's children. Passed over:
/// windows not viewable, override-redirect windows (menus, tooltips, drag
/// images), windows typed other than normal or dialog (docks, desktops) and
/// the windows of process `exclude_pid`. Nothing when none is there.
std::optional<Placed> at_point(_XDisplay* display, int x, int y, int exclude_pid);

/// Follows _NET_ACTIVE_WINDOW on its own connection to $DISPLAY (or the
/// display named). Without a display it stays silent: `ok()` is false and
/// `take` gives nothing.
class Watch {
 public:
  explicit Watch(const char* display_name = nullptr);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  bool ok() const { return display_ != nullptr; }
  /// The connection's descriptor, for a loop that waits on it (-1 without one).
  int fd() const;
  /// Reads the events that arrived without blocking; when the active window
  /// changed since the last report (or this is the first call), gives it.
  /// A change to no active window gives nothing.
  std::optional<Window> take();

 private:
  _XDisplay* display_ = nullptr;
  unsigned long atom_ = 0;
  bool first_ = true;
  unsigned long last_ = 0;
};

}  // namespace platform::desktop::active_window
