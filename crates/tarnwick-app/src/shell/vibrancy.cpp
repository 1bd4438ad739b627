/*
 * Paints a gradient with four soft colour discs over it, straight into an ImGui draw list, and
 * empties the glass-pane queue that theme::glass_pane() fills.
 */
#include <tarnwick_app/shell/vibrancy.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include <tarnwick_app/shell/theme.hpp>

namespace tarnwick::vibrancy {
namespace {

// Position is a fraction of the rectangle and radius a fraction of its longer side: in a 1000 by
// 500 area the first blob sits at (120, 50) with radius 550.
struct Blob {
  float x, y, radius;
  std::uint32_t rgb;
  std::uint8_t opacity;
};
constexpr std::array<Blob, 4> BLOBS = {{
    {0.12f, 0.10f, 0.55f, 0x2B6BFF, 90},
    {0.88f, 0.18f, 0.45f, 0xA84DFF, 70},
    {0.70f, 0.95f, 0.60f, 0x00C2C7, 60},
    {0.25f, 0.85f, 0.40f, 0xFF7A59, 40},
}};

}  // namespace

void paint_backdrop(ImDrawList* draw, ImVec2 min, ImVec2 max) {
  draw->AddRectFilledMultiColor(min, max, theme::rgb(0x0B122E).u32(), theme::rgb(0x140E2E).u32(),
                                theme::rgb(0x070816).u32(), theme::rgb(0x061422).u32());
  float w = max.x - min.x, h = max.y - min.y, side = std::max(w, h);
  ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  for (const Blob& b : BLOBS) {
    ImVec2 centre(min.x + b.x * w, min.y + b.y * h);
    float radius = b.radius * side;
    ImU32 inner = IM_COL32((b.rgb >> 16) & 0xFF, (b.rgb >> 8) & 0xFF, b.rgb & 0xFF, b.opacity);
    // Keeps the inner colour and drops only the alpha, so the fade does not darken towards the
    // rim.
    ImU32 outer = inner & ~IM_COL32_A_MASK;
    // One centre and 49 rim points, the last repeating the first, close the fan of 48 triangles.
    draw->PrimReserve(48 * 3, 50);
    auto base = ImDrawIdx(draw->_VtxCurrentIdx);
    draw->PrimWriteVtx(centre, uv, inner);
    for (int k = 0; k <= 48; ++k) {
      float a = 2 * std::numbers::pi_v<float> * float(k) / 48;
      draw->PrimWriteVtx(ImVec2(centre.x + std::cos(a) * radius, centre.y + std::sin(a) * radius), uv, outer);
    }
    for (int k = 0; k < 48; ++k) {
      draw->PrimWriteIdx(base);
      draw->PrimWriteIdx(ImDrawIdx(base + 1 + k));
      draw->PrimWriteIdx(ImDrawIdx(base + 2 + k));
    }
  }
}

void sync_panes() { theme::pending_glass().clear(); }

}  // namespace tarnwick::vibrancy
