#pragma once
// Files dropped on the window from other programs: the drop arrives through
// GLFW's drop callback (raw_input), and the pointer position during the
// drag, in the interface's own points, tells which pane is under it.

#include <imgui.h>

#include <optional>
#include <utility>

namespace tarnwick::drop_target {

/// The pointer position in interface points for a position in window
/// pixels, at the given interface zoom.
ImVec2 to_ui(double window_x, double window_y, float zoom);

/// Where the pointer is in the window, in interface points, or none when the
/// window is gone. A drag from another program gives its place on the screen
/// (`drag_screen`), which then counts: the pointer is held by that program.
std::optional<ImVec2> cursor_in_ui(float zoom, std::optional<std::pair<int, int>> drag_screen = std::nullopt);

}  // namespace tarnwick::drop_target
