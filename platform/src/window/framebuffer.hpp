#pragma once
// The pixels a frame drew, read back from the current GL context: a
// screenshot, a test's look at a window, a picture made off screen.

#include <cstdint>
#include <vector>

namespace platform::window::framebuffer {

/// The `width` × `height` pixels at the lower left of the current read
/// buffer (glReadBuffer) as RGBA bytes, rows top to bottom (GL's run bottom
/// to top).
std::vector<std::uint8_t> read_rgba(int width, int height);

}  // namespace platform::window::framebuffer
