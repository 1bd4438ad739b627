/*
 * Turns RandR's monitor list into `Monitor` values, each with a clipped work area and an id that
 * does not depend on the port. The desktop's work area is read once and cut to each frame; the
 * monitors are then ranked and sorted. Data that Xlib hands out is freed here after being copied.
 */
#include "ConnectedMonitors.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <platform/x11_names.hpp>

#include <algorithm>
#include <optional>

#include <platform/sha256.hpp>

namespace pemma {
namespace {

std::string atomName(Display* d, Atom atom) {
  if (atom == 0) return {};
  char* text = XGetAtomName(d, atom);
  std::string name = text != nullptr ? text : "";
  if (text != nullptr) XFree(text);
  return name;
}

/// The output's EDID bytes, or empty.
std::string edidOf(Display* d, RROutput output) {
  // With only-if-exists set, an atom no client has interned yet comes back as 0, which means no
  // output can carry the property.
  const Atom edid = XInternAtom(d, "EDID", True);
  if (edid == 0) return {};
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string bytes;
  // The length counts 32-bit units, so 256 allows up to 1024 bytes; with format 8, `count` is a
  // number of bytes.
  if (XRRGetOutputProperty(d, output, edid, 0, 256, False, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
      data != nullptr && format == 8)
    bytes.assign(reinterpret_cast<const char*>(data), count);
  if (data != nullptr) XFree(data);
  return bytes;
}

/// The current desktop's work area, or none.
std::optional<Rect> workArea(Display* d) {
  const Atom atom = XInternAtom(d, "_NET_WORKAREA", True);
  if (atom == 0) return std::nullopt;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<Rect> area;
  if (XGetWindowProperty(d, DefaultRootWindow(d), atom, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr && format == 32 && count == 4) {
    // Xlib delivers format 32 items as C longs, even where a long has 64 bits.
    const long* v = reinterpret_cast<const long*>(data);
    area = Rect{double(v[0]), double(v[1]), double(v[2]), double(v[3])};
  }
  if (data != nullptr) XFree(data);
  return area;
}

// Frame x 1920, width 1920, height 1080 within area (0, 27, 3840, 1053) gives (1920, 27, 1920,
// 1053). Without an overlap the whole frame is kept, so the result is not empty or negative.
Rect within(const Rect& frame, const std::optional<Rect>& area) {
  if (!area) return frame;
  const double x = std::max(frame.x, area->x), y = std::max(frame.y, area->y);
  const double right = std::min(frame.maxX(), area->maxX()), bottom = std::min(frame.maxY(), area->maxY());
  if (right <= x || bottom <= y) return frame;
  return {x, y, right - x, bottom - y};
}

}  // namespace

std::vector<Monitor> connectedMonitors(Display* d) {
  std::vector<Monitor> monitors;
  if (d == nullptr) return monitors;
  const std::optional<Rect> area = workArea(d);
  int eventBase = 0, errorBase = 0, count = 0;
  // If the extension is absent `count` stays 0, so the loop is skipped and the fallback below
  // applies.
  XRRMonitorInfo* list = XRRQueryExtension(d, &eventBase, &errorBase) ? XRRGetMonitors(d, DefaultRootWindow(d), True, &count)
                                                                      : nullptr;
  // The primary first; without one, those shown on an output before the
  // ones a program made up (no output); else in the server's order.
  std::vector<std::pair<int, Monitor>> ranked;
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& m = list[i];
    Monitor mon{.name = atomName(d, m.name), .frame = {double(m.x), double(m.y), double(m.width), double(m.height)}};
    mon.workArea = within(mon.frame, area);
    const std::string edid = m.noutput > 0 ? edidOf(d, m.outputs[0]) : std::string();
    mon.id = edid.empty() ? mon.name : platform::sha256::hex(edid);
    ranked.emplace_back(m.primary ? 0 : m.noutput > 0 ? 1 : 2, std::move(mon));
  }
  if (list != nullptr) XRRFreeMonitors(list);
  // The sort must be stable to keep the server's order within a rank.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [rank, mon] : ranked) monitors.push_back(std::move(mon));
  if (monitors.empty()) {
    const Rect whole{0, 0, double(DisplayWidth(d, DefaultScreen(d))), double(DisplayHeight(d, DefaultScreen(d)))};
    monitors.push_back({"", whole, within(whole, area), ""});
  }
  return monitors;
}

}  // namespace pemma
