#pragma once
// Dragging files out of the window to a file manager. GLFW can receive
// drops but cannot be the source of one, and an X11 drag source (the XDND
// protocol with its selection transfers) is not built, so a drag out is
// refused with the Part's own text and the caller logs it.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "raw_input.hpp"

namespace tarnwick::drag_out {

/// Why drags out are off; logged once at window creation.
inline constexpr const char* OFF_REASON = "this window has no X11 drag source";

/// The drag state the raw-input hook reads (never dragging here).
raw_input::DragState& state();

/// Starts dragging `paths` out of the window. Fails with "no drag event of
/// this window" when no drag can start (always, on this desktop).
std::expected<void, std::string> begin(const std::vector<std::filesystem::path>& paths);

}  // namespace tarnwick::drag_out
