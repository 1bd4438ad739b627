#pragma once
// Where the window opens: the saved inner size raised to the smallest size,
// and the saved position kept only when the window's top band would show on
// one of the displays. Pure arithmetic; the window code supplies the displays.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace platform::desktop::geometry {

/// An inner window size in screen units.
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

inline constexpr Size DEFAULT_SIZE{1280, 800};
inline constexpr Size MIN_SIZE{900, 600};
/// Horizontal overlap a display must show of the window.
inline constexpr int64_t MIN_OVERLAP_ACROSS = 100;
/// Height of the window's top band (where the title strip lies).
inline constexpr int64_t TOP_BAND = 40;
/// Vertical overlap a display must show of that band.
inline constexpr int64_t MIN_OVERLAP_DOWN = 20;

/// The window's size and position as start-up chose them.
struct WindowGeometry {
  Size inner = DEFAULT_SIZE;
  Size min = MIN_SIZE;
  std::optional<Point> position;  ///< none: the window manager places it
  bool operator==(const WindowGeometry&) const = default;
};

/// A display from floating-point bounds: each value rounded half away from
/// zero, origins clamped to 32 bits (NaN gives 0), sizes to 0 .. 2^32-1.
Display display_from_bounds(double x, double y, double width, double height);

/// The saved size raised to at least 900 x 600, or 1280 x 800 without one.
Size inner_size(std::optional<Size> saved);

/// The saved position when the first display (in list order) that shows at
/// least 100 units of the window across and 20 of its 40-unit top band
/// accepts it; the test window has the inner size (sides clamped to 65535).
std::optional<Point> restore_position(std::optional<Point> saved, Size inner, const std::vector<Display>& displays);

/// Both together: what the window is opened with.
WindowGeometry window_geometry(std::optional<Size> saved_size, std::optional<Point> saved_position,
                               const std::vector<Display>& displays);

/// The connected displays as the window system reports them (initialises
/// GLFW, which the window then keeps using). Fails with "Could not read the
/// active monitors: <reason>" when there is no display to ask.
std::expected<std::vector<Display>, std::string> active_displays();

}  // namespace platform::desktop::geometry
