#pragma once
// Whether the screens sleep: the X server's screen saver has come on (the
// MIT-SCREEN-SAVER extension's notices), or DPMS has put the monitors into
// standby, suspend or off, where the server offers DPMS. A watch of its own
// connection on a thread of its own hands each change to its listener.

#include <functional>
#include <memory>
#include <optional>

namespace platform::desktop::screen_sleep {

/// What the server says of the screens at one moment.
struct Reading {
  bool saver_on = false;
  /// The monitors' DPMS power level is not "on" (nothing without DPMS).
  bool monitors_off = false;
  bool operator==(const Reading&) const = default;
};

/// Whether the screens count as asleep.
inline bool asleep(const Reading& r) { return r.saver_on || r.monitors_off; }

class Watch {
 public:
  /// Opens its own connection to $DISPLAY and calls `changed(asleep)` on its
  /// thread each time the screens fall asleep or wake. Without a display, or
  /// when the server has neither extension, it watches nothing.
  explicit Watch(std::function<void(bool)> changed);
  ~Watch();  ///< stops the thread and closes the connection
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  /// Whether something is watched (the connection and one extension).
  bool watching() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::desktop::screen_sleep
