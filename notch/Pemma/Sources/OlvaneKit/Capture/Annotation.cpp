/*
 * Computes the size at which a captured picture is shown, and paints strokes into its raw RGBA
 * pixels. The two jobs are independent and keep no state: the size follows from one scale factor,
 * while the painting takes each stroke segment by segment and tests nearby pixels by their
 * distance to it. The buffer is changed in place.
 */
#include "Annotation.hpp"

#include <algorithm>
#include <cmath>

namespace pemma {

AnnotationSize annotationSize(double imageWidth, double imageHeight) {
  if (imageWidth <= 0 || imageHeight <= 0) return {0, 0, 420};
  // The 1.0 keeps small pictures from growing. A 2200 by 720 picture gives min(1, 0.5, 1) = 0.5
  // and shows at 1100 by 360.
  const double scale = std::min({1.0, 1100 / imageWidth, 720 / imageHeight});
  AnnotationSize out;
  out.pictureWidth = imageWidth * scale;
  out.pictureHeight = imageHeight * scale;
  out.windowWidth = std::max(420.0, out.pictureWidth);
  return out;
}

namespace {

/// The squared distance of (px, py) from the segment a-b.
float distance2(float px, float py, StrokePoint a, StrokePoint b) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  const float length2 = dx * dx + dy * dy;
  // t is the nearest spot on the line, 0 at a and 1 at b; clamping it rounds the segment's ends. A
  // lone point arrives as a == b, where the length test avoids dividing by zero.
  float t = length2 > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / length2 : 0;
  t = std::clamp(t, 0.0f, 1.0f);
  const float cx = a.x + t * dx - px, cy = a.y + t * dy - py;
  return cx * cx + cy * cy;
}

}  // namespace

void burnStrokes(std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                 const std::vector<Stroke>& strokes, float strokeWidth) {
  if (rgba.size() < std::size_t(width) * height * 4) return;
  const float r = strokeWidth / 2, r2 = r * r;
  for (const Stroke& stroke : strokes) {
    for (std::size_t i = 0; i < stroke.size(); ++i) {
      const StrokePoint a = stroke[i], b = i + 1 < stroke.size() ? stroke[i + 1] : stroke[i];
      if (i + 1 == stroke.size() && stroke.size() > 1) break;  // the last point ends the segment before it
      // Only the segment's box, widened by the radius and cut to the picture, is scanned. A
      // segment wholly outside gives a start beyond its end, so the loops don't run.
      const long x0 = std::max(0L, long(std::floor(std::min(a.x, b.x) - r)));
      const long x1 = std::min(long(width) - 1, long(std::ceil(std::max(a.x, b.x) + r)));
      const long y0 = std::max(0L, long(std::floor(std::min(a.y, b.y) - r)));
      const long y1 = std::min(long(height) - 1, long(std::ceil(std::max(a.y, b.y) + r)));
      for (long y = y0; y <= y1; ++y)
        for (long x = x0; x <= x1; ++x)
          if (distance2(float(x) + 0.5f, float(y) + 0.5f, a, b) <= r2) {
            std::uint8_t* p = &rgba[(std::size_t(y) * width + std::size_t(x)) * 4];
            p[0] = STROKE_RGB[0];
            p[1] = STROKE_RGB[1];
            p[2] = STROKE_RGB[2];
            p[3] = 255;
          }
    }
  }
}

}  // namespace pemma
