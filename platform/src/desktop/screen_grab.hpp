#pragma once
// Reading the screen of an X display: the main output's rectangle (RandR's
// primary output, else the first output showing a picture, else the whole
// root window) and the pixels of a rectangle of the root window, through
// shared memory when the server offers it. Any thread with its own display
// connection.

#include <expected>
#include <string>

#include <platform/window/png_io.hpp>

struct _XDisplay;

namespace platform::desktop::screen_grab {

/// A rectangle in root pixels.
struct Bounds {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
  bool operator==(const Bounds&) const = default;
};

/// Makes X errors of this process quiet (a grab of a stale output fails
/// with a value, not a message and an exit).
void ignore_x_errors();

/// The main output's rectangle, cut to the root window.
Bounds main_bounds(_XDisplay* display);

/// The pixels of `bounds` (inside the root window) as RGBA, alpha opaque.
std::expected<platform::window::png_io::Image, std::string> grab(_XDisplay* display, const Bounds& bounds);

}  // namespace platform::desktop::screen_grab
