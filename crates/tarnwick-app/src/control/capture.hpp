#pragma once
// The screenshot of computer control: the main output of the X display
// (RandR's primary output, else the first output showing a picture, else the
// whole root window), scaled to a long side of at most 1568 pixels, as PNG.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <tarnwick_app/control/logic.hpp>
#include <platform/desktop/screen_grab.hpp>
#include <platform/window/png_io.hpp>

namespace tarnwick::control::capture {

/// One capture: the PNG bytes and where the picture lies on the screen.
struct Shot {
  std::vector<std::uint8_t> png;
  logic::Geometry geometry;
};

/// The zlib level of the screenshots' PNG: fast, since the agent's model
/// reads the picture, not its size on disk.
inline constexpr int PNG_LEVEL = 1;

/// Captures the main output of $DISPLAY. Runs on a worker thread; touches no server state.
std::expected<Shot, std::string> capture_main();

/// The rectangle of the main output in root pixels.
using Bounds = platform::desktop::screen_grab::Bounds;
namespace screen_grab = platform::desktop::screen_grab;

/// Resamples RGBA pixels with a triangle filter whose reach widens with the
/// reduction (a vertical pass, then a horizontal one); the same size is copied.
platform::window::png_io::Image resize(const platform::window::png_io::Image& in, std::uint32_t width, std::uint32_t height);

/// The shot of an image already captured at `bounds`: scaled and encoded.
std::expected<Shot, std::string> shot_of(const platform::window::png_io::Image& captured, const Bounds& bounds);

}  // namespace tarnwick::control::capture
