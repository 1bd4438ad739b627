#pragma once
// The pictures that follow the pointer during a drag out: one 64-pixel icon
// per file (a page, or a folder for a directory), the first centred on the
// pointer and each next one 8 pixels further right and down.

#include <xcb/xcb.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace platform::desktop::drag_icons {

/// Side of one icon, and the step between fanned icons, in pixels.
inline constexpr int SIDE = 64;
inline constexpr int STEP = 8;
/// Icons shown at most; the files past them still travel with the drag.
inline constexpr std::size_t MOST = 16;

/// Top-left corner of icon `index` for a pointer at (x, y).
std::pair<int, int> corner(int x, int y, std::size_t index);

/// The icon windows of one drag on one connection; destroyed with it.
class Icons {
 public:
  /// Creates and shows the icons of `paths` around the pointer at (x, y).
  /// Shows nothing when the server refuses the windows.
  Icons(xcb_connection_t* c, const xcb_screen_t& screen, const std::vector<std::filesystem::path>& paths, int x,
        int y);
  ~Icons();
  Icons(const Icons&) = delete;
  Icons& operator=(const Icons&) = delete;

  /// Follows the pointer to (x, y).
  void move(int x, int y);
  /// The icon windows, which are never drop targets.
  const std::vector<xcb_window_t>& windows() const { return windows_; }

 private:
  xcb_connection_t* c_ = nullptr;
  std::vector<xcb_window_t> windows_;
  std::vector<xcb_pixmap_t> pixmaps_;
};

}  // namespace platform::desktop::drag_icons
