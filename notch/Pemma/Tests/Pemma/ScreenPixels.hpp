#pragma once
// Finding a control of the real program's island by its colour on the
// screen: the middle of the pixels of an area that match.

#include <functional>
#include <utility>

#include "PemmaOnX.hpp"

namespace pemma_test {

/// The middle of the pixels of `area` (screen points) whose red, green and
/// blue `match`, and how many there are.
inline std::pair<std::pair<int, int>, int> pixelsWhere(PemmaOnX& pemma, Box area,
                                                      const std::function<bool(int, int, int)>& match) {
  XImage* image = pemma.quietImage(DefaultRootWindow(pemma.x.x()), area.x, area.y, area.w, area.h);
  if (image == nullptr) return {{0, 0}, 0};
  long sx = 0, sy = 0;
  int n = 0;
  for (int yy = 0; yy < area.h; ++yy)
    for (int xx = 0; xx < area.w; ++xx) {
      const unsigned long p = XGetPixel(image, xx, yy);
      if (match(int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255))) sx += xx, sy += yy, ++n;
    }
  XDestroyImage(image);
  return {n ? std::pair{area.x + int(sx / n), area.y + int(sy / n)} : std::pair{0, 0}, n};
}

}  // namespace pemma_test
