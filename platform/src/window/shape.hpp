#pragma once
// Rounded rectangles and frames drawn as ImDrawList draws them, from geometry
// kept per size: a frame of a size seen before is its vertices moved into
// place, not tessellated again.

#include <imgui.h>

#include <cstddef>

namespace platform::window::shape {

/// ImDrawList::AddRectFilled(min, max, colour, rounding, flags).
void rect_filled(ImDrawList* draw, ImVec2 min, ImVec2 max, ImU32 colour, float rounding = 0.0f,
                 ImDrawFlags flags = 0);

/// ImDrawList::AddRect(min, max, colour, rounding, flags, thickness).
void rect(ImDrawList* draw, ImVec2 min, ImVec2 max, ImU32 colour, float rounding = 0.0f, ImDrawFlags flags = 0,
          float thickness = 1.0f);

/// ImDrawList::AddCircleFilled(centre, radius, colour) with the segments ImGui picks.
void circle_filled(ImDrawList* draw, ImVec2 centre, float radius, ImU32 colour);

/// ImDrawList::AddLine(from, ImVec2(from.x + length, from.y), colour, thickness).
void level_line(ImDrawList* draw, ImVec2 from, float length, ImU32 colour, float thickness = 1.0f);

/// ImGui::RenderFrame in the current window: the fill, then the border and
/// its shadow when `border` is set and the style has a frame border.
void frame(ImVec2 min, ImVec2 max, ImU32 fill, bool border, float rounding);

/// ImGui::RenderFrameBorder in the current window: the border and its
/// shadow when the style has a frame border.
void frame_border(ImVec2 min, ImVec2 max, float rounding);

/// Shapes kept; the store is emptied when it reaches `LIMIT`, and when the
/// draw lists' shared data changes (a new font atlas, another tessellation).
std::size_t remembered();
inline constexpr std::size_t LIMIT = 512;

}  // namespace platform::window::shape
