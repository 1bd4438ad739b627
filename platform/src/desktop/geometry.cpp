/*
 * Turns saved window state and monitor bounds into the size and position a window opens with.
 * window_geometry settles the inner size first, then tests the saved position with it against the
 * display list, which active_displays can supply from GLFW. Conversions from floating point go
 * through two clamping helpers, so odd bounds or scales still give defined integers.
 */
#include <platform/desktop/geometry.hpp>

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform::desktop::geometry {

namespace {

int32_t clamp_origin(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);  // halves away from zero
  // Both bounds fit a double exactly; clamping must come before the cast, since converting an
  // out-of-range double is undefined.
  constexpr double lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::clamp(r, lo, hi));
}

uint32_t clamp_size(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  constexpr double hi = std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(std::clamp(r, 0.0, hi));
}

// Works in 64 bits so that adding sizes to extreme origins cannot overflow. On a display at 0,0, a
// 1280-wide window at x = -1200 shows 80 units across and is refused; y = -20 leaves 20 of the
// band and passes.
bool accepts(const Display& d, Point at, Size window) {
  const int64_t x = at.x, y = at.y;
  const int64_t w = std::min<uint32_t>(window.width, 65535);
  const int64_t dx = d.x, dy = d.y, dw = d.width, dh = d.height;
  const int64_t across = std::min(x + w, dx + dw) - std::max(x, dx);
  const int64_t down = std::min(y + TOP_BAND, dy + dh) - std::max(y, dy);
  return across >= MIN_OVERLAP_ACROSS && down >= MIN_OVERLAP_DOWN;
}

}  // namespace

Display display_from_bounds(double x, double y, double width, double height) {
  return {clamp_origin(x), clamp_origin(y), clamp_size(width), clamp_size(height)};
}

Size in_pixels(Size points, float scale) {
  return {clamp_size(double(points.width) * scale), clamp_size(double(points.height) * scale)};
}

Size inner_size(std::optional<Size> saved, float scale) {
  if (!saved) return in_pixels(DEFAULT_SIZE, scale);
  // Each side is raised by itself: 800 x 1000 saved at scale 1 becomes 900 x 1000.
  const Size least = in_pixels(MIN_SIZE, scale);
  return {std::max(saved->width, least.width), std::max(saved->height, least.height)};
}

std::optional<Point> restore_position(std::optional<Point> saved, Size inner, const std::vector<Display>& displays) {
  if (!saved) return std::nullopt;
  for (const Display& d : displays)
    if (accepts(d, *saved, inner)) return saved;
  return std::nullopt;
}

WindowGeometry window_geometry(std::optional<Size> saved_size, std::optional<Point> saved_position,
                               const std::vector<Display>& displays, float scale) {
  WindowGeometry g;
  g.inner = inner_size(saved_size, scale);
  g.min = in_pixels(MIN_SIZE, scale);
  // Needs g.inner already raised, as the overlap is measured with the size that will open.
  g.position = restore_position(saved_position, g.inner, displays);
  return g;
}

std::expected<std::vector<Display>, std::string> active_displays() {
  if (!glfwInit()) {
    const char* why = nullptr;
    glfwGetError(&why);
    return std::unexpected(std::string("Could not read the active monitors: ") + (why ? why : "no display"));
  }
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  std::vector<Display> displays;
  for (int i = 0; i < count; ++i) {
    int x = 0, y = 0;
    glfwGetMonitorPos(monitors[i], &x, &y);
    const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
    // A monitor without a current mode has no size to test, so it is left out.
    if (!mode) continue;
    displays.push_back(display_from_bounds(x, y, mode->width, mode->height));
  }
  return displays;
}

}  // namespace platform::desktop::geometry
