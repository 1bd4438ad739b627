#pragma once
// The application object: creates the window (GLFW + OpenGL 3 + Dear ImGui),
// builds the Workspace and runs the frame loop until the window closes,
// playing the intro at the start and the outro at the end. Start-up
// (app_main) prepares what it needs first.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct GLFWwindow;

namespace tarnwick::splash {
struct Splash;
}

namespace tarnwick::menu {
class AppMenu;
}

namespace tarnwick::app {

class Workspace;

/// What start-up hands to the window.
struct Launch {
  std::vector<std::string> missing_tools;  ///< required programs not found on the adopted PATH
  std::vector<std::string> notices;        ///< start-up notices to show in the window
  /// The inner size the window was left at, in pixels as the window system
  /// measured it; none: 1280 × 800 points. Either is raised to 900 × 600
  /// points, in pixels at the desktop's scale.
  std::optional<std::pair<int, int>> size;
  /// The saved top-left corner, kept when the window's top band shows on a display.
  std::optional<std::pair<int, int>> position;
  /// Start-up work the first frame does not need: run on the thread
  /// "tarnwick-start" once the first frame is shown, and waited for before
  /// the window's objects go.
  std::function<void()> after_first_frame;
};

/// What a frame hook sees after each drawn frame (tests and benchmarks).
struct FrameContext {
  int frame = 0;                    ///< frames drawn so far, from 1
  Workspace* workspace = nullptr;   ///< absent when it could not be built
  splash::Splash* splash = nullptr;
  std::optional<std::string> failure;  ///< the start-up failure text when shown
  std::chrono::nanoseconds frame_cpu{0};  ///< CPU time of this thread from input to ImGui's draw lists
  /// The part of `frame_cpu` spent in ImGui's GLFW back end starting the
  /// frame: it asks the display server for the window's size (twice), its
  /// focus and the pointer, a round trip each, the same in every frame.
  std::chrono::nanoseconds backend_cpu{0};
  bool drawn = true;  ///< false when the frame would draw what is on screen already, and is not shown
  bool covered = false;  ///< the splash's opaque backdrop hid the window: only the foreground list was drawn
  menu::AppMenu* menu = nullptr;  ///< the menu bar: its items' states, and a way to choose one
};

/// Optional hooks into the frame loop.
struct Hooks {
  /// Replaces the clock of the splash and the springs (seconds) when set.
  std::function<double()> clock;
  /// Called after each frame is rendered, before it is shown; returning
  /// false closes the window at once.
  std::function<bool(FrameContext&)> after_frame;
  /// A run with `after_frame` draws the next frame at once when this is
  /// true; false lets the loop sleep until input or a timed repaint as it
  /// does without hooks. Read after every frame, so a hook may turn it off
  /// (an idle measurement, once the window has settled).
  bool wake_after_frame = true;
};

/// Creates the window and runs the application until it closes; returns the
/// process exit status: 0 after a normal close, 1 when the window cannot be
/// made (after writing "Error: <reason>" on standard error).
int run(Launch launch, const Hooks& hooks = {});

/// Asks for a frame after `delay` (frame thread); the loop sleeps until
/// then unless input or a wake-up comes first.
void request_repaint_after(std::chrono::milliseconds delay);

/// Calls `observer` with the delay of every later `request_repaint_after`
/// (null: none), so that a test can count the frames a view asks for.
void observe_repaints(std::function<void(std::chrono::milliseconds)> observer);

/// Asks the window to come to the front (any thread); for a second copy of
/// the program that found this one running.
void request_raise();

/// The window while the frame loop runs (main thread), else null.
GLFWwindow* window();

/// Saves the frame just rendered as a PNG (from a frame hook).
std::expected<void, std::string> save_screenshot(const std::filesystem::path& path);

}  // namespace tarnwick::app
