/*
 * Draws a picture into a Cairo image surface, turns it into packed straight-alpha RGBA bytes and
 * shows those through ImGui as a GL texture. A frame runs begin, the caller's drawing, end, then
 * show; end destroys the context that begin returned. begin changes the surface, the stored size
 * and the byte buffer together, so end and show can rely on one width and height for both.
 */
#include "CairoCanvas.hpp"

#include <GLFW/glfw3.h>
#include <cairo.h>

#include <algorithm>

#include <platform/window/gl_render.hpp>

namespace pemma {

CairoCanvas::~CairoCanvas() {
  if (surface_) cairo_surface_destroy(surface_);
  if (glfwGetCurrentContext())
  {
    for (const Texture& t : textures_) platform::window::gl_render::free_texture(t.id);
    for (const auto& [id, frame] : retired_) platform::window::gl_render::free_texture(id);
  }
}

cairo_t* CairoCanvas::begin(int W, int H) {
  W = std::max(W, 1);
  H = std::max(H, 1);
  if (!surface_ || W != width_ || H != height_) {
    if (surface_) cairo_surface_destroy(surface_);
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H);
    width_ = W;
    height_ = H;
    rgba_.assign(std::size_t(W) * std::size_t(H) * 4, 0);
  }
  cairo_t* cr = cairo_create(surface_);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  return cr;
}

void CairoCanvas::end(cairo_t* cr) {
  cairo_destroy(cr);
  cairo_surface_flush(surface_);
  // Cairo keeps premultiplied native-endian words; the renderer blends
  // straight RGBA bytes.
  const unsigned char* data = cairo_image_surface_get_data(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  for (int y = 0; y < height_; ++y) {
    // Cairo may pad its rows, so the source steps by its stride while the output stays packed at
    // four bytes a pixel.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * std::size_t(stride));
    std::uint8_t* out = &rgba_[std::size_t(y) * std::size_t(width_) * 4];
    for (int x = 0; x < width_; ++x) {
      const std::uint32_t p = row[x];
      const unsigned a = p >> 24;
      unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      if (a != 0 && a != 255) {
        // Adding a / 2 rounds to the nearest: a stored 64 at alpha 128 gives (64 * 255 + 64) / 128
        // = 128. Alpha 0 must skip this, as it would divide by zero.
        r = std::min(255u, (r * 255 + a / 2) / a);
        g = std::min(255u, (g * 255 + a / 2) / a);
        b = std::min(255u, (b * 255 + a / 2) / a);
      }
      out[4 * x] = std::uint8_t(r);
      out[4 * x + 1] = std::uint8_t(g);
      out[4 * x + 2] = std::uint8_t(b);
      out[4 * x + 3] = std::uint8_t(a);
    }
  }
}

void CairoCanvas::show(ImDrawList* dl, ImVec2 at, float scale) {
  if (rgba_.empty() || !glfwGetCurrentContext()) return;
  namespace gl = platform::window::gl_render;
  auto it = std::find_if(textures_.begin(), textures_.end(), [&](const Texture& t) { return t.w == width_ && t.h == height_; });
  const int frame = ImGui::GetCurrentContext() ? ImGui::GetFrameCount() : 0;
  std::erase_if(retired_, [&](const std::pair<ImTextureID, int>& r) {
    // A texture retired at frame 300 is freed by the first show at frame 420 or later.
    if (r.second + 120 > frame) return false;
    gl::free_texture(r.first);
    return true;
  });
  if (it == textures_.end()) {
    // A fifth size retires the entry added first, however recently it was shown.
    if (textures_.size() >= 4) {
      retired_.emplace_back(textures_.front().id, frame);
      textures_.erase(textures_.begin());
    }
    textures_.push_back({gl::upload_rgba(width_, height_, rgba_.data()), width_, height_});
    // push_back may have moved the vector's storage, so the iterator is taken again.
    it = textures_.end() - 1;
  } else {
    gl::update_rgba(it->id, width_, height_, rgba_.data());
  }
  dl->AddImage(it->id, at, {at.x + scale * float(width_), at.y + scale * float(height_)});
}

}  // namespace pemma
