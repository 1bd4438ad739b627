/*
 * Draws the media transport symbols as filled triangles and bars straight into an ImGui draw list.
 */
#include "TransportGlyphs.hpp"

namespace pemma {

// `h` is half the height of play and pause, and `c` the point they are built around. With h = 10
// the pause bars span 2.5 to 8 on either side of c.x, leaving a gap of 5.
void drawTransportGlyph(ImDrawList* dl, TransportGlyph glyph, ImVec2 c, ImU32 col, float h) {
  switch (glyph) {
    case TransportGlyph::play:
      dl->AddTriangleFilled({c.x - h * 0.7f, c.y - h}, {c.x - h * 0.7f, c.y + h}, {c.x + h, c.y}, col);
      break;
    case TransportGlyph::pause:
      dl->AddRectFilled({c.x - h * 0.8f, c.y - h}, {c.x - h * 0.25f, c.y + h}, col);
      dl->AddRectFilled({c.x + h * 0.25f, c.y - h}, {c.x + h * 0.8f, c.y + h}, col);
      break;
    case TransportGlyph::forward:
      dl->AddTriangleFilled({c.x - h, c.y - h * 0.8f}, {c.x - h, c.y + h * 0.8f}, {c.x, c.y}, col);
      dl->AddTriangleFilled({c.x, c.y - h * 0.8f}, {c.x, c.y + h * 0.8f}, {c.x + h, c.y}, col);
      break;
    case TransportGlyph::backward:
      dl->AddTriangleFilled({c.x + h, c.y - h * 0.8f}, {c.x + h, c.y + h * 0.8f}, {c.x, c.y}, col);
      dl->AddTriangleFilled({c.x, c.y - h * 0.8f}, {c.x, c.y + h * 0.8f}, {c.x - h, c.y}, col);
      break;
  }
}

}  // namespace pemma
