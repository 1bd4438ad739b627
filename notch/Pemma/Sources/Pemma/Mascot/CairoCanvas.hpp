#pragma once
// One picture drawn with Cairo every frame and shown as an ImGui image: it
// keeps one ARGB surface of its pixel size and one texture, refreshed in
// place. Without a GL context (headless tests) it draws but shows nothing.

#include <imgui.h>

#include <cstdint>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace pemma {

class CairoCanvas {
 public:
  CairoCanvas() = default;
  ~CairoCanvas();
  CairoCanvas(const CairoCanvas&) = delete;
  CairoCanvas& operator=(const CairoCanvas&) = delete;

  /// A cleared context on a W × H surface (made again only on a new size).
  cairo_t* begin(int W, int H);
  /// Ends the frame begun with `begin`: the pixels become readable.
  void end(cairo_t* cr);
  /// The last frame, straight-alpha RGBA, rows top to bottom.
  const std::vector<std::uint8_t>& pixels() const { return rgba_; }
  int width() const { return width_; }
  int height() const { return height_; }
  /// Shows the last frame with its top left at `at`.
  void show(ImDrawList* dl, ImVec2 at);

 private:
  cairo_surface_t* surface_ = nullptr;
  int width_ = 0, height_ = 0;
  std::vector<std::uint8_t> rgba_;
  ImTextureID texture_ = nullptr;
  int textureW_ = 0, textureH_ = 0;
};

}  // namespace pemma
