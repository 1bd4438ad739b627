#pragma once
// The stop chord of computer control held for the whole desktop: an agent
// that has moved the focus away from Tarnwick must still be stoppable. The
// chord (Ctrl+Shift+Alt+Escape) is grabbed on the root window over a
// connection of its own; a chord another program holds is logged once, and
// the in-window key and the bar still work.

#include <string>

struct _XDisplay;

namespace tarnwick::control_ui {

class StopGrab {
 public:
  /// Grabs the chord on the display named (nullptr: $DISPLAY).
  explicit StopGrab(const char* display_name = nullptr);
  ~StopGrab();
  StopGrab(const StopGrab&) = delete;
  StopGrab& operator=(const StopGrab&) = delete;

  /// Whether the chord is held by us.
  bool grabbed() const { return grabbed_; }
  /// Reads what arrived without blocking; true when the chord went down (a
  /// key repeat does not count).
  bool take();

 private:
  _XDisplay* display_ = nullptr;
  int keycode_ = 0;
  bool grabbed_ = false;
  bool down_ = false;
};

/// The X modifier masks of the stop chord.
unsigned stop_chord_mask();

}  // namespace tarnwick::control_ui
