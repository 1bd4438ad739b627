#pragma once
// The state mark: a small sun whose colour, centre and rays show a session's
// state. The same primitives are painted live with ImGui and rasterised into
// PNG pictures (the window icon badge, notification pictures) without any
// graphics library.

#include <imgui.h>

#include <cstdint>
#include <utility>
#include <vector>

#include <tarnwick_app/shell/theme.hpp>

namespace tarnwick::sun_mark {

/// The centre shapes of a mark.
enum class Centre : std::uint8_t { Disc = 0, Horizon = 1, Ring = 2, Crescent = 3, Dot = 4 };
/// Which rays a mark shows.
enum class Rays : std::uint8_t { None = 0, Upper = 1, All = 2, Turning = 3 };

/// A mark row's look under the current theme.
struct Spec {
  theme::Rgba colour;
  Centre centre = Centre::Disc;
  Rays rays = Rays::None;
  bool operator==(const Spec&) const = default;
};

/// Rows 0 … 7: working, needs you, finished, error, active, resumable, quiet ring, quiet dot.
inline constexpr std::uint8_t ROW_COUNT = 8;
/// The look of a row (rows past 7 read as 7).
Spec row_style(std::uint8_t row);

/// One drawing primitive; coordinates in pixels (or points when painted).
struct Prim {
  enum class Kind : std::uint8_t { Disc = 0, Ring = 1, Segment = 2, UpperHalfDisc = 3 };
  Kind kind = Kind::Disc;
  float radius = 0;  ///< Disc, Ring, UpperHalfDisc
  float width = 0;   ///< Ring, Segment
  float ax = 0, ay = 0;  ///< centre, or the segment's first end
  float bx = 0, by = 0;  ///< the segment's second end
  bool operator==(const Prim&) const = default;
  /// True when the point lies in the primitive.
  bool covers(float x, float y) const;
};

/// Primitives with their premultiplied colours, drawn in order.
using PrimList = std::vector<std::pair<Prim, theme::Rgba>>;

/// The primitives of a mark in the square of side `size` at (ox, oy), at
/// `time` seconds (the working mark turns) and overall `alpha` (0 … 1).
PrimList prims(std::uint8_t row, theme::Rgba cut_out, float ox, float oy, float size, double time, float alpha);

/// PNG bytes of an N × N RGBA picture of the primitives (4 × 4 samples per pixel).
std::vector<std::uint8_t> raster(std::uint32_t n, const PrimList& list);

/// PNG bytes of the round badge of a row: a border-coloured ring around a
/// field-coloured disc with the mark inside.
std::vector<std::uint8_t> badge_png(std::uint8_t row, std::uint32_t n, double time);

/// Paints a 16-point mark centred on `centre`, clipped to its square.
void paint(ImDrawList* draw, std::uint8_t row, theme::Rgba cut_out, ImVec2 centre, double time, float alpha);

}  // namespace tarnwick::sun_mark
