#pragma once
// Where the window opens: the saved inner size raised to the smallest size,
// and the saved position kept only when the window's top band would show on
// one of the displays. Pure arithmetic; the window code supplies the displays
// and the desktop's scale.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace platform::desktop::geometry {

/// An inner window size in screen units (pixels on X11).
struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

/// A window's top-left corner in the global screen space.
struct Point {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Point&) const = default;
};

/// One display's rectangle in the global screen space.
struct Display {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const Display&) const = default;
};

/// The sizes the program chooses, in points: at a content scale of 2
/// (192 dpi) they take twice as many screen units.
inline constexpr Size DEFAULT_SIZE{1280, 800};
inline constexpr Size MIN_SIZE{900, 600};
/// Horizontal overlap a display must show of the window.
inline constexpr int64_t MIN_OVERLAP_ACROSS = 100;
/// Height of the window's top band (where the title strip lies).
inline constexpr int64_t TOP_BAND = 40;
/// Vertical overlap a display must show of that band.
inline constexpr int64_t MIN_OVERLAP_DOWN = 20;

/// The window's size and position as start-up chose them, in screen units.
struct WindowGeometry {
  Size inner = DEFAULT_SIZE;
  Size min = MIN_SIZE;  ///< the smallest size the window may be resized to
  std::optional<Point> position;  ///< none: the window manager places it
  bool operator==(const WindowGeometry&) const = default;
};

/// A display from floating-point bounds: each value rounded half away from
/// zero, origins clamped to 32 bits (NaN gives 0), sizes to 0 .. 2^32-1.
Display display_from_bounds(double x, double y, double width, double height);

/// `points` in screen units at `scale` pixels per point (rounded).
Size in_pixels(Size points, float scale);

/// The saved size raised to at least 900 x 600 points, or 1280 x 800 points
/// without one, at `scale` pixels per point. A saved size is in screen units,
/// as the window system measured it, and kept as it is: it opens the same on
/// the desktop it was saved on.
Size inner_size(std::optional<Size> saved, float scale = 1.0f);

/// The saved position when the first display (in list order) that shows at
/// least 100 units of the window across and 20 of its 40-unit top band
/// accepts it; the test window has the inner size (sides clamped to 65535).
std::optional<Point> restore_position(std::optional<Point> saved, Size inner, const std::vector<Display>& displays);

/// Both together, with the smallest size: what the window is opened with.
WindowGeometry window_geometry(std::optional<Size> saved_size, std::optional<Point> saved_position,
                               const std::vector<Display>& displays, float scale = 1.0f);

/// The connected displays as the window system reports them (initialises
/// GLFW, which the window then keeps using). Fails with "Could not read the
/// active monitors: <reason>" when there is no display to ask.
std::expected<std::vector<Display>, std::string> active_displays();

}  // namespace platform::desktop::geometry
