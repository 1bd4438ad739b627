#pragma once
// The cards that float at the bottom of the main area (the workspace
// notice): the card frame in the current theme and the notice inside it.

#include <imgui.h>

#include <string_view>

#include <tarnwick_app/shell/theme.hpp>

namespace tarnwick::notice_card {

/// Inner margin of a card, points.
inline constexpr float MARGIN = 16;

/// Paints a card over min..max: in the glass theme a soft shadow (black at
/// 70, 10 points down, blur 30), then the fill and a 1-point border in the
/// line colour, at the theme's corner radius.
void frame(ImDrawList* draw, ImVec2 min, ImVec2 max, theme::Rgba fill);

/// The height of the notice card for `text` across `width` points.
float height(std::string_view text, float width);

/// Draws the notice card at the cursor across the available width: the
/// text wrapped, its "OK" at the right. True in the frame OK was clicked.
bool show(std::string_view text);

}  // namespace tarnwick::notice_card
