#pragma once
// The drawing pieces the dialog bodies share: the fixed width, the heading,
// the danger-coloured text and button.

#include <string>

namespace tarnwick::app::look {

/// The dialogs' content width, in points.
inline constexpr float WIDTH = 420;
/// The space between a dialog's blocks, in points.
inline constexpr float GAP = 12;

/// A title in the heading font, wrapped at the width, then a gap.
void heading(const std::string& text);
/// A wrapped text in the danger colour.
void danger_text(const std::string& text);
/// A wrapped text in the muted colour and the small font.
void small_muted(const std::string& text);
/// A button with a white label on the danger colour; true when clicked.
bool danger_button(const std::string& label);

}  // namespace tarnwick::app::look
