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
  /// Shows the last frame with its top left at `at`, `scale` times its size.
  void show(ImDrawList* dl, ImVec2 at, float scale = 1);

 private:
  cairo_surface_t* surface_ = nullptr;
  int width_ = 0, height_ = 0;
  std::vector<std::uint8_t> rgba_;
  // One texture per size the canvas was shown at: a draw list kept from an
  // earlier frame (a screen's picture sliding away) may still name an older
  // one, so a texture is freed only with the canvas, or when more than a
  // few sizes pile up.
  struct Texture {
    ImTextureID id = nullptr;
    int w = 0, h = 0;
  };
  std::vector<Texture> textures_;
  /// Textures let go of, freed some frames later (a kept picture may still draw them).
  std::vector<std::pair<ImTextureID, int>> retired_;
};

}  // namespace pemma
