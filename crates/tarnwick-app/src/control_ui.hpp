#pragma once
// Small labels of the computer-control interface that other settings views
// borrow for their field labels.

#include <string_view>

namespace tarnwick::control_ui {

/// Draws the text as a small label in the weak text colour.
void muted(std::string_view text);

}  // namespace tarnwick::control_ui
