#pragma once
// Dragging files out of the window to a file manager or any other program
// that takes dropped files. The window creation installs it; a drag starts
// while the left button that pressed in the window is still held, and runs
// as an X11 drag source (xdnd_source) beside the frame loop. Its end is
// noted when the frame next reads the state, so the raw-input hook can hide
// the window's own files if they come back to it as a drop.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <platform/desktop/xdnd_source.hpp>

struct GLFWwindow;

namespace platform::desktop::drag_out {

/// The window's own drag out (paths, in progress, just ended).
struct DragState {
  std::vector<std::filesystem::path> paths{};
  bool dragging = false;
  bool ended = false;
};

/// Makes `window` able to start drags; the frame loop is woken (from the
/// drag's own thread) when a drag ends so it notes it. Main thread only.
/// Fails with "the window has no X11 handle" off X11.
std::expected<void, std::string> install(GLFWwindow* window);

/// Ends a drag in progress and forgets the window (before it is destroyed).
void uninstall();

/// The drag state the raw-input hook reads; notes a drag that has ended
/// since the last call (not dragging, `ended` set). Main thread only.
DragState& state();

/// Starts dragging `paths` out of the window. Fails with "no drag event of
/// this window" when not installed, when the left button is not held after a
/// press in the window, or while a drag is in progress; with "no files to
/// drag" for an empty list; or with what the X server refused.
std::expected<void, std::string> begin(const std::vector<std::filesystem::path>& paths);

/// `begin` as the interface calls it: a failure is logged at ERROR level as
/// "Could not start the drag to Finder: <reason>" and the drag does not
/// happen. True when the drag started.
bool begin_or_log(const std::vector<std::filesystem::path>& paths);

/// How the latest drag ended, once it has (for logs and tests).
std::optional<xdnd_source::Outcome> last_outcome();

/// What the drag in progress has seen, if one runs (for tests).
std::optional<xdnd_source::Progress> progress();

}  // namespace platform::desktop::drag_out
