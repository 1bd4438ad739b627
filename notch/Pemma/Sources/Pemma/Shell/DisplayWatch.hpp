#pragma once
// Tells when the displays change: plugged in, unplugged, rearranged, given
// another resolution or turned, or their work area changed (a panel came or
// went: the root window's _NET_WORKAREA); and when the desktop's scale
// changed (its "Xft.dpi" resource, in the root's RESOURCE_MANAGER, which a
// desktop's settings rewrite). GLFW reports only monitors that come or go,
// and reads the scale once at its start, so this listens to the X server's
// RandR notices and the root's property changes on a connection of its own.

#include <functional>

struct _XDisplay;

namespace pemma {

class DisplayWatch {
 public:
  /// Opens its own connection to $DISPLAY; without one (or without RandR)
  /// it never reports. `onScale` hears the desktop's new scale in pixels per
  /// point ("Xft.dpi" over 96; 1 without it).
  explicit DisplayWatch(std::function<void()> onChange, std::function<void(float)> onScale = {});
  ~DisplayWatch();
  DisplayWatch(const DisplayWatch&) = delete;
  DisplayWatch& operator=(const DisplayWatch&) = delete;

  /// Whether the X server's notices reach it.
  bool watching() const { return eventBase_ >= 0; }
  /// Reads the notices that arrived and reports them once (main thread,
  /// each loop turn); nothing when none came.
  void dispatchPending();

 private:
  _XDisplay* display_ = nullptr;
  int eventBase_ = -1;
  unsigned long workArea_ = 0;  ///< the _NET_WORKAREA atom
  unsigned long resources_ = 0;  ///< the RESOURCE_MANAGER atom
  float scale_ = 1;               ///< the desktop's scale last read
  std::function<void()> onChange_;
  std::function<void(float)> onScale_;
  /// The scale the root's resources give now.
  float readScale() const;
};

}  // namespace pemma
