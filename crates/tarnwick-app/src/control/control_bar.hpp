#pragma once
// The computer-control strip at the top of the main area: whether control
// is on or stopped, with its Stop or Resume button; when it shows; and the
// stop hot key, taken out of the frame's input before anything else sees it.

#include <cstdint>
#include <optional>
#include <vector>

#include <platform/window/raw_input.hpp>
#include <tarnwick_core/model/model.hpp>

namespace tarnwick::control_ui {

/// What the user asked of the strip in a frame.
enum class StopAction : std::uint8_t { Stop, Resume };

/// The strip's height in points.
inline constexpr float BAR_HEIGHT = 26.0f;

/// The strip shows while control is stopped or any session has the browser,
/// mobile or desktop control on (real Chrome alone does not count).
bool bar_shown(bool stopped, const std::vector<tarnwick_core::model::Session>& sessions);

/// Draws the strip's row for this frame; the button's action when clicked.
std::optional<StopAction> stop_bar(bool stopped);

/// Removes every press of the stop chord (Command+Shift+Escape without
/// Option, in this desktop's keys) from the events; true when one of them
/// was not a key repeat.
bool take_stop_keys(std::vector<platform::window::raw_input::Event>& events);

}  // namespace tarnwick::control_ui
