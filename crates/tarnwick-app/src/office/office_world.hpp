#pragma once
// The worlds other than the office: a space station, a night city and a
// battlefield, drawn procedurally from hashes of fixed numbers and of the
// session ids, one figure per desk; each returns the desks' hit areas.

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <tarnwick_app/office/office_view/office_view.hpp>
#include <tarnwick_app/shell/theme.hpp>

namespace tarnwick_core::store {
class Store;
}

namespace tarnwick::office_world {

/// One desk in a world: the desk, its grid cell, its project's palette index.
struct WorldSlot {
  const office_view::Desk* desk = nullptr;
  tarnwick_core::office::Cell cell{0, 0};
  std::optional<std::uint8_t> colour;
};

/// Every desk of every room in order with its project's colour index (cells
/// are placed by the caller).
std::vector<WorldSlot> slots(const tarnwick_core::store::Store& store, const std::vector<office_view::Room>& rooms);

/// A desk's clickable area and the index of its slot.
struct Hit {
  ImRect rect;
  std::size_t slot = 0;
};

/// Draws the world into `rect` and returns the hit areas, farthest first.
std::vector<Hit> paint(office_view::World world, ImDrawList* draw, const ImRect& rect, const std::vector<WorldSlot>& slots,
                       double time);

/// A desk's speech bubble over its hit area; a blinking one shows while
/// floor(2 t) is even.
void bubble(ImDrawList* draw, const ImRect& anchor, bool blink, std::optional<office_view::Bubble> kind, double time,
            float scale);

// ---- shared by the three worlds ----

/// The unit hash of a 32-bit seed, in [0, 1).
float h01(std::uint32_t seed);
/// 32-bit FNV-1a of the id's bytes.
std::uint32_t session_hash(std::string_view id);

/// The isometric diamond of a world fitted into 90 % of the scene.
struct Geometry {
  float g = 0, u = 0;
  float apex_x = 0, apex_y = 0;
  ImVec2 at(float p, float q) const { return ImVec2(apex_x + (p - q) * g / 2, apex_y + (p + q) * g / 4); }
};
Geometry geometry(const ImRect& r, float n, float m, float a, float b, float c, float detail);

/// The grid size of the slots' cells: (largest column + 1, largest row + 1), 1 without slots.
std::pair<std::uint32_t, std::uint32_t> grid_size(const std::vector<WorldSlot>& slots);

/// A window's light for a hash value on a desk's screen.
theme::Rgba window_light(float v, std::uint8_t screen, double time);
/// The slot's project colour (grey in the mono theme), none without one.
std::optional<theme::Rgba> project_colour(const WorldSlot& slot);
/// A stopped desk's colour: every channel x 0.45 + 0.5, alpha included.
theme::Rgba faded(theme::Rgba c, bool stopped);
void quad(ImDrawList* draw, ImVec2 a, ImVec2 b, ImVec2 c, ImVec2 d, theme::Rgba colour);
void rect(ImDrawList* draw, ImVec2 a, ImVec2 b, theme::Rgba colour);
void box(ImDrawList* draw, theme::Rgba top, theme::Rgba left, theme::Rgba right, float cx, float cy, float hw, float hh, float h);

std::vector<Hit> paint_orbital(ImDrawList* draw, const ImRect& rect, const std::vector<WorldSlot>& slots, double time);
std::vector<Hit> paint_city(ImDrawList* draw, const ImRect& rect, const std::vector<WorldSlot>& slots, double time);
std::vector<Hit> paint_battle(ImDrawList* draw, const ImRect& rect, const std::vector<WorldSlot>& slots, double time);
/// The battle's tree tiles: columns outer, rows inner, off the tanks' lanes.
std::vector<std::pair<std::uint32_t, std::uint32_t>> battle_trees(const std::vector<WorldSlot>& slots);

}  // namespace tarnwick::office_world
