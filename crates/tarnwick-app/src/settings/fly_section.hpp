#pragma once
// Labels of the cloud-machine settings that other settings pages borrow.

#include <string_view>

namespace tarnwick::fly_section {

/// Draws a small wrapped label in the hint colour under a settings field.
void hint(std::string_view text);

}  // namespace tarnwick::fly_section
