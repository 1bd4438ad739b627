#pragma once
// The Dock badge applied to the window: the window icon shows the state mark
// of the most urgent session, and a session that comes to need the user asks
// for the window's attention (the urgency hint). Pictures are composed once
// per mark and phase; a frame whose key did not change costs a comparison.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include <platform/desktop/dock.hpp>

struct GLFWwindow;

namespace tarnwick::dock_window {

/// What applying a key does to the window.
struct Effects {
  std::function<void(const platform::desktop::dock::Image&)> set_icon;  ///< new window icon
  std::function<void()> attention;                   ///< urgency hint
};

/// The row that asks for the user (needs you).
inline constexpr std::uint8_t NEEDS_YOU_ROW = 1;

/// The window's Dock state, on the frame thread.
class DockWindow {
 public:
  DockWindow(platform::desktop::dock::Image base, Effects effects);

  /// Applies the row of this frame at `input_time` seconds: sets the icon
  /// when the key changed, asks for attention when the row turns to needs
  /// you. Returns when the next phase of a turning mark is due.
  std::optional<std::chrono::milliseconds> apply(std::optional<std::uint8_t> row, double input_time);

  /// Pictures composed so far.
  std::size_t cached() const { return dock_.cached(); }

 private:
  platform::desktop::dock::Dock dock_;
  Effects effects_;
  std::optional<std::uint8_t> last_row_;
};

/// The plain window icon (256 px): the sun on the theme's field colour.
platform::desktop::dock::Image base_icon();

/// The badge of a key at 192 px, decoded from the state mark's PNG.
std::optional<platform::desktop::dock::Image> badge(platform::desktop::dock::Key key, double time);

/// Effects on a GLFW window: glfwSetWindowIcon and glfwRequestWindowAttention.
Effects glfw_effects(GLFWwindow* window);

}  // namespace tarnwick::dock_window
