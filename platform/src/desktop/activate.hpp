#pragma once
// Brings an application forward by its desktop id (the name of its .desktop
// file): a window of it that runs is made the active window through the
// window manager (_NET_ACTIVE_WINDOW); without one, its desktop entry is
// launched.

#include <X11/Xlib.h>
#include <platform/x11_names.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace platform::desktop::activate {

enum class Outcome { raised, launched, none };

/// Whether a window's class names the application: its WM_CLASS instance or
/// class equals the desktop id, or the id's last dotted part (letter case
/// ignored), so "org.wezfurlong.wezterm" matches a window of class
/// "org.wezfurlong.wezterm" and "kitty" one of class "kitty".
bool class_matches(std::string_view desktop_id, std::string_view instance, std::string_view window_class);

/// The top-level window of the application on `display` (the window
/// manager's client list, else the root's children), 0 when none.
Window find_window(Display* display, std::string_view desktop_id);

/// Asks the window manager to make `window` the active window.
void raise(Display* display, Window window);

/// `<id>.desktop` in the applications folders ($XDG_DATA_HOME, then
/// $XDG_DATA_DIRS); none when not installed or the id is not a plain name.
std::optional<std::string> desktop_entry(std::string_view desktop_id);

/// Raises a running window of the application on the default display, else
/// launches its desktop entry with `gio launch` (not awaited).
Outcome activate(std::string_view desktop_id);

}  // namespace platform::desktop::activate
