#pragma once
// Small drawing pieces of the office's worlds: the depth order of
// isometric cells, a shaded isometric box and a rising puff of smoke.

#include <imgui.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace tarnwick::office_iso {

/// Indices of the cells by column + row ascending, stable.
std::vector<std::size_t> by_depth(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& cells);

/// A box on the diamond around (cx, cy), `h` high: left face, right face, top.
/// `colours` are [top, left, right].
void iso_box(ImDrawList* draw, const std::array<ImU32, 3>& colours, float cx, float cy, float hw, float hh, float h);

/// The four squares of smoke rising from (x, y), bottom first.
void smoke(ImDrawList* draw, float x, float y, float unit);

/// The corners of `iso_box`'s faces, in drawing order (for tests).
std::array<std::array<ImVec2, 4>, 3> iso_box_faces(float cx, float cy, float hw, float hh, float h);

}  // namespace tarnwick::office_iso
