#pragma once
// Two small actions the feature panels share: a copy button that puts a text
// on the clipboard and confirms it for a moment, and the opening of a web
// address in the user's browser, for https addresses only.

#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::panel_actions {

/// How long the check mark stays after a copy, in seconds.
inline constexpr double COPIED_SECONDS = 1.5;

/// Draws the copy button in `button` (the glyph shows only while the pointer
/// is inside `hover`, the check mark for 1.5 s after a click) and copies
/// `text` when clicked; true in the frame of the click. Two buttons for the
/// same text in the same window share their confirmation.
bool copy_button(const ImRect& hover, const ImRect& button, std::string_view text);

/// Opens an https address with xdg-open (the address its only argument, no
/// shell) and waits for it; run it on a background job. Fails with the text
/// to show: not https (nothing runs), xdg-open missing or not started, or
/// its non-zero status with its standard error.
std::optional<std::string> open_url(std::string_view address);

}  // namespace tarnwick::panel_actions
