#pragma once
// Text drawn as ImGui::TextUnformatted draws it, with its measured size kept
// between frames: a wrapped note that did not change is not measured again.

#include <imgui.h>

#include <cstddef>
#include <string_view>

namespace platform::window::text {

/// ImGui::CalcTextSize(text, end, false, wrap_width) in the current font
/// and size, remembered by text, wrap width, font and font size (so a new
/// text, width, font or size is measured afresh).
ImVec2 measured(std::string_view text, float wrap_width);

/// Draws like ImGui::TextUnformatted (wrapped at the current wrap position
/// when one is set) and lays out the same item, measuring through `measured`.
void unformatted(std::string_view text);

/// Sizes remembered; the store is emptied when it reaches `LIMIT`.
std::size_t remembered();
inline constexpr std::size_t LIMIT = 1024;

}  // namespace platform::window::text
