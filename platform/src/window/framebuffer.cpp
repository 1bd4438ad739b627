/*
 * Reads pixels synchronously from the current GL context into a scratch buffer, then copies them
 * row by row in reverse order.
 */
#include <platform/window/framebuffer.hpp>

// As gl_render.cpp includes GL (a batch of sources shares one include).
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstddef>

namespace platform::window::framebuffer {

std::vector<std::uint8_t> read_rgba(int width, int height) {
  if (width <= 0 || height <= 0) return {};
  const std::size_t row = std::size_t(width) * 4;
  std::vector<std::uint8_t> bottom_up(row * std::size_t(height)), out(bottom_up.size());
  // No padding between rows, so each takes exactly `row` bytes.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
  // With height 3, output row 0 comes from GL row 2.
  for (int y = 0; y < height; ++y)
    std::copy_n(&bottom_up[std::size_t(height - 1 - y) * row], row, &out[std::size_t(y) * row]);
  return out;
}

}  // namespace platform::window::framebuffer
