#pragma once
// Text drawn as ImGui draws it, with its measured size and its glyphs kept
// between frames: a wrapped note that did not change is neither measured nor
// laid out again.

#include <imgui.h>

#include <cstddef>
#include <string_view>

struct ImRect;

namespace platform::window::text {

/// ImGui::CalcTextSize(text, end, false, wrap_width) in the current font
/// and size, remembered by text, wrap width, font and font size (so a new
/// text, width, font or size is measured afresh).
ImVec2 measured(std::string_view text, float wrap_width);

/// Draws like ImGui::TextUnformatted (wrapped at the current wrap position
/// when one is set) and lays out the same item, measuring through `measured`.
void unformatted(std::string_view text);

/// ImDrawList::AddText(font, size, pos, colour, text, wrap_width). A text
/// whose glyphs lie wholly inside the draw list's clip rectangle is put from
/// glyphs kept by text, font, size and wrap width; any other is drawn by ImGui.
void draw(ImDrawList* draw, const ImFont* font, float size, ImVec2 pos, ImU32 colour, std::string_view text,
          float wrap_width = 0.0f);

/// ImGui::RenderTextEllipsis(draw, min, max, clip_max_x, ellipsis_max_x,
/// text, nullptr, &size) in the current font: a text that fits and is cut
/// by nothing goes through the kept glyphs.
void ellipsis(ImDrawList* draw, ImVec2 min, ImVec2 max, float clip_max_x, float ellipsis_max_x, std::string_view text,
              ImVec2 size);

/// ImGui::RenderTextClipped(min, max, text, nullptr, &size, align, clip) in
/// the current window, with `size` the text's measured size: a text that
/// needs no clipping goes through `draw`.
void clipped(ImVec2 min, ImVec2 max, std::string_view text, ImVec2 size, ImVec2 align, const ImRect* clip);

/// ImDrawList::AddText(nullptr, 0, pos, colour, text, 0, &fine): the list's
/// font, cut at `fine` within the list's clip rectangle. A text that no
/// edge cuts goes through the kept glyphs.
void fine_clipped(ImDrawList* draw, ImVec2 pos, ImU32 colour, std::string_view text, const ImVec4& fine);

/// Sizes remembered; the store is emptied when it reaches `LIMIT`.
std::size_t remembered();
inline constexpr std::size_t LIMIT = 1024;

/// Texts whose glyphs are kept; emptied as `remembered` is, and when the
/// draw lists' shared data changes (a new font atlas).
std::size_t kept();

}  // namespace platform::window::text
