#pragma once
// Files dropped on the window from other programs: the drop arrives through
// GLFW's drop callback (raw_input), and the pointer position during the
// drag, in the interface's own points, tells which pane is under it.

#include <imgui.h>

#include <optional>
#include <utility>

namespace tarnwick::drop_target {

/// Where the pointer is in the window, in interface points, or none when the
/// window is gone. A drag from another program gives its place on the screen
/// (`drag_screen`), which then counts: the pointer is held by that program.
/// The interface zoom scales what is drawn, not the window's coordinates:
/// its points are the window's own, at every zoom.
std::optional<ImVec2> cursor_in_ui(std::optional<std::pair<int, int>> drag_screen = std::nullopt);

}  // namespace tarnwick::drop_target
