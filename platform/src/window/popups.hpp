#pragma once
// Pop-ups, menus and their keys: where a menu opened from a button goes so
// that it stays inside the window (below the button, else above it, else
// against the window's edge, scrolling when it is taller than the window),
// and whether one is open, for the keyboard's owner.

#include <imgui.h>

#include <vector>

#include <platform/window/raw_input.hpp>

namespace platform::window::popups {

/// Places the pop-up `id` (the name given to ImGui::BeginPopup, in the
/// current ID scope) beside the rectangle `min`..`max` of the control that
/// opens it: below when it fits, else above, else where it fits best, and no
/// taller than the window (it scrolls). Call right before BeginPopup; the
/// pop-up's size is the one it had in the last frame.
void place_beside(const char* id, ImVec2 min, ImVec2 max);

/// Keeps the next pop-up or menu no taller than the window, so that one with
/// more entries than fit scrolls with the wheel. Call right before BeginPopup.
void fit_height();

/// True while a pop-up, menu, combo list or modal of the toolkit is open.
bool any_open();

/// True while the topmost open pop-up is a menu or list (not a modal).
bool menu_on_top();

/// With a menu on top, takes the Escape presses (and their releases) out of
/// `events` and closes that menu alone, so that no pane or field gets the
/// key; true when one was closed. Call before the frame hands the events on.
bool take_escape(std::vector<raw_input::Event>& events);

}  // namespace platform::window::popups
