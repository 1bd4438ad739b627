#pragma once
// The connected monitors as the X server's RandR 1.5 lists them: each one's
// frame, work area and lasting id (its output's EDID hashed, so a screen
// keeps its id when plugged into another port), the main one first.

#include <string>
#include <vector>

#include <OlvaneKit/Island/IslandPlacement.hpp>

typedef struct _XDisplay Display;

namespace pemma {

/// One connected monitor, X screen coordinates.
struct Monitor {
  std::string name;  ///< the monitor's RandR name ("DP-1"), or empty
  Rect frame;
  Rect workArea;
  /// What "display:<id>" stores: the SHA-256 of the first output's EDID in
  /// hex, or the monitor's name when it has no EDID (virtual screens).
  std::string id;
  bool operator==(const Monitor&) const = default;
};

/// The monitors of `display`'s default screen: the primary first, then
/// those shown on an output, then the made-up ones (no output), each kind in
/// the server's order; the work area is the frame within the desktop's
/// `_NET_WORKAREA` (the frame when the desktop names none). Without RandR,
/// or when it lists no monitor, the whole screen as one unnamed monitor.
std::vector<Monitor> connectedMonitors(Display* display);

}  // namespace pemma
