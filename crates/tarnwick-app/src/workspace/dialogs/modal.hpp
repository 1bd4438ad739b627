#pragma once
// The host's modal window and its close request, shared by every dialog
// and the command palette.

namespace tarnwick::app {

/// Begins the host's modal window (centred, over the dimmed window) with
/// the window identity `id`; false when it is not drawn this frame. Pair a
/// true result with `end_modal`.
bool begin_modal(const char* id);
/// Ends the modal window begun by `begin_modal`.
void end_modal();
/// Escape, or a click outside the current window, in this frame, while the
/// current window is the topmost one (no pop-up of the dialog is open).
/// Escape or a backdrop click with a pop-up of the dialog open (a combo's
/// list) closes that pop-up instead.
bool close_requested();

}  // namespace tarnwick::app
