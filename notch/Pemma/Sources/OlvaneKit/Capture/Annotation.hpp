#pragma once
// The annotation of a capture: the size its window shows the picture at,
// the red strokes the user draws over it (kept in the picture's own
// pixels), and the picture with the strokes burnt in, which Copy puts on
// the CLIPBOARD.

#include <cstdint>
#include <vector>

namespace pemma {

/// The picture's size in the annotation window: scaled down (never up) to
/// fit 1100 by 720 points; the window is at least 420 points wide.
struct AnnotationSize {
  double pictureWidth = 0, pictureHeight = 0;
  double windowWidth = 0;
  bool operator==(const AnnotationSize&) const = default;
};
AnnotationSize annotationSize(double imageWidth, double imageHeight);

/// A point of a stroke in the picture's pixels.
struct StrokePoint {
  float x = 0, y = 0;
  bool operator==(const StrokePoint&) const = default;
};
using Stroke = std::vector<StrokePoint>;

/// The strokes' colour (opaque red) and width in picture pixels.
inline constexpr std::uint8_t STROKE_RGB[3] = {0xFF, 0x3B, 0x30};
inline constexpr float STROKE_WIDTH = 4;

/// Paints `strokes` into `rgba` (`width` × `height` × 4 bytes): every pixel
/// whose centre lies within half the width of a stroke's segment (or of a
/// lone point) becomes the stroke's colour. Points off the picture are cut.
void burnStrokes(std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                 const std::vector<Stroke>& strokes, float strokeWidth = STROKE_WIDTH);

}  // namespace pemma
