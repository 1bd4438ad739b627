#pragma once
// The frame's raw input, collected from GLFW's callbacks before ImGui sees
// it, so the program can filter it (its own drags, a close request, input
// held back) and feed in key presses before handing it to ImGui.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <platform/window/keys.hpp>

struct GLFWwindow;
struct ImGuiIO;

namespace platform::window::raw_input {

/// One input event of a frame.
struct Event {
  enum class Kind { Key, Char, Button, Scroll, Move };
  Kind kind = Kind::Key;
  int key = 0;            ///< GLFW key code (Key)
  bool pressed = false;   ///< Key, Button
  bool repeat = false;    ///< Key: an auto-repeat
  keys::Mods mods{};      ///< Key, Button
  unsigned codepoint = 0; ///< Char
  int button = 0;         ///< Button: 0 primary
  double x = 0, y = 0;    ///< Button, Move: pointer position; Scroll: offsets
  bool operator==(const Event&) const = default;
};

/// A key press (and its release) as a menu command queues it.
Event key_event(int key, bool pressed, keys::Mods mods);

/// A file hovered over or dropped on the window.
struct File {
  std::optional<std::filesystem::path> path{};
  bool operator==(const File&) const = default;
};

/// Everything the desktop reported since the last frame.
struct RawInput {
  std::vector<Event> events{};
  std::vector<File> hovered_files{};
  std::vector<File> dropped_files{};
  bool close_requested = false;              ///< the window's close was asked for
  keys::Mods modifiers{};                    ///< modifiers held at the end of the batch
  std::optional<std::pair<double, double>> pointer{};  ///< latest pointer position
  /// Where a drag of files from another program is (or dropped), in screen
  /// coordinates, when its receiver said; the pointer's own position is stale
  /// meanwhile, since the dragging program holds the pointer.
  std::optional<std::pair<int, int>> drag_screen{};
};

/// Installs GLFW callbacks on `window` that collect into the returned batch's
/// storage (one window per process).
void install(GLFWwindow* window);
/// How many times the window has been moved, resized, iconified or restored
/// since `install`: whoever keeps the window's geometry asks the system again
/// (a round trip to the display server) only when this has changed.
unsigned long geometry_changes();
/// Asks for the window to close, as the window manager would (the hook may
/// turn it into the outro).
void request_close();
/// Takes the input collected since the last call.
RawInput take();
/// Pushes input into ImGui after the backend's new-frame step: keys, text,
/// buttons, wheel and modifiers. Presses released in the same batch keep
/// their release for the next frame (so a quick tap is not lost).
void apply(ImGuiIO& io, const RawInput& input);
/// The characters keys typed with Alt held (and not Ctrl) in the frame the
/// last `apply` began, Shift applied: they type nothing into ImGui, and a
/// terminal sends each as ESC and the character, as Linux terminals do.
const std::vector<unsigned>& meta_characters();
/// True when releases are held back for the next frame.
bool has_deferred();
/// A drag of files from another program, as a receiver that stands in for
/// the window reports it (any thread): whether it is over the window now,
/// and the files it dropped. The next batch shows the drag as one hovered
/// file without a path (its files are known only once dropped), with the
/// drag's place on the screen when `screen` gives it.
void post_drag(bool hovering, std::vector<File> dropped, std::optional<std::pair<int, int>> screen = std::nullopt);

}  // namespace platform::window::raw_input
